#pragma once
// A temporary directory for small shell scripts that stand in for programs.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tavelo::testing {

class ScriptDir {
 public:
  ScriptDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavelo-sh-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScriptDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScriptDir(const ScriptDir&) = delete;
  ScriptDir& operator=(const ScriptDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& relative) const { return (path_ / relative).string(); }

  // Writes an executable /bin/sh script and returns its path.
  std::string script(const std::string& relative, const std::string& body) const {
    auto target = path_ / relative;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream(target) << "#!/bin/sh\n" << body;
    ::chmod(target.c_str(), 0755);
    return target.string();
  }

  // Replaces a file in one step (a running script never reads half of it).
  void write(const std::string& relative, const std::string& text) const {
    auto target = path_ / relative;
    auto temporary = target;
    temporary += ".tmp";
    std::ofstream(temporary) << text;
    std::filesystem::rename(temporary, target);
  }

  std::vector<std::string> lines(const std::string& relative) const {
    std::ifstream in(path_ / relative);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  std::string read(const std::string& relative) const {
    std::ifstream in(path_ / relative);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
  }

 private:
  std::filesystem::path path_;
};

}  // namespace tavelo::testing
