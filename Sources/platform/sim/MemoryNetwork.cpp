/*
 * Connects a test's peer to the server without sockets. listen() enters a listener in a map by
 * port; connect() looks that entry up, builds one MemoryConnection, returns it to the test and
 * posts the same object to the listener's connection handler. The listener must have been started,
 * and not cancelled or failed, for connect() to find it. Each connect() also records the peer's
 * socket under a fresh port number, and the credentials later find it by the connection's remote
 * port.
 */
#include "platform/sim/MemoryNetwork.h"

#include "base/QueueCheck.h"

namespace tavelo::platform::sim {

class MemoryListener final : public Listener, public std::enable_shared_from_this<MemoryListener> {
 public:
  MemoryListener(std::shared_ptr<SimQueue> queue, std::weak_ptr<MemoryNetwork> network,
                 uint16_t port)
      : queue_(std::move(queue)), network_(std::move(network)), port_(port) {}
  ~MemoryListener() override { release(); }

  void start(ConnectionHandler onConnection, FailureHandler onFailure) override {
    TAVELO_CHECK_ON(queue_);
    onConnection_ = std::move(onConnection);
    onFailure_ = std::move(onFailure);
    started_ = true;
  }
  uint16_t port() const override { return port_; }
  void cancel() override {
    TAVELO_CHECK_ON(queue_);
    stopped_ = true;
    release();
  }

  // False between listen() and start() too, so a connect() in that gap is refused.
  bool accepts() const { return started_ && !stopped_; }

  void deliver(std::shared_ptr<MemoryConnection> connection) {
    // Acceptance is tested again when the task runs: a cancel() after connect() but before the
    // scheduler runs means the handler is not called, although the test already has its
    // connection. The captured shared pointer keeps the listener alive until then.
    post([self = shared_from_this(), connection] {
      if (self->accepts() && self->onConnection_) self->onConnection_(connection);
    });
  }

  void fail(const std::string& error) {
    post([self = shared_from_this(), error] {
      if (!self->accepts()) return;
      // Set before the handler runs, so isListening() already answers false inside it, and a
      // second failure posted meanwhile is dropped.
      self->stopped_ = true;
      if (self->onFailure_) self->onFailure_(error);
    });
  }

 private:
  void release() {
    // The lock fails once the network is being destroyed, so a listener that outlives it leaves
    // the map alone.
    if (auto net = network_.lock()) net->listeners_.erase(port_);
  }
  void post(std::function<void()> task) {
    if (auto queue = queue_.lock()) queue->async(std::move(task));
  }
  // Weak for the same reason as the connection's.
  std::weak_ptr<SimQueue> queue_;
  std::weak_ptr<MemoryNetwork> network_;
  uint16_t port_;
  bool started_ = false;
  bool stopped_ = false;
  ConnectionHandler onConnection_;
  FailureHandler onFailure_;
};

namespace {

class MemoryCredentials final : public PeerCredentials {
 public:
  MemoryCredentials(uint32_t ownUid, std::weak_ptr<MemoryNetwork> network,
                    std::shared_ptr<SimQueue> queue,
                    const std::map<uint16_t, std::optional<PeerSocket>>* sockets)
      : ownUid_(ownUid),
        network_(std::move(network)),
        queue_(std::move(queue)),
        sockets_(sockets) {}
  uint32_t ownUid() const override { return ownUid_; }
  void lookUpPeer(const Endpoint&, const Endpoint& remote, LookupHandler done) override {
    // The task captures copies instead of this, so a lookup still answers if the credentials
    // object is gone by then.
    queue_->async(
        [network = network_, sockets = sockets_, port = remote.port, done = std::move(done)] {
          std::optional<PeerSocket> found;
          // sockets points into the network, so it may be followed only while the network exists.
          // An expired network, an unknown port and a port recorded without an owner all give the
          // same empty answer.
          if (!network.expired()) {
            auto it = sockets->find(port);
            if (it != sockets->end()) found = it->second;
          }
          done(found);
        });
  }

