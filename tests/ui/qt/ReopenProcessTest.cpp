// Two real `tavelo` processes of the same user: the second launch makes the
// first show its window again and ends with 0, starting nothing of its own.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstring>
#include <string>

#include "e2e/harness/ChildProcess.h"
#include "e2e/harness/TaveloApp.h"
#include "support/HeadlessXorg.h"

namespace tavelo {
namespace {

using testing::ChildProcess;
using testing::pollUntil;

// The top-level windows of a display, seen by an X client of the test's own.
class XWindows {
 public:
  explicit XWindows(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {}
  ~XWindows() { xcb_disconnect(c_); }
  bool ok() const { return !xcb_connection_has_error(c_); }

  // The viewable top-level window titled `title`, or 0.
  xcb_window_t viewable(const std::string& title) {
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root), nullptr);
    if (!tree) return 0;
    xcb_window_t found = 0;
    xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
      auto* attrs =
          xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, children[i]), nullptr);
      const bool mapped = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
      free(attrs);
      if (mapped && name(children[i]) == title) found = children[i];
    }
    free(tree);
    return found;
  }

  // Asks the window to close, as a window manager's close button does.
  void requestClose(xcb_window_t window) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(c_);
  }

 private:
  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, strlen(name), name), nullptr);
    xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    free(reply);
    return a;
  }
  std::string name(xcb_window_t w) {
    auto* reply = xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
        nullptr);
    std::string out;
    if (reply) {
      out.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                 xcb_get_property_value_length(reply));
      free(reply);
    }
    return out;
  }
  xcb_connection_t* c_;
};

TEST(Reopen, SecondLaunchShowsTheRunningWindowAndExitsZero) {
  testing::HeadlessXorg xorg;
  TAVELO_REQUIRE_XORG(xorg);
  testing::TaveloApp first({.display = xorg.display(), .cpus = {}, .devices = {}});
  ASSERT_EQ(first.start(), "");
  ASSERT_TRUE(first.waitListening(true, 20)) << first.tail();
  XWindows x(xorg.display());
  ASSERT_TRUE(x.ok());
  xcb_window_t window = 0;
  ASSERT_TRUE(pollUntil([&] { return (window = x.viewable("Tavelo")) != 0; }, 10)) << first.tail();

  // Closing only hides the window; the program keeps running.
  x.requestClose(window);
  ASSERT_TRUE(pollUntil([&] { return x.viewable("Tavelo") == 0; }, 10));
  EXPECT_TRUE(first.running());

  ChildProcess::Options o;
  o.env = {{"HOME", first.home()},
           {"DISPLAY", xorg.display()},
           {"ANDROID_HOME", first.home() + "/sdk"},
           {"QT_QPA_PLATFORM", "xcb"},
           {"XDG_CONFIG_HOME", first.home() + "/.config"},
           {"XDG_RUNTIME_DIR", first.home()}};
  o.outputFile = first.home() + "/second.out";
  const size_t logBefore = first.logMessages().size();
  ChildProcess second({testing::taveloBinary()}, o);
  ASSERT_TRUE(second.started()) << second.error();
  EXPECT_EQ(second.waitExit(15), 0);
  EXPECT_TRUE(pollUntil([&] { return x.viewable("Tavelo") != 0; }, 10))
      << "the running instance shows its window again";
  EXPECT_TRUE(first.running());
  // Nothing of a second system started: no server of its own (it would have
  // failed on the taken port) and no bridge polling adb with a second process.
  auto messages = first.logMessages();
  for (size_t i = logBefore; i < messages.size(); ++i)
    EXPECT_EQ(messages[i].rfind("Tavelo: server gagal", 0), std::string::npos) << messages[i];
  EXPECT_EQ(first.quit(), 0);
}

}  // namespace
}  // namespace tavelo
