// The page's wire.js against the golden vectors, run by Node (see
// wire_js_golden.mjs): the page cuts every vector's bytes into the one packet
// they are, reads the computer's packets and builds the phone's messages the
// computer acts on, byte for byte as the computer's codec does.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/GoldenVectors.h"
#include "support/OwnedTempFolder.h"
#include "support/Patience.h"
#include "support/SkipOutsideCI.h"
#include "support/TiedChild.h"

namespace tavelo::testing {
namespace {

// Node as Debian installs it, looked up in PATH; empty when there is none.
std::string findNode() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    for (const char* name : {"node", "nodejs"}) {
      auto candidate = std::filesystem::path(dir) / name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
  }
  return {};
}

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string hexOf(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string vectorsAsJson(const std::vector<GoldenVector>& vectors) {
  std::string out = "[";
  for (const auto& v : vectors) {
    if (out.size() > 1) out += ",\n";
    out += "{\"name\":" + jsonString(v.name) + ",\"fields\":{";
    bool first = true;
    for (const auto& [key, value] : v.fields) {
      if (!first) out += ",";
      first = false;
      out += jsonString(key) + ":" + jsonString(value);
    }
    out += "},\"bytes\":\"" + hexOf(v.bytes) + "\"}";
  }
  return out + "]\n";
}

struct TempDir {
  std::filesystem::path path;
  // Named after this test process, so that a killed run's folder goes with the next run.
  TempDir() : path(makeOwnedTempFolder("tavelo-wirejs-")) {}
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

TEST(WirePage, PageCodecMatchesEveryGoldenVector) {
  const std::string node = findNode();
  if (node.empty()) TAVELO_SKIP_OUTSIDE_CI() << "needs Node (Debian's nodejs) to run wire.js";
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const auto& vectors = wireGoldenVectors();
  const auto json = dir.path / "vectors.json";
  const auto output = dir.path / "output.txt";
  std::ofstream(json) << vectorsAsJson(vectors);

  TiedSpawn spawn;
  spawn.argv = {node, TAVELO_WIRE_JS_HARNESS, TAVELO_PAGE_WIRE_JS, json.string()};
  spawn.environment = currentEnvironment();
  spawn.stdoutPath = output.string();
  spawn.stderrToStdout = true;
  std::string error;
  pid_t child = spawnTied(spawn, error);
  ASSERT_GT(child, 0) << error;
  int status = 0;
  if (!eventually([&] { return waitpid(child, &status, WNOHANG) == child; })) {
    endTied(child);
    FAIL() << "node did not finish running wire.js over the vectors";
  }
  std::stringstream text;
  text << std::ifstream(output).rdbuf();
  SCOPED_TRACE("node said:\n" + text.str());

  // Each vector's line: "ok NAME: checks" or "fail NAME: what differs".
  std::map<std::string, std::string> lines;
  for (std::string line; std::getline(text, line);) {
    for (const char* verdict : {"ok ", "fail "}) {
      if (line.rfind(verdict, 0) != 0) continue;
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(std::strlen(verdict), colon - std::strlen(verdict));
      lines[name] = line;
    }
  }
  for (const auto& v : vectors) {
    auto it = lines.find(v.name);
    if (it == lines.end()) {
      ADD_FAILURE() << "vector " << v.name << ": no verdict from wire.js's run";
      continue;
    }
    const std::string& line = it->second;
    if (line.rfind("ok ", 0) != 0) {
      ADD_FAILURE() << "vector " << v.name << ": " << line;
      continue;
    }
    // The checks each direction calls for were made: the computer's packets
    // read, the phone's messages the computer acts on built.
    bool read = v.text("dir") == "mac-to-phone" && !v.has("header_only");
    bool built = v.text("dir") == "phone-to-mac" && !v.has("header_only") && v.has("valid") &&
                 v.text("valid") == "1";
    if (read) {
      EXPECT_NE(line.find("parse"), std::string::npos) << "vector " << v.name << ": " << line;
    }
    if (built) {
      EXPECT_NE(line.find("PacketReader, "), std::string::npos)
          << "vector " << v.name << " was not built: " << line;
    }
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "node's wait status " << status;
}

}  // namespace
}  // namespace tavelo::testing
