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

namespace tavelo::platform::linux::web {

class WebIo {
 public:
  static std::shared_ptr<WebIo> create();
  ~WebIo();
  WebIo(const WebIo&) = delete;
  WebIo& operator=(const WebIo&) = delete;

  boost::asio::io_context& context() { return state_->context; }
  // True on the thread that runs the context.
  bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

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
