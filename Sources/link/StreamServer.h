#pragma once
// The computer's end of the phone link. Listens on 127.0.0.1:`port`, keeps exactly
// one phone connection, cuts the phone's byte stream into messages and hands
// each to onMessage, and turns encoded frames into video configuration and
// video frame packets, one write per frame.
//
// Who gets the link: with no phone connected, a new connection is taken at
// once. While one is, a newcomer waits aside (a candidate) and takes the
// link only with its first complete phone message (isPhoneMessage: one of
// the phone's types at its minimum length), which it then delivers as the
// first message of its own; until then the current phone keeps streaming.
// A candidate that sends anything else, or nothing within kCandidateSeconds,
// is closed with a line. So a process that connects and says nothing, or
// says something that is not the phone's (adb's own server, told to
// `adb connect` our port, does both), never costs the phone its picture.
// The replaced connection is closed with CloseReason::replaced, so that a
// displaced page knows not to come straight back.
//
// Queue: everything runs on `queue` (the "tavelo.net" AsioQueue in
// production, a SimQueue in tests), which must be the queue `network` belongs
// to. send() and setAccepting() post there and return at once;
// setStreamSize() and start() wait for it; hasClient() reads under a lock from
// any thread. All four callbacks run on `queue`; install them once, before
// start(). The owner holds the server in a shared_ptr; handlers hold it weakly.
//
// Two protections sit in front of the phone link: a connection is taken only
// from an established socket that a process of our own user holds (see
// PeerCredentials.h), and the bytes queued for writing on the connection are
// bounded (kMaxPendingWriteBytes). The owner lookup runs off `queue`, so that
// a flood of connections from another user cannot hold up the video; while it
// runs the connection waits aside, and the current one keeps its place.
// A connection that has spoken is looked up on a line of its own, ahead of
// the silent ones; one still silent that meets a full line is held aside a
// moment (kMaxHeldConnections) rather than refused, since a phone may be
// accepted just before its hello arrives.
// Each reason for a refusal (another user's id counts as a reason of its
// own) is logged at once the first time, then its repeats are counted, one
// line per reason and kRefusalLogWindow.
//
// A server that cannot listen (the port is taken) tries again every
// kListenRetrySeconds, and at once when accepting is switched back on, until
// it can; it says so once when it does.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/DispatchQueue.h"
#include "base/QueueCheck.h"
#include "base/WorkItem.h"
#include "media/EncodedFrame.h"
#include "platform/Network.h"
#include "platform/PeerCredentials.h"

