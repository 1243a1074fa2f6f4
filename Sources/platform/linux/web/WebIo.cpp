#include "platform/linux/web/WebIo.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

namespace tavelo::platform::linux::web {
namespace {

thread_local bool isWebThread = false;

}  // namespace

bool WebIo::onAnyWebThread() { return isWebThread; }

void checkOnWebThread(const char* function, const char* file, int line) {
  if (isWebThread) return;
  std::fprintf(stderr, "%s:%d: %s must run on the private thread \"tavelo.web\"\n", file, line,
               function);
  std::fflush(stderr);
  std::abort();
}

std::shared_ptr<WebIo> WebIo::create() { return std::shared_ptr<WebIo>(new WebIo()); }

WebIo::WebIo() : state_(std::make_shared<State>()) {
  thread_ = std::thread([state = state_] {
    pthread_setname_np(pthread_self(), "tavelo.web");
    isWebThread = true;
    state->context.run();
  });
}

WebIo::~WebIo() {
  state_->guard.reset();
  state_->context.stop();
  if (isCurrent()) {
    // The context is on this very stack: the thread's own reference keeps
    // it until run() has returned.
    thread_.detach();
    return;
  }
  thread_.join();
}

}  // namespace tavelo::platform::linux::web
