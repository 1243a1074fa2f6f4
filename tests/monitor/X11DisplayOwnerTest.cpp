// Owning an X display and clearing a killed Tavelo's held buttons, on a real
// X server (headless Xorg, dummy driver).
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "platform/linux/X11DisplayOwner.h"
#include "platform/linux/X11HeldButtons.h"
#include "support/HeadlessXorg.h"

namespace tavelo {
namespace {

using platform::linux::X11DisplayOwner;
using tavelo::testing::HeadlessXorg;
using Outcome = X11DisplayOwner::Outcome;

// Ownership belongs to a connection and not to a process: both owners live in this one test
// process, and the second is still refused. That is also why the pid and uid it reports are the
// test's own.
TEST(X11DisplayOwner, OneOwnerAtATimeAndTheDisplayIsFreeOnceItsConnectionEnds) {
  HeadlessXorg xorg;
  TAVELO_REQUIRE_XORG(xorg);
  // Held by pointer so that its connection can be closed in the middle of the test.
  auto first = std::make_unique<X11DisplayOwner>(xorg.display());
  ASSERT_EQ(first->outcome(), Outcome::owned);

  X11DisplayOwner second(xorg.display());
  EXPECT_EQ(second.outcome(), Outcome::heldByAnother);
  EXPECT_EQ(second.ownerPid(), ::getpid());
  EXPECT_EQ(second.ownerUid(), ::getuid());
  EXPECT_EQ(second.refusalLine().find("Tavelo: Tavelo lain ("), 0u) << second.refusalLine();
  EXPECT_NE(second.refusalLine().find(", proses " + std::to_string(::getpid()) +
                                      ") sudah berjalan di layar " + xorg.display() +
                                      "; Tavelo ini tidak dijalankan."),
            std::string::npos)
      << second.refusalLine();

  // The owner's connection closing (the process ending, however) frees it.
  first.reset();
  EXPECT_EQ(X11DisplayOwner(xorg.display()).outcome(), Outcome::owned);
}

// With no server to ask, the outcome is unreachable and not held by another, and releasing buttons
// returns an empty list.
TEST(X11DisplayOwner, NoServerNoClaim) {
  EXPECT_EQ(X11DisplayOwner(":9999").outcome(), Outcome::unreachable);
  EXPECT_TRUE(platform::linux::releaseHeldButtons(":9999").empty());
}

uint16_t buttonsDown(xcb_connection_t* c, xcb_window_t root) {
  auto* r = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr);
  // The bits 0x1f00 are buttons 1 to 5 in the core protocol's pointer state; modifier keys lie
  // below them. Without a reply the result is 0xffff, which equals none of the expected masks, so
  // a failed query cannot pass for no buttons held.
  uint16_t mask = r ? r->mask & 0x1f00 : 0xffff;
  std::free(r);
  return mask;
}

TEST(X11HeldButtons, ButtonsLeftPressedByAGoneClientAreReleased) {
  HeadlessXorg xorg;
  TAVELO_REQUIRE_XORG(xorg);
  // Stays connected throughout, so the buttons are read by a client other than the one that
  // pressed them.
  xcb_connection_t* watcher = xcb_connect(xorg.display().c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(watcher), 0);
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(watcher)).data->root;
  EXPECT_TRUE(platform::linux::releaseHeldButtons(xorg.display()).empty()) << "nothing held";

  {
    // A client that presses the left and right buttons and goes away.
    xcb_connection_t* c = xcb_connect(xorg.display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    for (uint8_t button : {1, 3})
      xcb_test_fake_input(c, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    // Waits for a reply, which shows that the server has handled the presses queued before it.
    // Disconnecting straight away could drop requests still in the buffer.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
  }
  // Makes sure that the presses outlived their client; otherwise the release below would have
  // nothing to do.
  ASSERT_EQ(buttonsDown(watcher, root), XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_3);
  EXPECT_EQ(platform::linux::releaseHeldButtons(xorg.display()), (std::vector<int>{1, 3}));
  EXPECT_EQ(buttonsDown(watcher, root), 0);
  xcb_disconnect(watcher);
}

}  // namespace
}  // namespace tavelo
