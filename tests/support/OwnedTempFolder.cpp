/*
 * Creates temporary folders named after their owning process and sweeps away those whose owner has
 * ended. Creation runs the sweep first, so leftovers go whenever the same prefix is next used.
 * Both sides depend on one name layout, so a change to how names are built must be matched where
 * they are parsed.
 */
#include "support/OwnedTempFolder.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "support/TiedChild.h"

namespace tavelo::testing {
namespace {

namespace fs = std::filesystem;

bool allDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

int removeDeadOwnersFolders(const std::string& prefix) {
  int removed = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0 || !entry.is_directory(ec)) continue;
    // With prefix "t-", the name "t-123-456-AbCdEf" splits into pid 123, start 456 and letters
    // AbCdEf; a name of another shape is skipped.
    std::istringstream parts(name.substr(prefix.size()));
    std::string pid, start, letters;
    if (!std::getline(parts, pid, '-') || !std::getline(parts, start, '-') ||
        !std::getline(parts, letters) || !allDigits(pid) || !allDigits(start) ||
        letters.size() != 6) {
      continue;
    }
    if (ownerStillRuns(pid + ":" + start)) continue;
    std::error_code removeError;
    if (fs::remove_all(entry.path(), removeError) > 0) ++removed;
  }
  return removed;
}

std::string makeOwnedTempFolder(const std::string& prefix) {
  removeDeadOwnersFolders(prefix);
  std::string mark = ownerMark();
  std::replace(mark.begin(), mark.end(), ':', '-');
  // mkdtemp() replaces the six X's inside this string, so it then holds the real path.
  std::string path = (fs::temp_directory_path() / (prefix + mark + "-XXXXXX")).string();
  if (mkdtemp(path.data()) == nullptr) return {};
  return path;
}

}  // namespace tavelo::testing