namespace tavelo {

class PacketReader;

// Why a frame given to send() was not written.
enum class FrameDrop {
  noConnection,     // no phone is connected
  noConfiguration,  // the connection has had no configuration packet yet: only a keyframe helps
  backlog,          // the phone stopped reading; the connection is closed
};

class StreamServer : public std::enable_shared_from_this<StreamServer> {
 public:
  // A phone that stops reading while the pump still sends (it only pauses on
  // missing acknowledgements for half a second at a time) would make queued
  // writes grow without end. A healthy phone on USB drains each frame within
  // milliseconds and the pump keeps at most two frames unacknowledged, so it
  // has at most a few hundred kilobytes queued (two keyframes of a large
  // stream). 16 MiB is tens of keyframes, or seconds of video at any bitrate
  // we use: only a peer that has stopped reading reaches it. Past it the
  // connection is closed and the phone reconnects and gets a keyframe.
  static constexpr size_t kMaxPendingWriteBytes = 16 * 1024 * 1024;
  // Connections whose owner is being looked up at once. The phone needs one,
  // but it arrives among a flood's: the bound must be far above what the
  // lookup queue holds while it keeps up with one (it answers tens of
  // thousands a second), or the phone is refused with the flood. Past it a
  // flood's connections are refused without a lookup, so that they cannot
  // pile up open sockets (a few hundred stay far from the descriptor limit).
  static constexpr int kMaxPendingPeerChecks = 256;
  static constexpr double kRefusalLogWindow = 10.0;
  // Reasons counted apart at once; past this (a flood from many user ids)
  // the rest share one count.
  static constexpr size_t kMaxRefusalReasons = 32;
  static constexpr double kListenRetrySeconds = 2.0;
  // How long a newcomer may wait aside before it has said anything a phone
  // says; a phone's hello leaves within milliseconds of its connect.
  static constexpr double kCandidateSeconds = 2.0;
  // A connection accepted silent while kMaxPendingPeerChecks silent ones are
  // being looked up is held, unstarted, and looked at again the moment
  // something happens to it (Connection::watchPeerStart) or a place on a
  // line frees, never on a clock: a phone's hello a millisecond after its
  // accept is a millisecond's wait. Once it has spoken it is looked up
  // ahead of the silent ones, as a phone that spoke at accept is (held on
  // while that line is full); once closed it is refused without a lookup
  // and gives its place at once; with room on the silent line (the oldest
  // held first) it is looked up there. Still waiting after kHeldSeconds (the
  // time a newcomer has to say what a phone says), it is refused. Past
  // kMaxHeldConnections a newcomer is refused at once, unless the oldest
  // held one has closed and gives its place.
  static constexpr int kMaxHeldConnections = 256;
  static constexpr double kHeldSeconds = kCandidateSeconds;
  // Newcomers waiting aside at once; past this the oldest gives its place.
  static constexpr size_t kMaxCandidates = 4;
  // The lines that say why a newcomer was closed.
  static constexpr const char* kNotPhoneLine =
      "Tavelo: koneksi baru ditutup: yang dikirim bukan pesan HP";
  static constexpr const char* kSilentLine =
      "Tavelo: koneksi baru ditutup: tidak ada pesan HP dalam 2 detik";
  static constexpr const char* kNotPhoneReason = "koneksi baru bukan HP";
  static constexpr const char* kTooManyWaitingLine =
      "Tavelo: koneksi baru ditutup: terlalu banyak koneksi menunggu";

  // No network activity until start().
  static std::shared_ptr<StreamServer> create(uint16_t port, DispatchQueuePtr queue,
                                              std::shared_ptr<platform::Network> network,
                                              std::shared_ptr<platform::PeerCredentials> peers);
  ~StreamServer();
  StreamServer(const StreamServer&) = delete;
  StreamServer& operator=(const StreamServer&) = delete;

  const uint16_t port;
  const DispatchQueuePtr queue;

  // A connection became ready and took the link (for a candidate: just
  // before its first message reaches onMessage).
  std::function<void()> onConnected;
  // The current connection was dropped (not called for one that a newer
  // connection replaced).
  std::function<void()> onDisconnected;
  // One complete phone message, in arrival order; the payload is valid for the
  // duration of the call. The next message is read only after it returns.
  std::function<void(uint8_t type, std::span<const uint8_t> payload)> onMessage;
  // A frame given to send() was not written, and why.
  std::function<void(FrameDrop reason)> onFrameDropped;

  // Creates the listener and starts it on `queue`. Returns the error's
  // description when the listener cannot be set up; empty on success. A
  // listener that fails later logs "Tavelo: listener gagal " + the error.
  // Either way the server then tries again until it listens (see above).
  // Called once, from any thread but `queue`'s own tasks may call it too.
  std::optional<std::string> start();

  // Callable from any thread: the server is listening now. The device bridge
  // sends no phone here while it is not.
  bool isListening() const;
  // Callable from any thread: why the server is not listening (the error's
  // description); empty while it listens or before start().
  std::string listenError() const;

  // The port actually bound (differs from `port` only when `port` is 0); 0
  // before a successful start().
  uint16_t listeningPort() const;

