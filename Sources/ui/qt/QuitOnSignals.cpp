/*
 * Carries SIGINT and SIGTERM from the signal handler through a pipe to a callback on the event
 * loop. The pipe and its notifier are ready before the handlers are installed, and the destructor
 * takes them down in the opposite order.
 */
#include "ui/qt/QuitOnSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace tavelo {
namespace {

std::atomic<int> writeEnd{-1};

void handler(int signal) {
  // write() may change errno, which the interrupted code could be about to read.
  const int saved = errno;
  const int fd = writeEnd.load();
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(signal);
    // A full pipe already holds a pending quit: losing this byte is fine.
    [[maybe_unused]] ssize_t n = write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

QuitOnSignals::QuitOnSignals(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
  if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
    fds_[0] = fds_[1] = -1;
    return;
  }
  writeEnd.store(fds_[1]);
  notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
    unsigned char bytes[16];
    ssize_t n = read(fds_[0], bytes, sizeof bytes);
    for (ssize_t i = 0; i < n; ++i)
      if (onSignal_) onSignal_(bytes[i]);
  });
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &oldInt_);
  sigaction(SIGTERM, &action, &oldTerm_);
}

QuitOnSignals::~QuitOnSignals() {
  // Without a notifier no handler was installed. Otherwise the old handlers return first, so later
  // signals no longer reach the pipe being closed.
  if (!notifier_) return;
  sigaction(SIGINT, &oldInt_, nullptr);
  sigaction(SIGTERM, &oldTerm_, nullptr);
  writeEnd.store(-1);
  notifier_.reset();
  close(fds_[0]);
  close(fds_[1]);
}

}  // namespace tavelo
