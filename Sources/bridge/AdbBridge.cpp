#include "bridge/AdbBridge.h"

#include <algorithm>
#include <chrono>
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

void AdbBridge::pollNow() {
  queue->async(weakly(shared_from_this(), [](AdbBridge& self) { self.tick(); }));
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
  {
    // Once quitting has begun nothing more is asked of the phones; a run
    // under way is waited for, so that nothing it does lands after the rules
    // are removed.
    std::lock_guard lock(reverseMutex_);
    if (_stopped) return std::nullopt;
    _adbRunning = true;
  }
  auto result = processes_->run(*adbPath_, arguments, options_.timeLimitSeconds);
  {
    std::lock_guard lock(reverseMutex_);
    _adbRunning = false;
  }
  adbDone_.notify_all();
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

std::vector<Phone> AdbBridge::listPhones() {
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
  std::map<std::string, std::string> cache;
  auto identityOf = [&](const std::string& serial) -> std::string {
    // A cable's serial is the phone's own; a network transport is asked once
    // while it stays listed.
    if (!isNetworkSerial(serial)) return serial;
    auto cached = identityCache_.find(serial);
    std::string identity;
    if (cached != identityCache_.end()) {
      identity = cached->second;
    } else if (auto own =
                   serialFromGetprop(run({"-s", serial, "shell", "getprop", "ro.serialno"}))) {
      identity = *own;
    } else {
      identity = serialInServiceName(serial).value_or(serial);
    }
    cache[serial] = identity;
    return identity;
  };
  auto phones = groupTransports(serials, identityOf);
  identityCache_ = std::move(cache);
  return phones;
}

void AdbBridge::tick() {
  TAVELO_CHECK_ON(queue);
  if (stopped()) return;
  const std::vector<Phone> phones = listPhones();
  // Quitting began while adb listed the phones.
  if (stopped()) return;
  std::vector<std::string> transports;
  std::set<std::string> present;
  std::vector<std::string> newlySeen;
  for (const auto& phone : phones) {
    transports.push_back(phone.transport);
    present.insert(phone.identity);
    if (present_.count(phone.identity) == 0) newlySeen.push_back(phone.identity);
  }
  const std::set<std::string> published(transports.begin(), transports.end());
  if (published != published_ && onDevicesChanged) onDevicesChanged(transports);
  published_ = published;
  present_ = present;
  // A phone that comes back is asked again: the app may have been installed
  // in between.
  auto gone = [&](const std::string& identity) { return present.count(identity) == 0; };
  std::erase_if(withoutApp_, gone);
  std::erase_if(pagePhones_, gone);
  std::erase_if(waiting_, gone);

  // No port, no phone; a phone that comes meanwhile is opened once it listens.
  // Likewise one that comes while a phone is connected: phones take turns.
  const bool held = !isServerListening() || isClientConnected();
  if (held || isPaused()) {
    if (held) waiting_.insert(waiting_.end(), newlySeen.begin(), newlySeen.end());
    return;
  }

  const bool pageAvailable = webPort != 0 && isPageAvailable();
  for (const auto& phone : phones) {
    reverse(phone.transport, port);
    if (pageAvailable && pagePhones_.count(phone.identity) != 0) reverse(phone.transport, webPort);
  }
  std::vector<std::string> toOpen = std::move(waiting_);
  waiting_.clear();
  for (const auto& identity : newlySeen)
    if (std::find(toOpen.begin(), toOpen.end(), identity) == toOpen.end())
      toOpen.push_back(identity);
  for (const auto& identity : toOpen) {
    auto phone = std::find_if(phones.begin(), phones.end(),
                              [&](const Phone& p) { return p.identity == identity; });
    if (phone != phones.end() && !open(*phone)) waiting_.push_back(identity);
  }
}

bool AdbBridge::stopped() {
  std::lock_guard lock(reverseMutex_);
  return _stopped;
}

void AdbBridge::reverse(const std::string& serial, uint16_t reversedPort) {
  TAVELO_CHECK_ON(queue);
  {
    std::lock_guard lock(reverseMutex_);
    if (_stopped) return;
    // Recorded before it runs: a rule that did not take is removed to no harm.
    std::pair<std::string, uint16_t> rule{serial, reversedPort};
    if (std::find(_reversed.begin(), _reversed.end(), rule) == _reversed.end())
      _reversed.push_back(rule);
  }
  const std::string forward = "tcp:" + std::to_string(reversedPort);
  run({"-s", serial, "reverse", forward, forward});
}

void AdbBridge::removeReverses() {
  std::vector<std::pair<std::string, uint16_t>> rules;
  {
    std::unique_lock lock(reverseMutex_);
    _stopped = true;
    // A rule being made now, or an app being opened, would land after the
    // removal.
    adbDone_.wait_for(lock, std::chrono::duration<double>(options_.quitTimeLimitSeconds),
                      [this] { return !_adbRunning; });
    rules = _reversed;
  }
  // Read under its lock: the bridge's queue may still be looking for adb.
  const std::optional<std::string> adb = adbPath();
  if (!adb) return;
  for (const auto& [serial, reversedPort] : rules) {
    const std::string rule = "tcp:" + std::to_string(reversedPort);
    auto result = processes_->run(*adb, {"-s", serial, "reverse", "--remove", rule},
                                  options_.quitTimeLimitSeconds);
    if (result.status == platform::ProcessResult::Status::timedOut) {
      std::ostringstream line;
      line << "Tavelo: adb -s " << serial << " reverse --remove " << rule << " tidak selesai dalam "
           << options_.quitTimeLimitSeconds << " detik, aturan port lain tidak dihapus";
      NSLog(line.str());
      return;
    }
  }
}

bool AdbBridge::open(const Phone& phone) {
  TAVELO_CHECK_ON(queue);
  if (stopped()) return true;
  const std::string& serial = phone.transport;
  bool installed = withoutApp_.count(phone.identity) == 0;
  if (installed && webPort != 0) {
    // `pm path` prints "package:<apk path>" for an installed package and
    // nothing otherwise. When it cannot be asked (adb hung or failed), the
    // app is launched as before.
    auto path = runChecked({"-s", serial, "shell", "pm", "path", androidPackage});
    installed = !path || path->find("package:") != std::string::npos;
  }
  if (installed) {
    NSLog("Tavelo: HP " + serial + " terdeteksi, membuka aplikasi");
    run({"-s", serial, "shell", "am", "start", "-n", androidActivity});
    return true;
  }
  const bool firstAsked = withoutApp_.insert(phone.identity).second;
  const std::string url = "http://localhost:" + std::to_string(webPort) + "/";
  // Whatever holds the web port instead of us would get the phone's browser.
  if (!isPageAvailable()) {
    if (firstAsked)
      NSLog("Tavelo: HP " + serial + " tanpa aplikasi, menunggu port browser " +
            std::to_string(webPort) + " sebelum membuka " + url);
    return false;
  }
  NSLog("Tavelo: HP " + serial + " tanpa aplikasi, membuka " + url + " di browser");
  pagePhones_.insert(phone.identity);
  reverse(serial, webPort);
  run({"-s", serial, "shell", "am", "start", "-a", "android.intent.action.VIEW", "-d", url});
  return true;
}

}  // namespace tavelo
