#pragma once
// What the browser port serves besides its WebSocket: a few static files
// (the phone page, built into the program) and the one path on which a
// WebSocket is taken as a phone connection. Plain data, shared read-only by
// whichever thread serves it.

#include <string>
#include <string_view>
#include <vector>

namespace tavelo::platform {

struct WebFile {
  std::string path;         // "/", "/main.js"
  std::string contentType;  // "text/html; charset=utf-8"
  std::string_view body;    // static data that lives for the whole process
};

struct WebSite {
  std::vector<WebFile> files;
  // The WebSocket path ("/ws"). Each binary message carries whole packets of
  // the phone protocol, in both directions.
  std::string socketPath;
};

}  // namespace tavelo::platform
