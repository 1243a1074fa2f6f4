#pragma once
// Which desktop backend serves this session: the first line of the table
// whose session fits the facts and whose compositor answers (see
// DesktopBackend.h), or none: the desktop is not supported yet. The lines and
// the notice for a desktop no backend serves list the table's names, so that
// a new backend's line is all it takes to be named there. Pure but for each
// line's compositorAnswers; any thread.

#include <string>

#include "platform/desktop/DesktopBackend.h"

namespace tavelo::platform {

// Null when no backend serves the session.
const DesktopBackend* chooseDesktopBackend(DesktopBackends table, const SessionFacts& facts);

// The one log line that says which backend runs (or why none does).
std::string desktopBackendLogLine(DesktopBackends table, const DesktopBackend* chosen);

// What the window and the tray say on a desktop no backend serves; empty
// for a supported one.
std::string unsupportedDesktopNotice(DesktopBackends table, const DesktopBackend* chosen);

}  // namespace tavelo::platform
