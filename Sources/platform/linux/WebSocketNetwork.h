#pragma once
// The browser's way in: a Network on 127.0.0.1 whose connections are
// WebSockets. An HTTP server (Boost.Beast) on the listener's port serves the
// site's static files, and a WebSocket upgrade on the site's socket path
// becomes one Connection: the bytes of the binary messages the browser sends
// are the connection's byte stream, and each send() goes out as one binary
// message (no compression). To the stream server it is one more connection
// of the phone's kind.
//
// Why a thread of its own: Beast is built on Boost.Asio, which cannot share
// a translation unit with the standalone asio that runs the "tavelo.net"
// queue, so every socket here runs on a private io_context thread
// ("tavelo.web") and every hand-over to the owner's queue is a post. All of
// it stays behind this header and the platform interfaces; none of Boost
// shows outside platform/linux/web/.
//
// Safe forms: a socket whose owner is not our own user is closed before a
// byte is read (the same check the phone port makes); a WebSocket upgrade
// is taken only from the page's own origin (http://localhost:PORT or
// http://127.0.0.1:PORT), so a web site open in a browser on this machine or
// on the phone cannot open the stream; requests have a time limit, a size
// limit, and at most kMaxHttpSessions are served at once, where one that
// only waits gives its place to a newcomer, so idle or half-sent requests
// cannot keep the page's handshake out; another site's requests get 403.
//
// Queue: as Network.h says, every method and handler belongs to `queue`.
// Ownership: the network, its listeners and its connections share the
// private thread; it ends when the last of them is gone.

#include <cstdint>
#include <memory>
#include <utility>

#include "base/DispatchQueue.h"
#include "platform/Network.h"
#include "platform/PeerCredentials.h"
#include "platform/WebSite.h"

namespace tavelo::platform::linux {

namespace web {
class WebIo;
}

class WebSocketNetwork final : public Network {
 public:
  static constexpr int kMaxHttpSessions = 16;
  // Connections whose owner is being looked up at once, on each of two
  // lines: those that have sent bytes by their accept (a browser sends its
  // request at once) and the silent ones. As on the phone port, a silent one
  // that meets a full line is held aside, at most kMaxHeldConnections, and
  // looked at again the moment it becomes readable or a place on a line
  // frees, until it has spoken, closed or found room, or kHeldSeconds have
  // passed; past the bound it is closed.
  static constexpr int kMaxPendingPeerChecks = 256;
  static constexpr int kMaxHeldConnections = 256;
  static constexpr double kHeldSeconds = 2.0;
  // The largest message taken from the browser, more than any the page
  // sends (a hello, an acknowledgement or a touch is a few bytes); a bigger
  // one ends the connection, as a packet too long for the link does.
  static constexpr size_t kMaxMessageBytes = (1u << 20) + 64 * 1024;

  // The close frame's code and reason that tell the page why it was let go
  // (the page's link.js knows them): replaced means stay away until the user
  // asks, paused means come back once Tavelo takes phones again. Codes from
  // the range the WebSocket protocol leaves to applications.
  static constexpr uint16_t kReplacedCloseCode = 4000;
  static constexpr uint16_t kPausedCloseCode = 4001;
  static std::pair<uint16_t, const char*> closeCode(CloseReason reason) {
    return reason == CloseReason::replaced ? std::pair{kReplacedCloseCode, "replaced"}
                                           : std::pair{kPausedCloseCode, "paused"};
  }

  WebSocketNetwork(DispatchQueuePtr queue, std::shared_ptr<PeerCredentials> peers, WebSite site);
  ~WebSocketNetwork() override;

  ListenResult listen(uint16_t port) override;

 private:
  DispatchQueuePtr queue_;
  std::shared_ptr<PeerCredentials> peers_;
  std::shared_ptr<const WebSite> site_;
  std::shared_ptr<web::WebIo> io_;
};

}  // namespace tavelo::platform::linux
