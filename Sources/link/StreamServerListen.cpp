// The stream server's listeners: the phone port and the browser's, each
// tried again every kListenRetrySeconds (and at once on resume) while it
// cannot be had, and their listening state for the rest of the program.

#include "base/Log.h"
#include "base/QueueCheck.h"
#include "link/StreamServer.h"

namespace tavelo {

// Makes one attempt and leaves the retry to the caller: an error is returned with no state
// changed, so start-up and retries can each decide what to log and when to try again.
std::optional<std::string> StreamServer::listenNow() {
  TAVELO_CHECK_ON(queue);
  platform::ListenResult result = network_->listen(port);
  if (!result.listener) return result.error;
  result.listener->start(
      weakly(shared_from_this(),
             [](StreamServer& self, std::shared_ptr<platform::Connection> c) { self.accept(c); }),
      weakly(shared_from_this(), [](StreamServer& self, const std::string& e) {
        NSLog("Tavelo: listener gagal " + e);
        // Must come before listenFailed: retryListen returns early while listener_ is set, so a
        // dead listener left here would end the retries.
        self.listener_.reset();
        self.listenFailed(e);
      }));
  // Asked of the listener rather than copied from `port`, since a `port` of 0 is bound to another
  // number.
  listeningPort_ = result.listener->port();
  listener_ = std::move(result.listener);
  std::lock_guard guard(listenLock_);
  _listening = true;
  _listenError.clear();
  return std::nullopt;
}

// Each failed retry comes back through here, which stores the newest error and sets the next
// timer: failing at 0 s leads to tries at about 2 s, 4 s and so on until one works.
void StreamServer::listenFailed(const std::string& error) {
  TAVELO_CHECK_ON(queue);
  {
    std::lock_guard guard(listenLock_);
    _listening = false;
    _listenError = error;
  }
  scheduleListenRetry();
}

void StreamServer::scheduleListenRetry() {
  TAVELO_CHECK_ON(queue);
  // Keeps at most one retry pending, however many failures are reported.
  if (listenRetry_) listenRetry_->cancel();
  listenRetry_ =
      queue->asyncAfter(kListenRetrySeconds,
                        weakly(shared_from_this(), [](StreamServer& self) { self.retryListen(); }));
}

void StreamServer::retryListen() {
  TAVELO_CHECK_ON(queue);
  // The retry may also be run ahead of its timer, which must then not fire a second time.
  if (listenRetry_) listenRetry_->cancel();
  listenRetry_.reset();
  if (listener_) return;
  // Each failure was said once, by the caller of start() or by the listener's
  // own line; the retries are silent until one works.
  if (auto error = listenNow()) {
    listenFailed(*error);
    return;
  }
  NSLog("Tavelo: server mendengarkan lagi di port " + std::to_string(listeningPort_.load()));
}

bool StreamServer::isListening() const {
  std::lock_guard guard(listenLock_);
  return _listening;
}

std::string StreamServer::listenError() const {
  // The returned copy is made before the guard is released, so the queue cannot change the string
  // midway.
  std::lock_guard guard(listenLock_);
  return _listenError;
}

std::optional<std::string> StreamServer::listenAlso(uint16_t port,
                                                    std::shared_ptr<platform::Network> network) {
  std::optional<std::string> error;
  // Waiting here keeps the locals captured by reference alive and lets the first attempt's error
  // be returned, with a retry already scheduled.
  queue->sync([&] {
    portAlso_ = port;
    networkAlso_ = std::move(network);
    error = listenAlsoNow();
    if (error) listenAlsoFailed(*error);
  });
  return error;
}

std::optional<std::string> StreamServer::listenAlsoNow() {
  TAVELO_CHECK_ON(queue);
  platform::ListenResult result = networkAlso_->listen(portAlso_);
  if (!result.listener) return result.error;
  result.listener->start(
      weakly(shared_from_this(),
             [](StreamServer& self, std::shared_ptr<platform::Connection> c) { self.accept(c); }),
      weakly(shared_from_this(), [](StreamServer& self, const std::string& e) {
        NSLog("Tavelo: listener gagal " + e);
        self.listenerAlso_.reset();
        self.listenAlsoFailed(e);
      }));
  listeningPortAlso_ = result.listener->port();
  listenerAlso_ = std::move(result.listener);
  // Comes last because it may call onListeningAlsoChanged, whose handler should find the port and
  // listener already stored.
  setListeningAlso(true, {});
  return std::nullopt;
}

void StreamServer::listenAlsoFailed(const std::string& error) {
  TAVELO_CHECK_ON(queue);
  setListeningAlso(false, error);
  if (listenRetryAlso_) listenRetryAlso_->cancel();
  listenRetryAlso_ = queue->asyncAfter(
      kListenRetrySeconds,
      weakly(shared_from_this(), [](StreamServer& self) { self.retryListenAlso(); }));
}

void StreamServer::retryListenAlso() {
  TAVELO_CHECK_ON(queue);
  if (listenRetryAlso_) listenRetryAlso_->cancel();
  listenRetryAlso_.reset();
  // networkAlso_ is null until listenAlso() has run, so a resume before that does nothing here.
  if (listenerAlso_ || !networkAlso_) return;
  // Said once by the caller of listenAlso() or by the listener's own line.
  if (auto error = listenAlsoNow()) {
    listenAlsoFailed(*error);
    return;
  }
  NSLog("Tavelo: server browser mendengarkan lagi di port " +
        std::to_string(listeningPortAlso_.load()));
}

// The callback runs on a change only: a first attempt that fails, or a second failure in a row,
// goes from false to false and just replaces the error text.
void StreamServer::setListeningAlso(bool listening, const std::string& error) {
  TAVELO_CHECK_ON(queue);
  bool changed;
  {
    std::lock_guard guard(listenLock_);
    changed = _listeningAlso != listening;
    _listeningAlso = listening;
    _listenErrorAlso = error;
  }
  // Called after listenLock_ is released, since a handler that asks isListeningAlso() would
  // otherwise deadlock on the non-recursive mutex.
  if (changed && onListeningAlsoChanged) onListeningAlsoChanged(listening);
}

bool StreamServer::isListeningAlso() const {
  std::lock_guard guard(listenLock_);
  return _listeningAlso;
}

std::string StreamServer::listenErrorAlso() const {
  std::lock_guard guard(listenLock_);
  return _listenErrorAlso;
}

}  // namespace tavelo
