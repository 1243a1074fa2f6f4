/*
 * Builds the whole search list as strings first, from the environment, the home directory and
 * fixed places, and only then probes it. The order of the push_back calls is therefore the
 * priority, and nothing is checked for existence while the list grows.
 */
#include "bridge/AdbLocator.h"

namespace tavelo {

std::vector<std::string> adbCandidates(const platform::Processes& processes) {
  std::vector<std::string> candidates;
  if (auto home = processes.environmentVariable("ANDROID_HOME")) {
    candidates.push_back(*home + "/platform-tools/adb");
  }
  if (auto root = processes.environmentVariable("ANDROID_SDK_ROOT")) {
    candidates.push_back(*root + "/platform-tools/adb");
  }
  const std::string home = processes.homeDirectory();
  candidates.push_back(home + "/Library/Android/sdk/platform-tools/adb");
  candidates.push_back("/opt/homebrew/bin/adb");
  candidates.push_back("/usr/local/bin/adb");
  candidates.push_back(home + "/Android/Sdk/platform-tools/adb");
  candidates.push_back("/usr/bin/adb");
  if (auto path = processes.environmentVariable("PATH")) {
    size_t start = 0;
    // PATH "/usr/bin:/opt/x/" adds /usr/bin/adb, then /opt/x/adb; the last end + 1 passes the size
    // and stops the loop.
    while (start <= path->size()) {
      size_t end = path->find(':', start);
      if (end == std::string::npos) end = path->size();
      std::string dir = path->substr(start, end - start);
      // An empty or relative entry would make the choice depend on the
      // working directory: skip it.
      if (!dir.empty() && dir.front() == '/') {
        if (dir.back() != '/') dir += '/';
        candidates.push_back(dir + "adb");
      }
      start = end + 1;
    }
  }
  return candidates;
}

std::optional<std::string> findAdb(const platform::Processes& processes) {
  // Duplicates stay in the list, as /usr/bin/adb does here; a repeat is only probed again after
  // its first entry failed.
  for (const auto& candidate : adbCandidates(processes)) {
    if (processes.isExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace tavelo
