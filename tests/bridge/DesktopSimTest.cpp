// The simulated application and permissions keep the platform's rules that
// the controller relies on: termination is announced once, a closed last
// window ends the program only when the delegate says so, and a prompt grants
// a permission only when the user accepts it. The X11 permissions are granted.
#include <gtest/gtest.h>

#include "platform/linux/PermissionsX11.h"
#include "platform/sim/SimApplication.h"
#include "platform/sim/SimPermissions.h"

namespace tavelo {
namespace {

struct RecordingDelegate : platform::ApplicationDelegate {
  void applicationDidFinishLaunching() override { ++launched; }
  bool applicationShouldHandleReopen(bool hasVisibleWindows) override {
    reopenedWithWindows.push_back(hasVisibleWindows);
    return true;
  }
  bool applicationShouldTerminateAfterLastWindowClosed() override { return quitOnLastWindow; }
  void applicationWillTerminate() override { ++willTerminate; }
  int launched = 0;
  int willTerminate = 0;
  bool quitOnLastWindow = false;
  std::vector<bool> reopenedWithWindows;
};

TEST(DesktopSim, ApplicationAsksItsDelegateLikeThePlatform) {
  platform::sim::SimApplication app;
  EXPECT_FALSE(app.simulateReopen(false)) << "no delegate, nothing handled";

  auto delegate = std::make_shared<RecordingDelegate>();
  app.setDelegate(delegate);
  app.simulateLaunch();
  EXPECT_EQ(delegate->launched, 1);
  EXPECT_TRUE(app.simulateReopen(false));
  EXPECT_EQ(delegate->reopenedWithWindows, std::vector<bool>{false});

  app.simulateLastWindowClosed();
  EXPECT_FALSE(app.terminated());
  delegate->quitOnLastWindow = true;
  app.simulateLastWindowClosed();
  EXPECT_TRUE(app.terminated());
  app.terminate();
  EXPECT_EQ(delegate->willTerminate, 1) << "termination is announced once";
  EXPECT_EQ(app.terminateRequests(), 2);

  // The delegate is held weakly.
  std::weak_ptr<RecordingDelegate> weak = delegate;
  delegate.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_FALSE(app.simulateReopen(true));
}

TEST(DesktopSim, PermissionsArePromptedAndGrantedOnlyWhenAccepted) {
  platform::sim::SimPermissions permissions;
  EXPECT_FALSE(permissions.preflightScreenCaptureAccess());
  EXPECT_FALSE(permissions.requestScreenCaptureAccess());
  EXPECT_FALSE(permissions.promptAccessibilityTrust());
  EXPECT_FALSE(permissions.isAccessibilityTrusted());
  permissions.setGrantOnRequest(true);
  EXPECT_TRUE(permissions.requestScreenCaptureAccess());
  EXPECT_TRUE(permissions.preflightScreenCaptureAccess());
  EXPECT_TRUE(permissions.promptAccessibilityTrust());
  EXPECT_TRUE(permissions.isAccessibilityTrusted());
  EXPECT_EQ(permissions.screenRequests(), 2);
  EXPECT_EQ(permissions.accessibilityPrompts(), 2);
  EXPECT_EQ(permissions.screenPreflights(), 2);
  EXPECT_EQ(permissions.accessibilityChecks(), 2);
  permissions.setScreenCapture(false);
  EXPECT_FALSE(permissions.preflightScreenCaptureAccess()) << "queries are never cached";

  // Without an X server to ask, neither is there (the real checks run in
  // PermissionsX11Test on real servers).
  platform::linux::X11Permissions x11(":9999");
  EXPECT_FALSE(x11.preflightScreenCaptureAccess());
  EXPECT_FALSE(x11.isAccessibilityTrusted());
  EXPECT_FALSE(x11.texts().settingsPages);
}

}  // namespace
}  // namespace tavelo
