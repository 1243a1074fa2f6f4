#pragma once
// How many CPUs this process may run on: its affinity mask, not the machine's
// count. Thread pools sized from the machine's count oversubscribe a process
// that has been confined to a few cores, and every extra thread then costs
// latency instead of buying it.

namespace tavelo::platform::linux {

int usableCores();

}  // namespace tavelo::platform::linux