  // Listens on 127.0.0.1:`port` of `network` as well (the browser's port):
  // its connections are taken exactly like the phone port's. Call once,
  // after start(), from any thread (`queue`'s own tasks may call it too).
  // Returns the error's description when the listener cannot be set up,
  // empty on success; like the phone port, a port that cannot be had is
  // tried again every kListenRetrySeconds and at once on resume, and it
  // says so once when it listens again. listeningPortAlso() then gives the
  // port bound.
  std::optional<std::string> listenAlso(uint16_t port, std::shared_ptr<platform::Network> network);
  uint16_t listeningPortAlso() const { return listeningPortAlso_; }
  // Callable from any thread: the browser's port is listening now (the
  // device bridge opens the page only then), and why not when it is not
  // (empty while it listens or before listenAlso()).
  bool isListeningAlso() const;
  std::string listenErrorAlso() const;
  // The browser's port began or stopped listening; on `queue`. Install
  // before listenAlso().
  std::function<void(bool listening)> onListeningAlsoChanged;

  // Callable from any thread: copies the frame and posts the send step.
  void send(EncodedFrame frame);

  // Callable from any thread: posts the accepting switch. false closes the
  // current connection and refuses new ones until true.
  void setAccepting(bool accepting);

  // Callable from any thread: a phone connection is ready and current.
  bool hasClient() const;

  // Sets the stream size written into configuration packets. Runs
  // synchronously on `queue` (inline when called there) and returns after it,
  // so that a frame posted afterwards sees the new size. Does not by itself
  // cause a configuration packet: the next keyframe's new SPS does.
  void setStreamSize(int64_t width, int64_t height);
  // On `queue` only.
  int64_t width() const {
    TAVELO_CHECK_ON(queue);
    return width_;
  }
  int64_t height() const {
    TAVELO_CHECK_ON(queue);
    return height_;
  }

 private:
  StreamServer(uint16_t port, DispatchQueuePtr queue, std::shared_ptr<platform::Network> network,
               std::shared_ptr<platform::PeerCredentials> peers);
  using ConnectionPtr = std::shared_ptr<platform::Connection>;

  // On `queue`: tries to listen once; the error when it cannot.
  std::optional<std::string> listenNow();
  void listenFailed(const std::string& error);
  void scheduleListenRetry();
  void retryListen();
  // The same for the browser's port.
  std::optional<std::string> listenAlsoNow();
  void listenAlsoFailed(const std::string& error);
  void retryListenAlso();
  void setListeningAlso(bool listening, const std::string& error);
  void accept(const ConnectionPtr& connection);
  // Whether the lookup line for a connection that has spoken (or not) has room.
  bool lineHasRoom(bool spoke) const;
  // Starts the owner lookup on its line; the answer reaches peerChecked.
  void lookUp(const ConnectionPtr& connection, bool spoke);
  void refuseClosed(const ConnectionPtr& connection);
  void refuseLineFull(const ConnectionPtr& connection);
  // Connections held while their line is full (see kMaxHeldConnections).
  void hold(const ConnectionPtr& connection);
  // Looks at held_[index] again; true when it left the hold (looked up or
  // refused), false when it waits on.
  bool settleHeld(size_t index);
  void forgetHeld(size_t index);
  // The held connection's watch ran: it spoke, closed or broke.
  void heldWoke(const ConnectionPtr& connection);
  // A place on a line freed: the held ones that wait for it, oldest first.
  void admitHeld();
  void heldTimedOut(const ConnectionPtr& connection);
  // Pausing: the held ones are closed, the peer told why where it can be.
  void closeHeld();
  void peerChecked(const ConnectionPtr& connection, const std::optional<platform::PeerSocket>& peer,
                   bool spoke);
  void take(const ConnectionPtr& connection);
  // Starts the connection; its state reports reach handleState.
  void startConnection(const ConnectionPtr& connection);
  // The slot's new holder: configuration state reset for it.
  void makeCurrent(const ConnectionPtr& connection);
  // The newcomer waits aside (see above).
  void addCandidate(const ConnectionPtr& connection);
  bool isCandidate(const ConnectionPtr& connection) const;
  // Removes it from the candidates (its deadline cancelled); false if it was none.
  bool forgetCandidate(const ConnectionPtr& connection);
  void candidateTimedOut(const ConnectionPtr& connection);
  // Closes the candidate, with one line for why (counted like refusals).
  void dismissCandidate(const ConnectionPtr& connection, const std::string& key,
                        const std::string& line);
  // The current connection is ready: "Tavelo: HP tersambung", hasClient, onConnected.
  void announce();
  // Hands the message to the owner if `connection` holds the link, after it
  // took the link if it was a candidate. False when the connection was closed.
  bool deliver(const ConnectionPtr& connection, uint8_t type, std::span<const uint8_t> payload);
  // `reason` names the reason in a few words, for counting repeats ("dari
  // uid 65534"); `line` is what is logged the first time.
  void refuse(const ConnectionPtr& connection, const std::string& reason, const std::string& line);
  void refusalWindowEnded(const std::string& reason);
  void handleState(const ConnectionPtr& connection, platform::ConnectionState state);
  void drop(const ConnectionPtr& connection);
  // The connection's read loop: packets cut by a PacketReader of its own.
  void startReading(const ConnectionPtr& connection);
  void readMore(const ConnectionPtr& connection, const std::shared_ptr<PacketReader>& reader);
  void sendStep(const EncodedFrame& frame);
  void acceptingStep(bool accepting);

