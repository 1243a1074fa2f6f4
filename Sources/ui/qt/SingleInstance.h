#pragma once
// One running Tavelo per user. The first launch holds a lock file and
// listens on a local socket; a later launch finds the lock taken, asks the
// running one over the socket to show its window (the reopen answer), and
// then ends without starting anything of its own.
//
// Both files live in a directory that only the user can enter and that no
// other user can have made first: $XDG_RUNTIME_DIR when it is the user's own
// and closed to others, else ~/.cache/tavelo, each folder on the way made
// with mode 0700 and refused when it is a link, belongs to someone else or is
// open to others. (A shared folder such as /tmp is never used: another user
// could make the folder first and so disable the guard.) Without such a
// directory there is no guard, and the launch does not start (noDirectory):
// a second primary must never run beside the first.
//
// The socket accepts one request only, "reopen\n", answered with "ok\n";
// anything else, or more than a short line, closes the connection.
//
// GUI (main) thread only; the primary answers from the event loop.

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <functional>
#include <memory>
#include <string>

namespace tavelo {

class SingleInstance final : public QObject {
 public:
  enum class Role {
    primary,      // this process is the running instance
    secondary,    // another instance runs and has been asked to show its window
    failed,       // another instance holds the lock but did not answer
    noDirectory,  // no private directory for the lock: not started
  };

  // `directory` empty: the default directory above.
  explicit SingleInstance(std::string directory = {});
  ~SingleInstance() override;

  // The user's private directory for the lock and the socket, created when
  // needed; empty when no safe one exists.
  static std::string defaultDirectory();
  // True when `path` is a directory (not a link) of this user, closed to
  // group and others.
  static bool isPrivateDirectory(const std::string& path);

  // Decides this process's role; a secondary asks the running instance and
  // waits at most `timeoutMs` for its answer.
  Role claim(int timeoutMs = 3000);

  // Primary: called on the main thread for every reopen request.
  std::function<void()> onReopen;

  // Primary: whether the reopen channel is listening.
  bool listening() const { return server_ && server_->isListening(); }
  const std::string& directory() const { return directory_; }
  std::string socketPath() const { return directory_ + "/tavelo.sock"; }

 private:
  bool askRunningInstance(int timeoutMs);
  void listen();
  void accept();

  std::string directory_;
  std::unique_ptr<QLockFile> lock_;
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace tavelo
