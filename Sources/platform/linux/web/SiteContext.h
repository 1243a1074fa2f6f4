#pragma once
// What every HTTP session of one listener shares: the site, the origins a
// WebSocket may come from, the owner's queue, the private thread, and where
// a finished handshake is delivered. Made on the owner's queue before the
// listener starts; afterwards touched only on the private thread.

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "base/DispatchQueue.h"
#include "platform/WebSite.h"

namespace tavelo::platform::linux::web {

class HttpSession;
class WebIo;
class WebSocketConnection;

struct SiteContext {
  std::shared_ptr<const WebSite> site;
  std::vector<std::string> origins;  // "http://localhost:27184", "http://127.0.0.1:27184"
  DispatchQueuePtr queue;
  // Weak: a session must not keep the thread it runs on alive.
  std::weak_ptr<WebIo> io;
  // Hands a connection to the listener's owner (posts to `queue`).
  std::function<void(std::shared_ptr<WebSocketConnection>)> deliver;
  // Sessions holding a place now (private thread only); one that was made
  // to give its place up no longer counts.
  int sessions = 0;
  // Sessions waiting for a request (a new connection, one between requests,
  // one whose request has not arrived whole), the longest waiting first:
  // the ones that give their place to a newcomer when all are taken.
  std::list<std::weak_ptr<HttpSession>> waiting;
};

}  // namespace tavelo::platform::linux::web
