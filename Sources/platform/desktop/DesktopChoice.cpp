/*
 * Walks the backend table in order for the first entry that serves the session, then words that
 * result, or the lack of one, for the log and for the user.
 */
#include "platform/desktop/DesktopChoice.h"

#include <string_view>

namespace tavelo::platform {
namespace {

// "a", "a dan b", "a, b dan c", each name as `prefix` + name.
std::string listed(DesktopBackends table, const char* DesktopBackend::*name,
                   std::string_view prefix) {
  std::string out;
  for (size_t i = 0; i < table.size(); ++i) {
    // The separator goes before each name but the first: with three names, i = 1 adds ", " and i =
    // 2, where i + 1 == 3, adds " dan ".
    if (i > 0) out += i + 1 == table.size() ? " dan " : ", ";
    out += prefix;
    out += table[i].*name;
  }
  return out;
}

}  // namespace

const DesktopBackend* chooseDesktopBackend(DesktopBackends table, const SessionFacts& facts) {
  for (const DesktopBackend& backend : table) {
    if (!backend.sessionFits(facts)) continue;
    // Asked only once the session fits; an entry that has no such check is taken on the facts
    // alone.
    if (backend.compositorAnswers && !backend.compositorAnswers()) continue;
    return &backend;
  }
  return nullptr;
}

std::string desktopBackendLogLine(DesktopBackends table, const DesktopBackend* chosen) {
  if (chosen) return chosen->logLine;
  return "Tavelo: desktop Wayland ini belum didukung; yang didukung: " +
         listed(table, &DesktopBackend::name, "") + " di Wayland";
}

std::string unsupportedDesktopNotice(DesktopBackends table, const DesktopBackend* chosen) {
  if (chosen) return {};
  return "Desktop ini belum didukung. Tavelo berjalan " +
         listed(table, &DesktopBackend::noticeName, "di ") + ".";
}

}  // namespace tavelo::platform
