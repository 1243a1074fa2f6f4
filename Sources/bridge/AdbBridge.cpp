#include "bridge/AdbBridge.h"

#include <algorithm>
#include <sstream>

#include "base/Log.h"
#include "base/QueueCheck.h"
#include "bridge/AdbDevices.h"
#include "bridge/AdbLocator.h"

namespace tavelo {

std::shared_ptr<AdbBridge> AdbBridge::create(DispatchQueuePtr queue,
                                             std::shared_ptr<platform::Processes> processes,
                                             Options options) {
  return std::shared_ptr<AdbBridge>(new AdbBridge(std::move(queue), std::move(processes), options));
}

AdbBridge::AdbBridge(DispatchQueuePtr queue, std::shared_ptr<platform::Processes> processes,
                     Options options)
    : port(options.port),
      webPort(options.webPort),
      queue(std::move(queue)),
      processes_(std::move(processes)),
      options_(options),
      adbPath_(findAdb(*processes_)) {}

AdbBridge::~AdbBridge() {
  if (timer_) timer_->cancel();
}

void AdbBridge::start() {
  if (timer_) return;
  timer_ = queue->makeTimer(0, options_.pollIntervalSeconds,
                            weakly(shared_from_this(), [](AdbBridge& self) { self.tick(); }));
}

std::string AdbBridge::run(const std::vector<std::string>& arguments) {
  return runChecked(arguments).value_or(std::string());
}

std::optional<std::string> AdbBridge::adbPath() const {
  std::lock_guard guard(adbPathLock_);
  return adbPath_;
}

std::optional<std::string> AdbBridge::runChecked(const std::vector<std::string>& arguments) {
  TAVELO_CHECK_ON(queue);
  // Only this queue writes the path: reading it here needs no lock.
  if (!adbPath_) return std::nullopt;
  auto result = processes_->run(*adbPath_, arguments, options_.timeLimitSeconds);
  if (result.status == platform::ProcessResult::Status::timedOut) {
    std::ostringstream line;
    line << "Tavelo: adb";
    for (const auto& argument : arguments) line << ' ' << argument;
    line << " tidak selesai dalam " << options_.timeLimitSeconds << " detik, dihentikan";
    NSLog(line.str());
    return std::nullopt;
  }
  if (result.status != platform::ProcessResult::Status::exited) return std::nullopt;
  if (!isValidUtf8(result.output)) return std::nullopt;
  return std::move(result.output);
}

void AdbBridge::tick() {
  TAVELO_CHECK_ON(queue);
  if (!adbPath_) {
    // The user may have installed adb since the last look (the window names
    // the package); no restart should be needed for it.
    if (auto found = findAdb(*processes_)) {
      NSLog("Tavelo: adb ditemukan: " + *found);
      std::lock_guard guard(adbPathLock_);
      adbPath_ = std::move(found);
    }
  }
  const std::vector<std::string> serials = parseAdbDevices(run({"devices"}));
  const std::set<std::string> current(serials.begin(), serials.end());
  std::vector<std::string> newlySeen;
  for (const auto& serial : current) {
    if (known_.count(serial) == 0) newlySeen.push_back(serial);
  }
  if (current != known_ && onDevicesChanged) onDevicesChanged(serials);
  known_ = current;
  // A phone that comes back is asked again: the app may have been
  // installed in between.
  std::erase_if(browserPhones_, [&](const std::string& s) { return current.count(s) == 0; });

  if (!isServerListening()) {
    awaitingLaunch_.insert(newlySeen.begin(), newlySeen.end());
    return;
  }
  // Phones that came while the server could not listen are new to it.
  for (const auto& serial : awaitingLaunch_)
    if (current.count(serial) &&
        std::find(newlySeen.begin(), newlySeen.end(), serial) == newlySeen.end())
      newlySeen.push_back(serial);
  awaitingLaunch_.clear();

  if (isClientConnected() || isPaused()) return;

  const std::string forward = "tcp:" + std::to_string(port);
  const std::string webForward = "tcp:" + std::to_string(webPort);
  for (const auto& serial : serials) {
    run({"-s", serial, "reverse", forward, forward});
    if (browserPhones_.count(serial) != 0) run({"-s", serial, "reverse", webForward, webForward});
  }
  for (const auto& serial : newlySeen) open(serial);
}

void AdbBridge::open(const std::string& serial) {
  TAVELO_CHECK_ON(queue);
  // `pm path` prints "package:<apk path>" for an installed package and
  // nothing otherwise. When it cannot be asked (adb hung or failed), the
  // app is launched as before.
  std::optional<std::string> path;
  if (webPort != 0) path = runChecked({"-s", serial, "shell", "pm", "path", androidPackage});
  bool installed = !path || path->find("package:") != std::string::npos;
  if (installed) {
    NSLog("Tavelo: HP " + serial + " terdeteksi, membuka aplikasi");
    run({"-s", serial, "shell", "am", "start", "-n", androidActivity});
    return;
  }
  const std::string webForward = "tcp:" + std::to_string(webPort);
  const std::string url = "http://localhost:" + std::to_string(webPort) + "/";
  NSLog("Tavelo: HP " + serial + " tanpa aplikasi, membuka " + url + " di browser");
  browserPhones_.insert(serial);
  run({"-s", serial, "reverse", webForward, webForward});
  run({"-s", serial, "shell", "am", "start", "-a", "android.intent.action.VIEW", "-d", url});
}

}  // namespace tavelo