  const std::shared_ptr<platform::Network> network_;
  const std::shared_ptr<platform::PeerCredentials> peers_;

  // On `queue` only, once start() has run.
  std::shared_ptr<platform::Listener> listener_;
  std::atomic<uint16_t> listeningPort_{0};
  WorkItemPtr listenRetry_;
  bool started_ = false;
  int pendingPeerChecks_ = 0;
  int pendingFirstChecks_ = 0;  // of connections that had spoken
  // The reasons being counted, each with its window and its repeats so far.
  struct RefusalWindow {
    WorkItemPtr end;
    int repeats = 0;
  };
  std::map<std::string, RefusalWindow> refusals_;
  // Whether the current connection has logged a failed write; shared with
  // that connection's write handlers, which may run after it was replaced.
  std::shared_ptr<bool> sendFailureLogged_ = std::make_shared<bool>(false);
  // The browser's port (listenAlso()); on `queue` only.
  std::shared_ptr<platform::Network> networkAlso_;
  std::shared_ptr<platform::Listener> listenerAlso_;
  uint16_t portAlso_ = 0;
  WorkItemPtr listenRetryAlso_;
  std::atomic<uint16_t> listeningPortAlso_{0};

  // On `queue` only. configSent_, lastSPS_, lastPPS_ describe conn_ and are
  // reset whenever a new connection is taken.
  ConnectionPtr conn_;
  struct Candidate {
    ConnectionPtr connection;
    WorkItemPtr deadline;
    bool ready = false;
  };
  std::vector<Candidate> candidates_;  // oldest first
  struct Held {
    ConnectionPtr connection;
    WorkItemPtr deadline;
    bool spoke = false;  // it has spoken, and waits for room on that line
  };
  std::deque<Held> held_;  // oldest first
  bool configSent_ = false;
  std::optional<std::vector<uint8_t>> lastSPS_;
  std::optional<std::vector<uint8_t>> lastPPS_;
  int64_t width_ = 0;
  int64_t height_ = 0;
  bool accepting_ = true;

  // Guards _hasClient alone; held for one read or write, never while calling out.
  mutable std::mutex lock_;
  bool _hasClient = false;
  // Guards _listening and _listenError alone, likewise.
  mutable std::mutex listenLock_;
  bool _listening = false;
  std::string _listenError;
  bool _listeningAlso = false;
  std::string _listenErrorAlso;
};

}  // namespace tavelo
