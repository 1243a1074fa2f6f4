/*
 * Builds the site's table from the embedded page files, one path per file, with the content type
 * chosen by the name's suffix.
 */
#include "web/PhonePage.h"

#include "PhonePageFiles.h"

namespace tavelo::web {
namespace {

std::string contentTypeOf(std::string_view name) {
  auto ends = [&](std::string_view suffix) {
    // The length check comes first: for a shorter name the unsigned subtraction would wrap and
    // substr throw.
    return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace

platform::WebSite phonePage() {
  platform::WebSite site;
  site.socketPath = kSocketPath;
  for (const auto& file : embeddedPageFiles()) {
    // Built by appending: GCC 12's -O3 warns (wrongly) about "/" + name.
    std::string path(1, '/');
    path.append(file.name);
    // Listed twice: here as "/" and below as "/index.html", with the same bytes.
    if (file.name == "index.html") {
      site.files.push_back({"/", contentTypeOf(file.name), file.bytes});
    }
    site.files.push_back({path, contentTypeOf(file.name), file.bytes});
  }
  return site;
}

}  // namespace tavelo::web
