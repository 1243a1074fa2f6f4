// Feeds arbitrary bytes to the reading of the kernel's socket-diagnostics
// answer, as if the kernel had sent them, and checks that an answer is only
// ever accepted for the very socket that was asked about.
//
// Input: bytes 0 to 3 the two ports asked about; the rest is the answer.
#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>

#include <cstdint>
#include <cstring>
#include <span>

#include "platform/linux/TcpPeerCredentials.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavelo::platform;
  if (size < 4) return 0;
  const Endpoint local{kLoopbackAddress, static_cast<uint16_t>(data[0] << 8 | data[1])};
  const Endpoint remote{kLoopbackAddress, static_cast<uint16_t>(data[2] << 8 | data[3])};
  std::span<const uint8_t> reply(data + 4, size - 4);
  auto found = linux::parseSockDiagReply(reply, local, remote);
  if (!found) return 0;
  // Accepted: some whole message in the answer is about exactly that socket.
  bool matched = false;
  while (reply.size() >= sizeof(nlmsghdr)) {
    nlmsghdr header;
    std::memcpy(&header, reply.data(), sizeof header);
    if (header.nlmsg_len < sizeof header || header.nlmsg_len > reply.size()) break;
    if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY &&
        header.nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      inet_diag_msg msg;
      std::memcpy(&msg, reply.data() + NLMSG_HDRLEN, sizeof msg);
      matched = ntohs(msg.id.idiag_sport) == local.port &&
                ntohs(msg.id.idiag_dport) == remote.port && msg.idiag_uid == found->uid &&
                msg.idiag_inode == found->inode;
      break;
    }
    size_t step = NLMSG_ALIGN(header.nlmsg_len);
    if (step >= reply.size()) break;
    reply = reply.subspan(step);
  }
  if (!matched) __builtin_trap();
  return 0;
}