 private:
  uint32_t ownUid_;
  std::weak_ptr<MemoryNetwork> network_;
  std::shared_ptr<SimQueue> queue_;
  const std::map<uint16_t, std::optional<PeerSocket>>* sockets_;
};

}  // namespace

std::shared_ptr<MemoryNetwork> MemoryNetwork::create(std::shared_ptr<SimQueue> queue,
                                                     uint32_t ownUid) {
  return std::shared_ptr<MemoryNetwork>(new MemoryNetwork(std::move(queue), ownUid));
}

// queue_ is declared before lookupQueue_ and so is initialised first; the lookup queue has to come
// from the member because the parameter has been moved from.
MemoryNetwork::MemoryNetwork(std::shared_ptr<SimQueue> queue, uint32_t ownUid)
    : queue_(std::move(queue)),
      ownUid_(ownUid),
      lookupQueue_(queue_->scheduler().makeQueue("tavelo.peers")) {}

MemoryNetwork::~MemoryNetwork() {
  // A pending read's handler holds its connection; drop those loops so that
  // a test ends without leaks.
  for (auto& c : connections_) c->breakCycles();
}

ListenResult MemoryNetwork::listen(uint16_t port) {
  TAVELO_CHECK_ON(queue_);
  // A scripted error serves one call and is taken before a port is chosen, so it uses up no
  // ephemeral number.
  if (nextListenError_) {
    std::string error = std::move(*nextListenError_);
    nextListenError_.reset();
    return {nullptr, error};
  }
  // Port 0 takes the next number: 50000 on the first such call, 50001 on the second.
  if (port == 0) port = nextEphemeralPort_++;
  if (isListening(port)) return {nullptr, "Address already in use"};
  auto listener = std::make_shared<MemoryListener>(queue_, weak_from_this(), port);
  // The map holds a weak pointer, so the listener lives only as long as the caller keeps the
  // returned one.
  listeners_[port] = listener;
  return {listener, {}};
}

bool MemoryNetwork::isListening(uint16_t port) const {
  auto it = listeners_.find(port);
  if (it == listeners_.end()) return false;
  auto l = it->second.lock();
  return l && l->accepts();
}

void MemoryNetwork::failListener(uint16_t port, const std::string& error) {
  auto it = listeners_.find(port);
  if (it == listeners_.end()) return;
  if (auto l = it->second.lock()) l->fail(error);
}

std::shared_ptr<MemoryConnection> MemoryNetwork::connect(uint16_t port, ConnectOptions options) {
  auto it = listeners_.find(port);
  std::shared_ptr<MemoryListener> listener = it == listeners_.end() ? nullptr : it->second.lock();
  if (!listener || !listener->accepts()) return nullptr;
  uint16_t peerPort = nextPeerPort_++;
  // Three cases: uid unset gives ownUid_; owner(0) gives 0; owner(std::nullopt) sets the outer
  // optional but not the inner, so an empty entry is stored and the lookup finds no owner.
  std::optional<uint32_t> uid = options.uid ? *options.uid : std::optional<uint32_t>(ownUid_);
  peerSockets_[peerPort] =
      uid ? std::optional<PeerSocket>(PeerSocket{*uid, options.inode, options.established})
          : std::nullopt;
  auto connection = std::make_shared<MemoryConnection>(queue_, Endpoint{kLoopbackAddress, port},
                                                       Endpoint{kLoopbackAddress, peerPort},
                                                       options.readyAtStart);
  connections_.push_back(connection);
  listener->deliver(connection);
  return connection;
}

std::shared_ptr<PeerCredentials> MemoryNetwork::credentials() {
  return std::make_shared<MemoryCredentials>(ownUid_, weak_from_this(), lookupQueue_,
                                             &peerSockets_);
}

}  // namespace tavelo::platform::sim
