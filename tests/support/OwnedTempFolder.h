#pragma once
// Temporary folders that a test process owns (an X server's or Mutter's
// runtime, a fake phone's adb, a second account's HOME), named after the
// owner so that a killed or crashed test's folder does not stay in the
// temporary directory for good: making a folder first removes the folders
// under the same prefix whose owner no longer runs.
//
// The name is <prefix><pid>-<start time>-XXXXXX. The name is the mark, so a
// folder carries it from the instant it exists: a mark written into it
// afterwards would leave a moment in which a test starting beside this one
// took the new folder for a dead test's. A recycled pid does not pass for the
// owner: its start time differs.
//
// Thread-safe: any thread may call it.

#include <string>

namespace tavelo::testing {

// The new folder's path (mode 0700, owned by this process's user), or empty
// when none could be made.
std::string makeOwnedTempFolder(const std::string& prefix);

// Removes the folders under `prefix` whose owner no longer runs; anything
// else under the prefix (another test's folder, a file) is left alone.
// makeOwnedTempFolder() calls it. Returns how many it removed.
int removeDeadOwnersFolders(const std::string& prefix);

}  // namespace tavelo::testing
