#pragma once
// The system's log: NSLog appends one line "yyyy-MM-dd HH:mm:ss.SSS <message>"
// (local time, the moment of the call) to ~/Library/Logs/Tavelo.log. Callable
// from any thread; it formats on the caller's thread and hands the line to the
// "tavelo.log" queue, which opens, appends and closes the file for every line.
// It never blocks on the file and never reports a failure.

#include <string>
#include <string_view>

namespace tavelo {

void NSLog(std::string_view message);

// Waits until every line posted so far has been written. For shutdown and for
// tests that read the file.
void flushLog();

// The file the log writes to ($HOME/Library/Logs/Tavelo.log), fixed at first use.
const std::string& logFilePath();

// "yyyy-MM-dd HH:mm:ss.SSS" of the current local time.
std::string logTimestamp();

}  // namespace tavelo
