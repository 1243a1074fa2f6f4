#include "platform/linux/WebSocketNetwork.h"

#include <sys/socket.h>
#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <chrono>
#include <deque>

#include "base/QueueCheck.h"
#include "platform/linux/web/Endpoints.h"
#include "platform/linux/web/HttpSession.h"
#include "platform/linux/web/SiteContext.h"
#include "platform/linux/web/WebIo.h"
#include "platform/linux/web/WebSocketConnection.h"

namespace tavelo::platform::linux {

using tcp = boost::asio::ip::tcp;
using web::SiteContext;
using web::toEndpoint;
using web::WebIo;

namespace {

class WebListener;

// The private-thread half of a listener: the acceptor and its loop. It
// reports to the listener on the owner's queue.
class AcceptLoop : public std::enable_shared_from_this<AcceptLoop> {
 public:
  AcceptLoop(tcp::acceptor acceptor, std::shared_ptr<SiteContext> site,
             std::shared_ptr<PeerCredentials> peers)
      : acceptor_(std::move(acceptor)),
        recheck_(acceptor_.get_executor()),
        site_(std::move(site)),
        peers_(std::move(peers)) {}

  void start(std::weak_ptr<WebListener> listener);
  // The owner of a socket has been looked up.
  void checked(const std::shared_ptr<tcp::socket>& socket, bool ownUser, bool spoke);
  void stop() {
    TAVELO_CHECK_ON_WEB_THREAD();
    stopped_ = true;
    boost::system::error_code ec;
    acceptor_.close(ec);
    recheck_.cancel();
    for (auto& h : held_) h.socket->close(ec);
    held_.clear();
  }

 private:
  using SocketPtr = std::shared_ptr<tcp::socket>;
  using Clock = std::chrono::steady_clock;
  enum class Start { silent, spoke, closed };
  static Start peerStart(tcp::socket& socket);

  void acceptNext();
  void take(tcp::socket socket);
  bool lineHasRoom(bool spoke) const {
    return (spoke ? pendingFirstChecks_ : pendingChecks_) < WebSocketNetwork::kMaxPendingPeerChecks;
  }
  void lookUp(const SocketPtr& socket, bool spoke);
  void hold(const SocketPtr& socket);
  // Looks at held_[index] again; true when it left the hold.
  bool settleHeld(size_t index);
  // The held socket became readable: it spoke, closed or broke.
  void heldWoke(const SocketPtr& socket);
  // A place on a line freed: the held ones that wait for it, oldest first.
  void admitHeld();
  // The timer waits for the oldest held one's deadline.
  void scheduleRecheck();
  void recheckHeld();

  tcp::acceptor acceptor_;
  boost::asio::steady_timer recheck_;
  std::shared_ptr<SiteContext> site_;
  std::shared_ptr<PeerCredentials> peers_;
  std::weak_ptr<WebListener> listener_;
  bool stopped_ = false;
  // The lookups under way, for silent sockets and for those that had sent
  // bytes (a browser sends its request at once), each line bounded.
  int pendingChecks_ = 0;
  int pendingFirstChecks_ = 0;
  struct Held {
    SocketPtr socket;
    Clock::time_point until;
    bool spoke = false;  // it has spoken, and waits for room on that line
  };
  std::deque<Held> held_;  // oldest first
  bool recheckPending_ = false;
};

// The owner's-queue half: the Listener the stream server holds.
class WebListener final : public Listener, public std::enable_shared_from_this<WebListener> {
 public:
  WebListener(std::shared_ptr<AcceptLoop> loop, std::shared_ptr<WebIo> io, DispatchQueuePtr queue,
              uint16_t port)
      : io_(std::move(io)), loop_(std::move(loop)), queue_(std::move(queue)), port_(port) {}
  ~WebListener() override {
    boost::asio::post(io_->context(), [loop = loop_] { loop->stop(); });
  }

  void start(ConnectionHandler onConnection, FailureHandler onFailure) override {
    TAVELO_CHECK_ON(queue_);
    onConnection_ = std::move(onConnection);
    onFailure_ = std::move(onFailure);
    boost::asio::post(io_->context(),
                      [loop = loop_, self = weak_from_this()] { loop->start(self); });
  }
  uint16_t port() const override { return port_; }
  void cancel() override {
    TAVELO_CHECK_ON(queue_);
    stopped_ = true;
    boost::asio::post(io_->context(), [loop = loop_] { loop->stop(); });
  }

  void deliver(const std::shared_ptr<Connection>& connection) {
    TAVELO_CHECK_ON(queue_);
    if (stopped_) {
      connection->cancel();
      return;
    }
    if (onConnection_) onConnection_(connection);
  }
  void failed(const std::string& error) {
    TAVELO_CHECK_ON(queue_);
    if (stopped_) return;
    stopped_ = true;
    if (onFailure_) onFailure_(error);
  }

