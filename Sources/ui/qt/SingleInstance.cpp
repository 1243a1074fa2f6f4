#include "ui/qt/SingleInstance.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <cstdlib>

#include "base/Log.h"

namespace tavelo {
namespace {

constexpr qint64 kMaxRequest = 64;
const QByteArray kRequest("reopen\n");
const QByteArray kAnswer("ok\n");

}  // namespace

SingleInstance::SingleInstance(std::string directory)
    : directory_(directory.empty() ? defaultDirectory() : std::move(directory)) {}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();
}

bool SingleInstance::isPrivateDirectory(const std::string& path) {
  struct stat st {};
  if (path.empty() || lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

std::string SingleInstance::defaultDirectory() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime && *runtime && isPrivateDirectory(runtime))
    return runtime;
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  }
  // The home itself must be the user's and closed to other users' writes;
  // below it, each folder is made private (mkdir fails harmlessly when it
  // exists; the check that follows decides).
  struct stat st {};
  if (home.empty() || home[0] != '/' || stat(home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != geteuid() || (st.st_mode & 022) != 0)
    return {};
  std::string path = home;
  for (const char* part : {"/.cache", "/.cache/tavelo"}) {
    path = home + part;
    mkdir(path.c_str(), 0700);
    struct stat p {};
    if (lstat(path.c_str(), &p) != 0 || !S_ISDIR(p.st_mode) || p.st_uid != geteuid()) return {};
  }
  return isPrivateDirectory(path) ? path : std::string();
}

SingleInstance::Role SingleInstance::claim(int timeoutMs) {
  if (directory_.empty() || !isPrivateDirectory(directory_)) {
    NSLog("Tavelo: tidak ada folder pribadi untuk kunci aplikasi; Tavelo tidak dijalankan");
    return Role::noDirectory;
  }
  lock_ = std::make_unique<QLockFile>(QString::fromStdString(directory_ + "/tavelo.lock"));
  // A live holder is never stale, however long it has run; a crashed one
  // (its process gone) is, and its lock is taken over.
  lock_->setStaleLockTime(0);
  if (lock_->tryLock(0)) {
    listen();
    return Role::primary;
  }
  lock_.reset();
  return askRunningInstance(timeoutMs) ? Role::secondary : Role::failed;
}

bool SingleInstance::askRunningInstance(int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  // The running instance may hold the lock a moment before it listens.
  while (!deadline.hasExpired()) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(socketPath()));
    if (socket.waitForConnected(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())))) {
      socket.write(kRequest);
      if (!socket.waitForBytesWritten(static_cast<int>(qMax<qint64>(1, deadline.remainingTime()))))
        return false;
      QByteArray answer;
      while (!answer.contains('\n') && !deadline.hasExpired()) {
        if (!socket.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime()))))
          break;
        answer += socket.read(kMaxRequest);
      }
      return answer == kAnswer;
    }
    QThread::msleep(50);
  }
  return false;
}

void SingleInstance::listen() {
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  const QString path = QString::fromStdString(socketPath());
  // We hold the lock: a socket file left here belongs to a crashed instance.
  QLocalServer::removeServer(path);
  if (!server_->listen(path)) {
    NSLog("Tavelo: gagal membuka saluran pembukaan ulang: " + server_->errorString().toStdString());
    return;
  }
  connect(server_.get(), &QLocalServer::newConnection, this, [this] { accept(); });
}

void SingleInstance::accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // A client that says nothing is dropped after a while.
    QTimer::singleShot(2000, socket, [socket] { socket->abort(); });
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
      *buffer += socket->read(kMaxRequest + 1 - buffer->size());
      if (buffer->contains('\n')) {
        const bool reopen = *buffer == kRequest;
        if (reopen) socket->write(kAnswer);
        socket->disconnectFromServer();
        if (reopen && onReopen) onReopen();
      } else if (buffer->size() > kMaxRequest) {
        socket->abort();
      }
    });
  }
}

}  // namespace tavelo
