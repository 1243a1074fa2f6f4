// Feeds the reading of the kernel's socket-diagnostics answer with what the
// kernel might send: arbitrary bytes, or an answer built from the input's
// fields (family, state, ports, addresses, owner) and followed by arbitrary
// bytes. Checks that an answer is taken exactly when it describes the socket
// that was asked about, and then with its owner and state.
//
// Input: bytes 0 to 3 the two ports asked about; byte 4 chooses raw bytes
// (even) or a built answer (odd); then the answer's bytes or fields.
#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "platform/linux/TcpPeerCredentials.h"

namespace {

using namespace tavelo::platform;

class Fields {
 public:
  explicit Fields(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint8_t u8() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(u8() << 8 | u8()); }
  uint32_t u32() { return static_cast<uint32_t>(u16()) << 16 | u16(); }
  std::span<const uint8_t> rest() const { return bytes_.subspan(std::min(at_, bytes_.size())); }

 private:
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const Endpoint local{kLoopbackAddress, static_cast<uint16_t>(data[0] << 8 | data[1])};
  const Endpoint remote{kLoopbackAddress, static_cast<uint16_t>(data[2] << 8 | data[3])};
  std::span<const uint8_t> input(data + 5, size - 5);
  if (!(data[4] & 1)) {
    // Raw bytes: read without a fault (the sanitizers watch every access).
    (void)linux::parseSockDiagReply(input, local, remote);
    return 0;
  }

  Fields f(input);
  inet_diag_msg msg{};
  const uint8_t flags = f.u8();
  msg.idiag_family = (flags & 1) ? AF_INET6 : AF_INET;
  msg.idiag_state = f.u8() % 13;
  // Mostly the ends asked about, sometimes others.
  const uint16_t sport = (flags & 2) ? f.u16() : local.port;
  const uint16_t dport = (flags & 4) ? f.u16() : remote.port;
  const uint32_t saddr = (flags & 8) ? f.u32() : kLoopbackAddress;
  const uint32_t daddr = (flags & 16) ? f.u32() : kLoopbackAddress;
  const bool mapped = !(flags & 32);
  msg.id.idiag_sport = htons(sport);
  msg.id.idiag_dport = htons(dport);
  if (msg.idiag_family == AF_INET) {
    msg.id.idiag_src[0] = htonl(saddr);
    msg.id.idiag_dst[0] = htonl(daddr);
  } else {
    msg.id.idiag_src[2] = msg.id.idiag_dst[2] = mapped ? htonl(0x0000FFFF) : 0;
    msg.id.idiag_src[3] = htonl(saddr);
    msg.id.idiag_dst[3] = htonl(daddr);
  }
  msg.idiag_uid = f.u32();
  msg.idiag_inode = f.u32();
  const bool errorFirst = flags & 64;
  auto tail = f.rest();

  std::vector<uint8_t> reply;
  if (errorFirst) {
    nlmsghdr e{};
    e.nlmsg_len = NLMSG_LENGTH(sizeof(nlmsgerr));
    e.nlmsg_type = NLMSG_ERROR;
    reply.resize(e.nlmsg_len);
    std::memcpy(reply.data(), &e, sizeof e);
  }
  nlmsghdr header{};
  header.nlmsg_len = static_cast<uint32_t>(NLMSG_LENGTH(sizeof msg + tail.size()));
  header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  size_t at = reply.size();
  reply.resize(at + header.nlmsg_len);
  std::memcpy(reply.data() + at, &header, sizeof header);
  std::memcpy(reply.data() + at + NLMSG_HDRLEN, &msg, sizeof msg);
  if (!tail.empty())
    std::memcpy(reply.data() + at + NLMSG_HDRLEN + sizeof msg, tail.data(), tail.size());

  auto found = linux::parseSockDiagReply(reply, local, remote);
  const bool aboutIt = !errorFirst && sport == local.port && dport == remote.port &&
                       saddr == local.address && daddr == remote.address &&
                       (msg.idiag_family == AF_INET || mapped);
  if (found.has_value() != aboutIt) __builtin_trap();
  if (found && (found->uid != msg.idiag_uid || found->inode != msg.idiag_inode ||
                found->established != (msg.idiag_state == TCP_ESTABLISHED)))
    __builtin_trap();
  // A cut answer is never taken.
  if (reply.size() > 1) {
    auto cut = std::span<const uint8_t>(reply).first(reply.size() - 1 - tail.size() % 7);
    if (linux::parseSockDiagReply(cut, local, remote)) __builtin_trap();
  }
  return 0;
}
