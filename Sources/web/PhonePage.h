#pragma once
// The site the browser port serves: the phone page (plain JavaScript, no
// build step) at "/", its scripts and style beside it, and the WebSocket on
// kSocketPath. The page lives in Sources/web/page/ and is built into the
// program, so there is nothing to install on the phone or find on disk.

#include "platform/WebSite.h"

namespace tavelo::web {

inline constexpr const char* kSocketPath = "/ws";

platform::WebSite phonePage();

}  // namespace tavelo::web
