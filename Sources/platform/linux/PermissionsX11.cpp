/*
 * Asks the X server once which extensions it offers and turns the answer into the Indonesian texts
 * shown for the two grants. The constructor connects, sends one query per extension, disconnects,
 * and only then builds the texts from the fields it filled. Building the texts needs no
 * connection, so they can be made for any combination of missing extensions.
 */
#include "platform/linux/PermissionsX11.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace tavelo::platform::linux {

namespace {

// Each call waits for the server's answer. No reply, as when the connection breaks midway, counts
// as a missing extension.
bool hasExtension(xcb_connection_t* c, const char* name) {
  auto cookie = xcb_query_extension(c, static_cast<uint16_t>(std::strlen(name)), name);
  xcb_query_extension_reply_t* reply = xcb_query_extension_reply(c, cookie, nullptr);
  bool present = reply != nullptr && reply->present != 0;
  // The caller owns an xcb reply; free() accepts the null of a failed query.
  std::free(reply);
  return present;
}

// The last name is joined with "dan", the others with commas: SHM, DAMAGE and RandR give "SHM,
// DAMAGE dan RandR". One name stands alone and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " dan " : ", ";
    out += names[i];
  }
  return out;
}

}  // namespace

PermissionTexts x11PermissionTexts(bool reachable, const std::vector<std::string>& captureMissing,
                                   bool inputMissing) {
  PermissionTexts t;
  t.boxTitle = "Dukungan server X";
  t.screenTitle = "Tangkapan layar";
  t.axTitle = "Sentuhan";
  t.settingsPages = false;
  t.screenMissingTitle = "Tersambung, tapi layar tidak bisa ditangkap";
  // Tested first, because without a server nothing was queried and the lists say nothing about its
  // extensions.
  if (!reachable) {
    t.screenDetail = "Server X tidak terjangkau";
    t.axDetail = "Server X tidak terjangkau";
    t.screenMissingPart = "server X tidak terjangkau";
    t.axMissingPart = "";
    t.screenMissingDetail = "Tavelo tidak tersambung ke server X. Jalankan Tavelo di desktop Xorg.";
    return t;
  }
  t.screenDetail = captureMissing.empty() ? "SHM, DAMAGE dan RandR di server X"
                                          : "Server X tidak punya " + joined(captureMissing);
  t.axDetail = inputMissing ? "Server X tidak punya XTEST" : "XTEST di server X, untuk klik";
  t.screenMissingPart = "server X tanpa " + joined(captureMissing);
  t.axMissingPart = "server X tanpa XTEST (untuk sentuhan)";
  t.screenMissingDetail = "Server X ini tidak punya " + joined(captureMissing) +
                          ". Jalankan Tavelo di Xorg, yang punya semuanya.";
  return t;
}

X11Permissions::X11Permissions(const std::string& displayName) {
  // xcb_connect returns an object even when it fails, never null, so the error has to be asked for
  // and the object disconnected in both cases.
  xcb_connection_t* c = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), nullptr);
  reachable_ = xcb_connection_has_error(c) == 0;
  if (reachable_) {
    // The protocol's name for the query, then the name shown to the user.
    const std::pair<const char*, const char*> capture[] = {
        {"MIT-SHM", "SHM"}, {"DAMAGE", "DAMAGE"}, {"RANDR", "RandR"}};
    for (const auto& [extension, shown] : capture)
      if (!hasExtension(c, extension)) captureMissing_.emplace_back(shown);
    inputMissing_ = !hasExtension(c, "XTEST");
  }
  xcb_disconnect(c);
  texts_ = x11PermissionTexts(reachable_, captureMissing_, inputMissing_);
}

}  // namespace tavelo::platform::linux
