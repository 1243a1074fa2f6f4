/*
 * Drives sway through swaymsg and reads its outputs back as JSON. An output other than HEADLESS-1
 * is taken to be one made for streaming, and being active and not parked marks it as in use. A
 * plain pipeline's output is reused if there is one, since parking keeps it in sway's list, then
 * given its mode and checked against a fresh listing. The rest are helpers for focus, the socket
 * path, the recorder's arguments and CPU pinning.
 */
#include "SwayDesktop.h"

#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/wlroots/SwayOutputs.h"

namespace tavelo::bench {

namespace {

using platform::wlroots::SwayOutput;

// With exceptions off, a reply that is not JSON becomes a discarded value handed to parseOutputs
// instead of a throw.
std::vector<SwayOutput> outputs(const testing::HeadlessSway& sway) {
  return platform::wlroots::parseOutputs(
      nlohmann::json::parse(sway.swaymsg({"-r", "-t", "get_outputs"}), nullptr, false));
}

std::vector<SwayOutput> created(const testing::HeadlessSway& sway) {
  std::vector<SwayOutput> out;
  for (const auto& o : outputs(sway)) {
    if (o.name != "HEADLESS-1") out.push_back(o);
  }
  return out;
}

}  // namespace

std::optional<testing::XMonitor> swayStreamedOutput(const testing::HeadlessSway& sway) {
  for (const auto& o : created(sway)) {
    if (o.active && !platform::wlroots::isParked(o)) {
      return testing::XMonitor{o.name, o.x, o.y, o.modeWidth, o.modeHeight};
    }
  }
  return std::nullopt;
}

// For 2340 x 1080 the mode sent is 2340x1080@60Hz. A parked output is switched to it whatever size
// it had before.
std::optional<testing::XMonitor> swayOutputLike(const testing::HeadlessSway& sway, int width,
                                                int height) {
  auto before = created(sway);
  std::string name;
  if (!before.empty()) {
    name = before.front().name;
  } else {
    sway.swaymsg({"create_output"});
    // The name is learnt by listing again; with none created before, the new output is the one
    // found.
    for (const auto& o : created(sway)) name = o.name;
  }
  if (name.empty()) return std::nullopt;
  std::string reply = sway.swaymsg({"output", name, "mode",
                                    std::to_string(width) + "x" + std::to_string(height) + "@60Hz",
                                    "position", "1920", "0", "scale", "1"});
  if (reply.find("true") == std::string::npos) return std::nullopt;
  // A reply containing true is not enough: the output must list the exact mode, and the returned
  // position is the one sway reports.
  for (const auto& o : created(sway)) {
    if (o.name == name && o.modeWidth == width && o.modeHeight == height) {
      return testing::XMonitor{o.name, o.x, o.y, width, height};
    }
  }
  return std::nullopt;
}

void swayPark(const testing::HeadlessSway& sway, const std::string& name) {
  sway.swaymsg({platform::wlroots::parkCommand(name)});
}

bool swayFocus(const testing::HeadlessSway& sway, const std::string& name) {
  return sway.swaymsg({"focus", "output", name}).find("true") != std::string::npos;
}

std::string swaySocketPath(const testing::HeadlessSway& sway) {
  return sway.runtimeDir() + "/" + sway.waylandDisplay();
}

// The list ends in -f, so the caller has to append the destination as the next argument.
std::vector<std::string> wfRecorderCommand(const std::string& output) {
  // -x asks the encoder for 4:2:0 but wf-recorder 0.3 still feeds it 4:4:4
  // (which the phone's decoder does not take): the format filter converts.
  return {
      "wf-recorder",      "-o", output,           "-c", "libx264", "-p", "preset=ultrafast", "-p",
      "tune=zerolatency", "-F", "format=yuv420p", "-m", "nut",     "-f"};
}

void pinProcess(pid_t pid, const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (cpus.empty()) {
    for (int c = 0; c < static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)); ++c) CPU_SET(c, &set);
  } else {
    for (int c : cpus) CPU_SET(c, &set);
  }
  // If the process is already gone, the error code makes the iterator empty and nothing is pinned.
  // Threads started later inherit the mask of the thread that creates them.
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    sched_setaffinity(static_cast<pid_t>(std::stol(task.path().filename().string())), sizeof set,
                      &set);
  }
}

}  // namespace tavelo::bench
