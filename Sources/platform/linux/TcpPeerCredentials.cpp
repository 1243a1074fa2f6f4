#include "platform/linux/TcpPeerCredentials.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tavelo::platform::linux {
namespace {

std::optional<uint32_t> parseHex32(std::string_view s) {
  uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// "0100007F:6A1F" (tcp) or 32 hex digits ":" port (tcp6). The kernel prints
// each 32-bit word of the address in network byte order as a native integer,
// so a word read back as a native integer is the address's bytes as they sit
// in memory; htonl of our host-order address gives the same value.
std::optional<Endpoint> parseAddress(std::string_view field) {
  size_t colon = field.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view addr = field.substr(0, colon);
  auto port = parseHex32(field.substr(colon + 1));
  if (!port || *port > 0xFFFF) return std::nullopt;
  uint32_t word;
  if (addr.size() == 8) {
    auto w = parseHex32(addr);
    if (!w) return std::nullopt;
    word = *w;
  } else if (addr.size() == 32) {
    std::array<uint32_t, 4> words{};
    for (size_t i = 0; i < 4; ++i) {
      auto w = parseHex32(addr.substr(i * 8, 8));
      if (!w) return std::nullopt;
      words[i] = *w;
    }
    // Only ::ffff:a.b.c.d can be the other end of our IPv4 listener.
    if (words[0] != 0 || words[1] != 0 || words[2] != htonl(0x0000FFFF)) return std::nullopt;
    word = words[3];
  } else {
    return std::nullopt;
  }
  return Endpoint{ntohl(word), static_cast<uint16_t>(*port)};
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::string readFile(const char* path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

std::optional<uint32_t> findSocketOwner(std::string_view table, const Endpoint& socketLocal,
                                        const Endpoint& socketRemote) {
  // Columns: sl local_address rem_address st tx_queue:rx_queue tr:tm->when
  // retrnsmt uid timeout inode ...; the first line is the heading.
  while (!table.empty()) {
    size_t end = table.find('\n');
    std::string_view line = table.substr(0, end);
    table = end == std::string_view::npos ? std::string_view{} : table.substr(end + 1);
    auto f = fields(line);
    if (f.size() < 8) continue;
    auto local = parseAddress(f[1]);
    auto remote = parseAddress(f[2]);
    if (!local || !remote || *local != socketLocal || *remote != socketRemote) continue;
    uint32_t uid = 0;
    auto [p, ec] = std::from_chars(f[7].data(), f[7].data() + f[7].size(), uid);
    if (ec != std::errc() || p != f[7].data() + f[7].size()) return std::nullopt;
    return uid;
  }
  return std::nullopt;
}

uint32_t TcpPeerCredentials::ownUid() const { return geteuid(); }

std::optional<uint32_t> TcpPeerCredentials::peerUid(const Endpoint& local,
                                                    const Endpoint& remote) const {
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    if (auto uid = findSocketOwner(readFile(path), remote, local)) return uid;
  }
  return std::nullopt;
}

}  // namespace tavelo::platform::linux
