// sway's IPC client against a socket of the test's own that plays a sway
// which hangs, answers out of step or answers a command with failure: every
// request ends within its time limit, a broken exchange never answers the
// next request, and a command is never sent twice.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/wlroots/SwayIpc.h"

namespace tavelo::platform::wlroots {
namespace {

using namespace std::chrono_literals;

std::string frame(uint32_t type, const std::string& payload) {
  std::string out = "i3-ipc";
  uint32_t fields[2] = {static_cast<uint32_t>(payload.size()), type};
  out.append(reinterpret_cast<const char*>(fields), sizeof(fields));
  return out + payload;
}

// A listening socket; each connection is handed to `serve` on a thread of
// its own, one after the other.
class FakeSway {
 public:
  explicit FakeSway(std::function<void(int fd, int connection)> serve) : serve_(std::move(serve)) {
    path_ = (std::filesystem::temp_directory_path() /
             ("tavelo-fake-sway-" + std::to_string(getpid()) + ".sock"))
                .string();
    std::filesystem::remove(path_);
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    listen(listener_, 4);
    thread_ = std::thread([this] {
      for (int n = 0;; ++n) {
        int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        serve_(fd, n);
        close(fd);
      }
    });
  }
  ~FakeSway() {
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
    std::filesystem::remove(path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::function<void(int, int)> serve_;
  std::string path_;
  int listener_ = -1;
  std::thread thread_;
};

// Reads one request; its type, or -1.
int readRequest(int fd) {
  char header[14];
  if (recv(fd, header, sizeof(header), MSG_WAITALL) != sizeof(header)) return -1;
  uint32_t fields[2];
  std::memcpy(fields, header + 6, sizeof(fields));
  std::string payload(fields[0], '\0');
  if (fields[0] > 0 && recv(fd, payload.data(), payload.size(), MSG_WAITALL) <= 0) return -1;
  return static_cast<int>(fields[1]);
}

TEST(SwayIpcTest, ASwayThatHangsCostsOneTimeLimitAndNothingMore) {
  std::atomic<int> requests{0};
  FakeSway sway([&](int fd, int) {
    while (readRequest(fd) >= 0) ++requests;
  });
  SwayIpc ipc(sway.path(), 300ms);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ipc.command("create_output"));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 250ms) << "it waited for sway";
  EXPECT_LT(took, 30s);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(requests.load(), 1) << "a command that may have run is not sent again";
  EXPECT_FALSE(ipc.request(SwayIpc::Message::getOutputs));
}

TEST(SwayIpcTest, AReplyOutOfStepNeverAnswersTheNextRequest) {
  FakeSway sway([](int fd, int connection) {
    while (readRequest(fd) >= 0) {
      // The first connection answers with the wrong type (a reply to some
      // other request); a fresh one answers properly.
      uint32_t type = connection == 0 ? 7 : 3;
      std::string reply = frame(type, connection == 0 ? "{}" : R"([{"name": "HEADLESS-1"}])");
      send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
  });
  SwayIpc ipc(sway.path(), 5s);
  auto outputs = ipc.request(SwayIpc::Message::getOutputs);
  ASSERT_TRUE(outputs) << "asked again on a fresh connection";
  ASSERT_TRUE(outputs->is_array());
  EXPECT_EQ((*outputs)[0]["name"], "HEADLESS-1");
}

TEST(SwayIpcTest, ACommandSwayRefusesFailsWithSwaysWords) {
  FakeSway sway([](int fd, int) {
    while (readRequest(fd) >= 0) {
      std::string reply = frame(0, R"([{"success": true}, {"success": false, "error": "nope"}])");
      send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
  });
  SwayIpc ipc(sway.path(), 5s);
  std::string error;
  EXPECT_FALSE(ipc.command("output HEADLESS-2 mode 10x10; output HEADLESS-2 unplug", &error));
  EXPECT_EQ(error, "nope");
}

TEST(SwayIpcTest, NoSwayAtTheSocketIsAFailureNotAWait) {
  SwayIpc ipc("/nonexistent/sway-ipc.sock", 5s);
  auto start = std::chrono::steady_clock::now();
  std::string error;
  EXPECT_FALSE(ipc.command("create_output", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
}  // namespace tavelo::platform::wlroots
