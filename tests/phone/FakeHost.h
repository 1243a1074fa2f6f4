#pragma once
// The computer's end of one connection, for testing the phone stand-in: listens on
// 127.0.0.1 at a free port, accepts one client, and lets the test read exactly
// what the client sent and write whatever it likes. Every wait is bounded.
// Used from the test's thread only.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "link/PacketReader.h"

namespace tavelo::testing {

class FakeHost {
 public:
  FakeHost();
  ~FakeHost();
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  uint16_t port() const { return port_; }
  // Accepts the client (waits up to timeoutSeconds).
  bool accept(double timeoutSeconds = 5);
  bool write(std::span<const uint8_t> bytes);
  bool writePacket(uint8_t type, std::span<const uint8_t> payload);
  // The next whole packet from the client, waiting up to timeoutSeconds.
  std::optional<Packet> readPacket(double timeoutSeconds = 5);
  // Raw bytes: exactly n, or empty on timeout/close.
  std::vector<uint8_t> readExactly(size_t n, double timeoutSeconds = 5);
  // Packets that arrive within `seconds` (waits the whole time).
  std::vector<Packet> packetsWithin(double seconds);
  // Closes the client's connection (the listener stays).
  void closeClient();
  // Stops listening, so that a new connection is refused.
  void closeListener();

 private:
  bool fill(double timeoutSeconds);

  int listener_ = -1;
  int client_ = -1;
  uint16_t port_ = 0;
  PacketReader reader_;
  std::vector<uint8_t> raw_;
};

}  // namespace tavelo::testing
