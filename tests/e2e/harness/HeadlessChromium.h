#pragma once
// A real headless Chromium (Debian's `chromium`) driven over the DevTools
// protocol through --remote-debugging-pipe: commands go to its fd 3 and
// answers and events come from its fd 4, one JSON object each, separated by
// NUL bytes. So no WebSocket client and nothing downloaded. One page, one
// session; every call has a time limit. The destructor closes the browser,
// stops it if it lingers, and removes its profile folder.
//
// Threads: a reader thread takes the browser's output apart; every method
// is called from one owner thread.

#include <sys/types.h>

#include <QJsonObject>
#include <QJsonValue>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness/GroupGuard.h"

class QImage;

namespace tavelo::testing {

class HeadlessChromium {
 public:
  struct Options {
    // The page's viewport in CSS pixels and the device pixel ratio; the
    // screen the page sees (screen.width, screen.height) in CSS pixels.
    int width = 780;
    int height = 360;
    double deviceScale = 3;
    int screenWidth = 780;
    int screenHeight = 360;
  };

  explicit HeadlessChromium(Options options);
  ~HeadlessChromium();
  HeadlessChromium(const HeadlessChromium&) = delete;
  HeadlessChromium& operator=(const HeadlessChromium&) = delete;

  // The browser program; empty when there is none (then the reason is in
  // skipReason()).
  static std::string binary();
  static std::string skipReason();

  bool ok() const { return !sessionId_.empty(); }
  const std::string& error() const { return error_; }

  // Sends `method` to the page and waits for the answer's result; empty on
  // timeout or error (error() then says which).
  std::optional<QJsonObject> call(const std::string& method, const QJsonObject& params = {},
                                  double timeoutSeconds = 10);
  // Evaluates `expression` in the page, waiting for a promise it returns;
  // its value (by value), or empty when it threw or timed out.
  std::optional<QJsonValue> evaluate(const std::string& expression, double timeoutSeconds = 10);
  // Runs `source` in every document before the page's own scripts.
  bool addScriptOnNewDocument(const std::string& source);
  bool navigate(const std::string& url, double timeoutSeconds = 15);
  // A touch gesture step: "touchStart", "touchMove", "touchEnd" with the
  // points (CSS pixels) that are down.
  bool touch(const std::string& type, const std::vector<std::pair<double, double>>& points);
  // What the page shows, in device pixels.
  bool screenshot(QImage& image);
  // Lines the page wrote to its console, and uncaught exceptions.
  std::vector<std::string> consoleLines();

 private:
  bool start(const Options& options);
  bool write(const QJsonObject& message);
  void readLoop();
  std::optional<QJsonObject> send(const std::string& method, const QJsonObject& params, bool toPage,
                                  double timeoutSeconds);

  std::string profile_;
  pid_t pid_ = -1;
  // Ends Chromium's group (its helpers too) should the test process die.
  GroupGuard guard_;
  int toBrowser_ = -1;
  int fromBrowser_ = -1;
  std::thread reader_;
  std::string sessionId_;
  std::string error_;
  int nextId_ = 1;

  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<QJsonObject> answers_;   // under lock_
  std::vector<std::string> console_;  // under lock_
  bool closed_ = false;               // under lock_
};

}  // namespace tavelo::testing
