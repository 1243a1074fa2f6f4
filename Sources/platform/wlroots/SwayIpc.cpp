/*
 * Sends length-prefixed messages over a Unix socket and parses the JSON replies. command goes
 * through request, which takes the mutex and calls exchangeLocked; that connects if needed, writes
 * the message and reads back a header and body. The socket stays open between requests and is
 * closed after any failed exchange. Methods ending in Locked expect the mutex to be held, except
 * in the destructor.
 */
#include "platform/wlroots/SwayIpc.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tavelo::platform::wlroots {
namespace {

// A char array rather than a string literal, so sizeof gives 6 with no terminating zero and the
// header comes to 14 bytes.
constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr size_t kHeader = sizeof(kMagic) + 8;
// No reply of sway's comes near this; more is a stream out of step.
constexpr uint32_t kMaxReply = 16u << 20;

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout to mean wait forever.
int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool writeAll(int fd, const char* data, size_t size, Clock::time_point deadline) {
  while (size > 0) {
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, msLeft(deadline)) <= 0) return false;
    // MSG_NOSIGNAL turns a write to a closed socket into an error instead of a SIGPIPE that would
    // end the process.
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool readAll(int fd, char* data, size_t size, Clock::time_point deadline) {
  while (size > 0) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, msLeft(deadline)) <= 0) return false;
    ssize_t n = recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the peer closed the stream before all the bytes came, which fails like an error.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

SwayIpc::SwayIpc(std::string socketPath, std::chrono::milliseconds timeout)
    : path_(std::move(socketPath)), timeout_(timeout) {}

SwayIpc::~SwayIpc() { closeLocked(); }

std::string SwayIpc::sessionSocket() {
  const char* sock = std::getenv("SWAYSOCK");
  return sock ? sock : "";
}

bool SwayIpc::connectLocked() {
  if (fd_ >= 0) return true;
  sockaddr_un addr{};
  // The path must leave room for its terminating zero, which the memcpy below copies too.
  if (path_.empty() || path_.size() >= sizeof(addr.sun_path)) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    refused_ = true;
    close(fd);
    return false;
  }
  refused_ = false;
  fd_ = fd;
  return true;
}

void SwayIpc::closeLocked() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool SwayIpc::exchangeLocked(Message type, const std::string& payload, std::string& reply) {
  if (!connectLocked()) return false;
  // One deadline covers writing, header and body together, so a reply that trickles in cannot
  // extend it. Connecting happens before it starts.
  auto deadline = Clock::now() + timeout_;
  std::string out(kMagic, sizeof(kMagic));
  // Length, then type, as 32-bit integers in host byte order. A getVersion request with no payload
  // is 14 bytes, ending in the fields 0 and 7.
  uint32_t fields[2] = {static_cast<uint32_t>(payload.size()), static_cast<uint32_t>(type)};
  out.append(reinterpret_cast<const char*>(fields), sizeof(fields));
  out += payload;
  char header[kHeader];
  bool ok = writeAll(fd_, out.data(), out.size(), deadline) &&
            readAll(fd_, header, sizeof(header), deadline) &&
            std::memcmp(header, kMagic, sizeof(kMagic)) == 0;
  if (ok) {
    std::memcpy(fields, header + sizeof(kMagic), sizeof(fields));
    // The length is checked before the reply buffer is sized from it, and a reply of another type
    // is treated as a failure.
    ok = fields[0] <= kMaxReply && fields[1] == static_cast<uint32_t>(type);
  }
  if (ok) {
    reply.assign(fields[0], '\0');
    ok = readAll(fd_, reply.data(), reply.size(), deadline);
  }
  // A late or partial reply would answer the next request: start afresh.
  if (!ok) closeLocked();
  return ok;
}

bool SwayIpc::reachable() {
  std::lock_guard lock(mutex_);
  return connectLocked();
}

std::optional<nlohmann::json> SwayIpc::request(Message type, const std::string& payload) {
  std::string reply;
  {
    // The lock spans both attempts, so no other request gets between them. With the default
    // timeout a repeated question can take about 10 seconds.
    std::lock_guard lock(mutex_);
    // A question is asked again once on a fresh connection (sway may have
    // gone and come back); a command is not, as it may have run already.
    bool ok = exchangeLocked(type, payload, reply);
    if (!ok && type != Message::runCommand) ok = exchangeLocked(type, payload, reply);
    if (!ok) return std::nullopt;
  }
  // With exceptions turned off, invalid JSON comes back as a discarded value.
  auto parsed = nlohmann::json::parse(reply, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

bool SwayIpc::command(const std::string& text, std::string* error) {
  auto reply = request(Message::runCommand, text);
  if (!reply) {
    if (error) *error = "sway tidak menjawab di " + path_;
    return false;
  }
  // sway answers with one result for each command in the text. All must succeed and an empty list
  // is a failure; if several fail, `error` keeps the last text.
  bool ok = reply->is_array() && !reply->empty();
  if (ok) {
    for (const auto& result : *reply) {
      if (!result.is_object() || !result.value("success", false)) {
        ok = false;
        if (error && result.is_object()) *error = result.value("error", std::string());
      }
    }
  }
  return ok;
}

}  // namespace tavelo::platform::wlroots
