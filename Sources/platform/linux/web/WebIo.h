#pragma once
// The private thread of the browser port: one Boost.Asio io_context run by a
// thread of its own ("tavelo.web"). Every Beast socket of the port lives on
// it. Boost.Asio inside: include only from files under platform/linux/web/.
//
// Ownership: held by the network, its listeners and its connections (all on
// the owner's queue). The last holder's release stops the thread and
// destroys the context with everything still waiting on it; a release on
// the thread itself (which never happens by design) leaves the context to
// the thread instead of joining itself.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <thread>

// Confinement check for methods of the private thread's side (see
// base/QueueCheck.h): a call from any other thread names the method and
// aborts, in debug and test builds.
#if !defined(NDEBUG) || defined(TAVELO_QUEUE_CHECKS)
#define TAVELO_CHECK_ON_WEB_THREAD() \
  ::tavelo::platform::linux::web::checkOnWebThread(__func__, __FILE__, __LINE__)
#else
#define TAVELO_CHECK_ON_WEB_THREAD() ((void)0)
#endif

namespace tavelo::platform::linux::web {

// Aborts unless the calling thread runs a WebIo's context.
void checkOnWebThread(const char* function, const char* file, int line);

class WebIo {
 public:
  static std::shared_ptr<WebIo> create();
  ~WebIo();
  WebIo(const WebIo&) = delete;
  WebIo& operator=(const WebIo&) = delete;

  boost::asio::io_context& context() { return state_->context; }
  // True on the thread that runs the context.
  bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }
  // True on the thread of any WebIo.
  static bool onAnyWebThread();

 private:
  struct State {
    boost::asio::io_context context{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{
        boost::asio::make_work_guard(context)};
  };
  WebIo();
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace tavelo::platform::linux::web
