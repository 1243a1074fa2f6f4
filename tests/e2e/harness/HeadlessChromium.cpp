/*
 * Starts Chromium as a child process on two pipes and turns its message stream into blocking
 * calls. Construction forks the browser, starts the reader thread, opens and attaches to one page
 * and sets its emulated screen; the session id survives only if all of that worked. send() writes
 * a numbered message, then sleeps on changed_ until readLoop() has queued the answer with that
 * number. call() addresses the page, and evaluate(), navigate(), touch() and screenshot() are
 * built on it. The two threads share the answer queue, the console lines and the closed flag under
 * lock_.
 */
#include "e2e/harness/HeadlessChromium.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <chrono>
#include <filesystem>

namespace tavelo::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A duration in double seconds does not convert to the clock's whole ticks by itself, hence the
// cast, which cuts off a fraction of a tick.
Clock::time_point after(double seconds) {
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// A member that is missing or not a string gives an empty string, so the error paths can chain
// lookups without checking each one.
std::string text(const QJsonValue& v) { return v.toString().toStdString(); }

}  // namespace

std::string HeadlessChromium::binary() {
  // The override is taken without the access() test below. Set but empty, it gives an empty path,
  // which start() and skipReason() treat as no browser.
  if (const char* over = getenv("TAVELO_CHROMIUM")) return over;
  // The program itself, not Debian's wrapper script around it.
  for (const char* path : {"/usr/lib/chromium/chromium", "/usr/bin/chromium"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return {};
}

std::string HeadlessChromium::skipReason() {
  return binary().empty() ? "no chromium on this machine (scripts/install-deps.sh installs it)"
                          : std::string();
}

// An early return leaves sessionId_ empty, so ok() is false and error_ names the step that failed.
// The first two commands go to the browser itself, since there is no page session to address yet.
HeadlessChromium::HeadlessChromium(Options options) {
  if (!start(options)) return;
  auto target = send("Target.createTarget", {{"url", "about:blank"}}, false, 20);
  if (!target) return;
  // With "flatten" the page's traffic shares this one pipe and is marked by a sessionId member,
  // which send() adds for page commands.
  auto attached = send("Target.attachToTarget",
                       {{"targetId", (*target)["targetId"]}, {"flatten", true}}, false, 10);
  if (!attached) return;
  sessionId_ = text((*attached)["sessionId"]);
  // The chain stops at its first failure, so error_ keeps that step's text. A 780 by 360 screen
  // reports landscapePrimary at 90 degrees, 360 by 780 portraitPrimary at 0; equal sides count as
  // landscape.
  bool ready =
      call("Runtime.enable") && call("Page.enable") &&
      call("Emulation.setDeviceMetricsOverride",
           {{"width", options.width},
            {"height", options.height},
            {"deviceScaleFactor", options.deviceScale},
            {"mobile", true},
            {"screenWidth", options.screenWidth},
            {"screenHeight", options.screenHeight},
            {"screenOrientation",
             QJsonObject{{"type", options.screenWidth >= options.screenHeight ? "landscapePrimary"
                                                                              : "portraitPrimary"},
                         {"angle", options.screenWidth >= options.screenHeight ? 90 : 0}}}}) &&
      call("Emulation.setTouchEmulationEnabled", {{"enabled", true}, {"maxTouchPoints", 5}});
  // The browser keeps running here; the destructor ends it as usual.
  if (!ready) sessionId_.clear();
}

bool HeadlessChromium::start(const Options&) {
  std::string program = binary();
  if (program.empty()) {
    error_ = skipReason();
    return false;
  }
  // mkdtemp() overwrites the six X in place, so it needs a writable string. profile_ is set only
  // after it succeeds, so the destructor removes only a folder made here.
  std::string tmpl = (fs::temp_directory_path() / "tavelo-chromium-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) {
    error_ = "no temporary folder";
    return false;
  }
  profile_ = tmpl;
  int commands[2], answers[2];
  // Close-on-exec keeps these four descriptors out of programs started by this process. The
  // child's copies on 3 and 4 survive execv() because dup2() clears the flag on the copy.
  if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(answers, O_CLOEXEC) != 0) {
    error_ = "no pipes";
    return false;
  }
  std::vector<std::string> args = {
      program, "--headless", "--remote-debugging-pipe", "--user-data-dir=" + profile_,
      "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--disable-extensions", "--mute-audio",
      // Containers often have a tiny /dev/shm.
      "--disable-dev-shm-usage", "--autoplay-policy=no-user-gesture-required", "about:blank"};
  // Chromium refuses to run as root with its sandbox.
  if (geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");
  std::string log = profile_ + "/chromium.log";
  pid_ = fork();
  if (pid_ == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Out of the way first: either pipe end may itself be fd 3 or 4.
    int in = fcntl(commands[0], F_DUPFD, 10);
    int outPipe = fcntl(answers[1], F_DUPFD, 10);
    dup2(in, 3);
    dup2(outPipe, 4);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Without a log file the browser still runs and writes to the test's own output.
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    // Settings and caches go into the profile folder, so the user's own are not used and the
    // destructor removes these with the rest.
    setenv("HOME", profile_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (profile_ + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (profile_ + "/cache").c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // _exit() skips the exit handlers and stdio buffers copied from the test process, which must
    // run and be flushed only there.
    _exit(127);
  }
  // The parent has to drop the child's ends: while it held the write end of the answers,
  // readLoop() would never see end of file.
  close(commands[0]);
  close(answers[1]);
  // Stored before the fork result is checked, so the destructor closes both even when there is no
  // child.
  toBrowser_ = commands[1];
  fromBrowser_ = answers[0];
  if (pid_ < 0) {
    error_ = "fork failed";
    return false;
  }
  // The child makes the same call. Whichever of the two runs first, the group exists before the
  // guard is told of it.
  setpgid(pid_, pid_);
  guard_ = GroupGuard(pid_);
  // The reader uses fromBrowser_, so it starts only once that is set. The lock and queues are
  // declared after reader_ but are already built when the constructor's body runs.
  reader_ = std::thread([this] { readLoop(); });
  return true;
}

// The order matters: ask the browser to close, give it time, kill its group, reap it, and only
// then dismiss the guard. The reader leaves its loop once the write end of the answer pipe has no
// holder left, so it is joined after the kill, and fromBrowser_ is closed after the join because
// the reader uses it until then.
HeadlessChromium::~HeadlessChromium() {
  if (pid_ > 0) {
    if (toBrowser_ >= 0) send("Browser.close", {}, false, 3);
    // This comes on top of the three seconds allowed for the answer to Browser.close, so a stuck
    // browser is killed after about eight.
    auto deadline = after(5);
    int status = 0;
    bool ended = false;
    while (Clock::now() < deadline) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended = true;
        break;
      }
      usleep(20 * 1000);
    }
    // Its helpers are in its process group: none may outlive the test.
    kill(-pid_, SIGKILL);
    // A child can be reaped only once, so this runs only if the loop has not done it; after
    // SIGKILL the blocking wait can end.
    if (!ended) waitpid(pid_, &status, 0);
    guard_.dismiss();
  }
  if (toBrowser_ >= 0) close(toBrowser_);
  if (reader_.joinable()) reader_.join();
  if (fromBrowser_ >= 0) close(fromBrowser_);
  if (!profile_.empty() && !getenv("TAVELO_KEEP_CHROMIUM_PROFILE")) {
    std::error_code ec;
    fs::remove_all(profile_, ec);
  }
}

// Compact JSON escapes control characters, so the appended NUL is the only one and marks the
// message's end. The loop is needed because write() may take just part of a long message, such as
// a big script.
bool HeadlessChromium::write(const QJsonObject& message) {
  QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact);
  bytes.append('\0');
  const char* p = bytes.constData();
  size_t left = static_cast<size_t>(bytes.size());
  while (left > 0) {
    ssize_t n = ::write(toBrowser_, p, left);
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// Runs on the reader thread until end of file or a read error. Reads do not follow message
// borders: if one brings a message and a half, the whole one is handled and the half stays in
// pending for the next read.
void HeadlessChromium::readLoop() {
  QByteArray pending;
  char chunk[64 * 1024];
  while (true) {
    ssize_t n = ::read(fromBrowser_, chunk, sizeof chunk);
    if (n <= 0) break;
    pending.append(chunk, static_cast<int>(n));
    int end;
    while ((end = pending.indexOf('\0')) >= 0) {
      QJsonObject message = QJsonDocument::fromJson(pending.left(end)).object();
      pending.remove(0, end + 1);
      std::lock_guard guard(lock_);
      // An answer carries the id of its command, an event only a method. Events other than the two
      // below are dropped.
      if (message.contains("id")) {
        answers_.push_back(message);
      } else if (message["method"] == "Runtime.consoleAPICalled") {
        std::string line;
        for (const auto& a : message["params"].toObject()["args"].toArray()) {
          QJsonValue v = a.toObject()["value"];
          if (!line.empty()) line += ' ';
          // A JSON document needs an array or object at its top, so a value that is not a string
          // is wrapped in an array: console.log('n', 5) is kept as "n [5]".
          line += v.isString()
                      ? text(v)
                      : QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact).toStdString();
        }
        console_.push_back(line);
      } else if (message["method"] == "Runtime.exceptionThrown") {
        auto details = message["params"].toObject()["exceptionDetails"].toObject();
        console_.push_back("exception: " + text(details["text"]) + " " +
                           text(details["exception"].toObject()["description"]));
      }
    }
    changed_.notify_all();
  }
  // closed_ changes under the lock, so send() cannot test it, miss this notification and then
  // sleep until its deadline.
  std::lock_guard guard(lock_);
  closed_ = true;
  changed_.notify_all();
}

// Answers are matched by id, not by order. The time limit starts after the write. Ids are not
// reused, so an answer that comes after its limit is never taken for a later command's.
std::optional<QJsonObject> HeadlessChromium::send(const std::string& method,
                                                  const QJsonObject& params, bool toPage,
                                                  double timeoutSeconds) {
  int id = nextId_++;
  QJsonObject message{{"id", id}, {"method", QString::fromStdString(method)}, {"params", params}};
  if (toPage) message["sessionId"] = QString::fromStdString(sessionId_);
  if (!write(message)) {
    error_ = method + ": the browser is gone";
    return std::nullopt;
  }
  std::unique_lock guard(lock_);
  // Fixed before the loop, so wakeups for events or other answers do not lengthen the wait.
  auto deadline = after(timeoutSeconds);
  while (true) {
    for (auto it = answers_.begin(); it != answers_.end(); ++it) {
      if ((*it)["id"].toInt() != id) continue;
      QJsonObject answer = *it;
      answers_.erase(it);
      if (answer.contains("error")) {
        error_ = method + ": " + text(answer["error"].toObject()["message"]);
        return std::nullopt;
      }
      return answer["result"].toObject();
    }
    // Tested after the queue, so an answer that arrived just before the pipe closed still counts.
    if (closed_) {
      error_ = method + ": the browser closed its pipe";
      return std::nullopt;
    }
    if (changed_.wait_until(guard, deadline) == std::cv_status::timeout) {
      error_ = method + ": no answer in time";
      return std::nullopt;
    }
  }
}

std::optional<QJsonObject> HeadlessChromium::call(const std::string& method,
                                                  const QJsonObject& params,
                                                  double timeoutSeconds) {
  return send(method, params, true, timeoutSeconds);
}

std::optional<QJsonValue> HeadlessChromium::evaluate(const std::string& expression,
                                                     double timeoutSeconds) {
  auto result = call("Runtime.evaluate",
                     {{"expression", QString::fromStdString(expression)},
                      {"awaitPromise", true},
                      {"returnByValue", true}},
                     timeoutSeconds);
  if (!result) return std::nullopt;
  // A throw or a rejected promise arrives as a successful answer with this member, so send() does
  // not report it. An expression that yields undefined still fills the optional; callers must
  // check the type inside.
  if (result->contains("exceptionDetails")) {
    auto details = (*result)["exceptionDetails"].toObject();
    error_ = "evaluate: " + text(details["text"]) + " " +
             text(details["exception"].toObject()["description"]);
    return std::nullopt;
  }
  return (*result)["result"].toObject()["value"];
}

bool HeadlessChromium::addScriptOnNewDocument(const std::string& source) {
  return call("Page.addScriptToEvaluateOnNewDocument", {{"source", QString::fromStdString(source)}})
      .has_value();
}

// The polling gets the full limit again after the command's own, so with 15 seconds a failure can
// take 30 and a little more.
bool HeadlessChromium::navigate(const std::string& url, double timeoutSeconds) {
  if (!call("Page.navigate", {{"url", QString::fromStdString(url)}}, timeoutSeconds)) return false;
  auto deadline = after(timeoutSeconds);
  while (Clock::now() < deadline) {
    // Parsed and its scripts run (deferred and module scripts run before
    // "interactive" ends); "complete" may never come: a video element
    // holds the load event until it has a picture.
    auto state = evaluate("document.readyState", 2);
    // A failed evaluate() only leads to another try. Its text may stay in error_ after a success,
    // so go by the return value.
    if (state && state->isString() && state->toString() != "loading") return true;
    usleep(20 * 1000);
  }
  auto state = evaluate("document.readyState + ' at ' + location.href", 2);
  // Set after the last evaluate(), which may itself write error_.
  error_ = "navigate: " + url + " did not finish loading (" +
           (state ? text(*state) : std::string("no answer")) + ")";
  return false;
}

// A point's id is its place in the list: two fingers get 0 and 1. A finger must keep its place
// from step to step, or the page takes it for another one.
bool HeadlessChromium::touch(const std::string& type,
                             const std::vector<std::pair<double, double>>& points) {
  QJsonArray touchPoints;
  int id = 0;
  for (auto [x, y] : points) touchPoints.append(QJsonObject{{"x", x}, {"y", y}, {"id", id++}});
  return call("Input.dispatchTouchEvent",
              {{"type", QString::fromStdString(type)}, {"touchPoints", touchPoints}})
      .has_value();
}

// The picture comes as base64 text inside the JSON answer. If the command fails, the image is left
// alone and error() says why; if the bytes do not decode, the result is false and error_ is not
// updated.
bool HeadlessChromium::screenshot(QImage& image) {
  auto shot = call("Page.captureScreenshot", {{"format", "png"}}, 15);
  if (!shot) return false;
  QByteArray png = QByteArray::fromBase64((*shot)["data"].toString().toLatin1());
  return image.loadFromData(png, "PNG");
}

// Returns a copy made under the lock, because the reader thread may add lines at any moment.
std::vector<std::string> HeadlessChromium::consoleLines() {
  std::lock_guard guard(lock_);
  return console_;
}

}  // namespace tavelo::testing
