#pragma once
// The system's log: NSLog appends one line "yyyy-MM-dd HH:mm:ss.SSS <message>"
// (local time, the moment of the call) to $XDG_STATE_HOME/tavelo/tavelo.log
// (~/.local/state/tavelo/tavelo.log when that is unset or relative). Callable
// from any thread; it formats on the caller's thread and hands the line to the
// "tavelo.log" queue, which opens, appends and closes the file for every line.
// It never blocks on the file and never reports a failure.
//
// The file is the user's alone, whatever someone else has prepared:
// - it is opened without following links, and only as a regular file with one
//   name that the user owns, mode 0600, in a folder of the user's, mode 0700,
//   each folder on the way opened without following links;
// - the home is $HOME (else the password database's), and it, like an
//   $XDG_STATE_HOME, counts only when no other user may write in it: never a
//   shared folder such as /tmp. With no such place, or when the file cannot
//   be opened safely, lines go to standard error instead;
// - at kLogFileCap the file is renamed to tavelo.log.1 (replacing the one
//   before) and a new one begun: at most two caps on disk;
// - a message repeated within a second of its first line is counted, not
//   written again: "Tavelo: pesan sebelumnya terulang N kali lagi" follows
//   when the second is over, another message comes or the log is flushed;
// - a write that fails part way is taken back, so the file never holds half
//   a line.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavelo {

inline constexpr size_t kLogFileCap = 10 * 1024 * 1024;

void NSLog(std::string_view message);

// Waits until every line posted so far has been written, with the count of a
// repeat that is still open. For shutdown and for tests that read the file.
void flushLog();

// The file the log writes to (as above), fixed at first use; empty when the
// log goes to standard error.
const std::string& logFilePath();

// "yyyy-MM-dd HH:mm:ss.SSS" of the current local time.
std::string logTimestamp();

}  // namespace tavelo
