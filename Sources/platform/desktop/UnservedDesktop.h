#pragma once
// The desktop's jobs on a desktop that no backend serves: the program still
// runs and answers the phone, but no monitor can be made, nothing is listed
// for capture, no input goes anywhere, and there is no grant to ask for.
// Names no backend. The completions of capture run on the bundle's task queue,
// never on the caller's stack; everything else is callable from any thread.

#include "platform/Platform.h"

namespace tavelo::platform {

// Fills `platform`'s displays, capture, events and permissions; its task
// queue must be set.
void fillUnserved(Platform& platform);

}  // namespace tavelo::platform
