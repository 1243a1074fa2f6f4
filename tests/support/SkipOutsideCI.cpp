/*
 * Looks up CI afresh on each call; unset or "TRUE" counts as outside CI.
 */
#include "support/SkipOutsideCI.h"

#include <cstdlib>
#include <cstring>

namespace tavelo::testing {

bool inCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && (std::strcmp(ci, "true") == 0 || std::strcmp(ci, "1") == 0);
}

}  // namespace tavelo::testing
