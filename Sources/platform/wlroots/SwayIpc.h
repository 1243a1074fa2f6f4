#pragma once
// A client of sway's IPC (the i3 IPC protocol over the Unix socket that
// SWAYSOCK names): one request, one reply, each bounded in time so that a
// sway that hangs cannot hold Tavelo. Commands are sway's own command
// language ("output HEADLESS-2 mode 2340x1080@60Hz ..."); names put into a
// command are those sway itself listed, never text from outside.
//
// Thread-safe: one mutex around the connection; requests keep their order.
// A connection that broke is made again on the next request.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tavelo::platform::wlroots {

class SwayIpc {
 public:
  enum class Message : uint32_t { runCommand = 0, getOutputs = 3, getVersion = 7 };

  explicit SwayIpc(std::string socketPath,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5));
  ~SwayIpc();
  SwayIpc(const SwayIpc&) = delete;
  SwayIpc& operator=(const SwayIpc&) = delete;

  // The socket of this session's sway (SWAYSOCK), empty when none is set.
  static std::string sessionSocket();

  // The reply to one request, parsed; nullopt when sway could not be
  // reached or answered with something that is not JSON.
  std::optional<nlohmann::json> request(Message type, const std::string& payload = {});

  // Runs one command: true when sway says it succeeded; otherwise sway's
  // error text (or why sway was not reached) in `error`.
  bool command(const std::string& text, std::string* error = nullptr);

  const std::string& socketPath() const { return path_; }

  // Whether sway is there at all: false once a connection was refused (no
  // sway listens at the socket), true again once one is made. A sway that is
  // only slow to answer is still there.
  bool reachable();

 private:
  bool connectLocked();
  void closeLocked();
  bool exchangeLocked(Message type, const std::string& payload, std::string& reply);

  std::string path_;
  std::chrono::milliseconds timeout_;
  std::mutex mutex_;
  int fd_ = -1;
  bool refused_ = false;
};

}  // namespace tavelo::platform::wlroots