 private:
  // Declared first, so released last: the acceptor belongs to it.
  std::shared_ptr<WebIo> io_;
  std::shared_ptr<AcceptLoop> loop_;
  DispatchQueuePtr queue_;
  uint16_t port_;
  bool stopped_ = false;
  ConnectionHandler onConnection_;
  FailureHandler onFailure_;
};

void AcceptLoop::start(std::weak_ptr<WebListener> listener) {
  TAVELO_CHECK_ON_WEB_THREAD();
  listener_ = listener;
  site_->deliver = [queue = site_->queue,
                    listener](std::shared_ptr<web::WebSocketConnection> connection) {
    queue->async([listener, connection] {
      if (auto l = listener.lock()) {
        l->deliver(connection);
      } else {
        connection->cancel();
      }
    });
  };
  acceptNext();
}

void AcceptLoop::acceptNext() {
  TAVELO_CHECK_ON_WEB_THREAD();
  acceptor_.async_accept(
      [self = shared_from_this()](boost::system::error_code ec, tcp::socket socket) {
        if (self->stopped_) return;
        if (ec == boost::asio::error::connection_aborted) {
          self->acceptNext();
          return;
        }
        if (ec) {
          self->stopped_ = true;
          self->site_->queue->async([listener = self->listener_, error = ec.message()] {
            if (auto l = listener.lock()) l->failed(error);
          });
          return;
        }
        self->take(std::move(socket));
        self->acceptNext();
      });
}

AcceptLoop::Start AcceptLoop::peerStart(tcp::socket& socket) {
  char byte;
  ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return Start::spoke;
  if (n == 0) return Start::closed;
  // A reset reads as an error: that socket can only be closed too.
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Start::silent : Start::closed;
}

void AcceptLoop::take(tcp::socket socket) {
  TAVELO_CHECK_ON_WEB_THREAD();
  boost::system::error_code ec;
  // A socket whose peer has already closed it is nobody's page: no lookup
  // for it. Lookups are quick; more than a line holds at once is a flood's.
  const Start start = peerStart(socket);
  if (start == Start::closed) {
    socket.close(ec);
    return;
  }
  const bool spoke = start == Start::spoke;
  auto shared = std::make_shared<tcp::socket>(std::move(socket));
  if (lineHasRoom(spoke)) {
    lookUp(shared, spoke);
  } else if (spoke) {
    shared->close(ec);
  } else {
    // The browser's request may be a moment away.
    hold(shared);
  }
}

void AcceptLoop::lookUp(const SocketPtr& socket, bool spoke) {
  TAVELO_CHECK_ON_WEB_THREAD();
  boost::system::error_code ec;
  Endpoint local = toEndpoint(socket->local_endpoint(ec));
  Endpoint remote = toEndpoint(socket->remote_endpoint(ec));
  // Nothing is served to another account's socket, not even the page. The
  // lookup answers on its own queue; the answer comes back here.
  ++(spoke ? pendingFirstChecks_ : pendingChecks_);
  auto answer = [loop = weak_from_this(), io = site_->io, socket, spoke,
                 own = peers_->ownUid()](std::optional<PeerSocket> peer) {
    bool ownUser = judgePeer(peer, own) == PeerVerdict::ownUser;
    auto thread = io.lock();
    if (!thread) return;
    boost::asio::post(thread->context(), [loop, socket, ownUser, spoke] {
      if (auto l = loop.lock()) l->checked(socket, ownUser, spoke);
    });
  };
  if (spoke) {
    peers_->lookUpPeerFirst(local, remote, std::move(answer));
  } else {
    peers_->lookUpPeer(local, remote, std::move(answer));
  }
}

// As the phone port's: a silent socket that meets a full line waits aside,
// bounded, and is looked at again the moment it becomes readable (it spoke,
// closed or broke) or a place on a line frees, until it leaves or has
// waited as long as a newcomer may.
void AcceptLoop::hold(const SocketPtr& socket) {
  TAVELO_CHECK_ON_WEB_THREAD();
  if (held_.size() >= static_cast<size_t>(WebSocketNetwork::kMaxHeldConnections) &&
      !settleHeld(0)) {
    boost::system::error_code ec;
    socket->close(ec);
    return;
  }
  const auto wait = std::chrono::duration<double>(WebSocketNetwork::kHeldSeconds);
  held_.push_back(Held{socket, Clock::now() + std::chrono::duration_cast<Clock::duration>(wait)});
  socket->async_wait(tcp::socket::wait_read,
                     [self = weak_from_this(), socket](boost::system::error_code ec) {
                       auto loop = self.lock();
                       if (!loop || ec || loop->stopped_) return;
                       loop->heldWoke(socket);
                     });
  scheduleRecheck();
}

void AcceptLoop::heldWoke(const SocketPtr& socket) {
  TAVELO_CHECK_ON_WEB_THREAD();
  auto it =
      std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.socket == socket; });
  if (it != held_.end()) settleHeld(static_cast<size_t>(it - held_.begin()));
}

void AcceptLoop::admitHeld() {
  TAVELO_CHECK_ON_WEB_THREAD();
  for (size_t i = 0; i < held_.size();) {
    if (!lineHasRoom(false) && !lineHasRoom(true)) return;
    if (lineHasRoom(held_[i].spoke) && settleHeld(i)) continue;
    ++i;
  }
}

bool AcceptLoop::settleHeld(size_t index) {
  TAVELO_CHECK_ON_WEB_THREAD();
  SocketPtr socket = held_[index].socket;
  const Start start = peerStart(*socket);
  const bool spoke = start == Start::spoke;
  const bool room = start != Start::closed && lineHasRoom(spoke);
  if (!room && start != Start::closed && Clock::now() < held_[index].until) {
    held_[index].spoke = spoke;
    return false;
  }
  held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(index));
  if (room) {
    // Its readability wait ends here, not inside the session it may become.
    boost::system::error_code ignored;
    socket->cancel(ignored);
    lookUp(socket, spoke);
  } else {
    boost::system::error_code ec;
    socket->close(ec);
  }
  return true;
}

void AcceptLoop::scheduleRecheck() {
  TAVELO_CHECK_ON_WEB_THREAD();
  if (recheckPending_ || held_.empty() || stopped_) return;
  recheckPending_ = true;
  // Deadlines come in the order the held ones came.
  recheck_.expires_at(held_.front().until);
  recheck_.async_wait([self = weak_from_this()](boost::system::error_code ec) {
    auto loop = self.lock();
    if (!loop) return;
    loop->recheckPending_ = false;
    if (ec || loop->stopped_) return;
    loop->recheckHeld();
  });
}

void AcceptLoop::recheckHeld() {
  TAVELO_CHECK_ON_WEB_THREAD();
  // Those past their deadline are closed; the rest wait on, oldest first.
  while (!held_.empty() && Clock::now() >= held_.front().until) settleHeld(0);
  scheduleRecheck();
}

void AcceptLoop::checked(const std::shared_ptr<tcp::socket>& socket, bool ownUser, bool spoke) {
  TAVELO_CHECK_ON_WEB_THREAD();
  --(spoke ? pendingFirstChecks_ : pendingChecks_);
  if (!stopped_) admitHeld();
  boost::system::error_code ec;
  if (!ownUser || stopped_) {
    socket->close(ec);
    return;
  }
  // Every place taken: the connection that has waited longest for a
  // request gives its place up. Only sessions busy with a request keep
  // theirs, and those are done within moments.
  if (site_->sessions >= WebSocketNetwork::kMaxHttpSessions) {
    bool freed = false;
    while (!freed && !site_->waiting.empty()) {
      auto oldest = site_->waiting.front().lock();
      if (!oldest) {
        site_->waiting.pop_front();
        continue;
      }
      freed = oldest->giveUpPlace();
    }
    if (!freed) {
      socket->close(ec);
      return;
    }
  }
  socket->set_option(tcp::no_delay(true), ec);
  std::make_shared<web::HttpSession>(std::move(*socket), site_)->start();
}

}  // namespace

WebSocketNetwork::WebSocketNetwork(DispatchQueuePtr queue, std::shared_ptr<PeerCredentials> peers,
                                   WebSite site)
    : queue_(std::move(queue)),
      peers_(std::move(peers)),
      site_(std::make_shared<const WebSite>(std::move(site))),
      io_(WebIo::create()) {}

WebSocketNetwork::~WebSocketNetwork() = default;

ListenResult WebSocketNetwork::listen(uint16_t port) {
  TAVELO_CHECK_ON(queue_);
  tcp::acceptor acceptor(io_->context());
  tcp::endpoint endpoint(boost::asio::ip::address_v4::loopback(), port);
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  // As the phone port's: a short queue drops the page's connection with a
  // flood's.
  if (!ec) acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
  if (ec) return {nullptr, ec.message()};
  uint16_t bound = acceptor.local_endpoint(ec).port();
  auto site = std::make_shared<SiteContext>();
  site->site = site_;
  site->origins = {"http://localhost:" + std::to_string(bound),
                   "http://127.0.0.1:" + std::to_string(bound)};
  site->queue = queue_;
  site->io = io_;
  auto loop = std::make_shared<AcceptLoop>(std::move(acceptor), std::move(site), peers_);
  return {std::make_shared<WebListener>(std::move(loop), io_, queue_, bound), {}};
}

}  // namespace tavelo::platform::linux
