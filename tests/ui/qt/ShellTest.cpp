/*
 * Covers the application shell: launching and terminating through a delegate, signals handed to
 * the event loop, and the guard that lets one instance run per user by means of a lock file and a
 * socket. Much of this work happens only when the Qt loop runs, so the tests first trigger
 * something, may check that nothing has happened yet, and then spin the loop. A second launch is
 * played by a thread, because its claim waits for an answer that the first instance gives from the
 * main thread's loop.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QHostInfo>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QWidget>
#include <atomic>
#include <csignal>
#include <fstream>
#include <thread>

#include "support/SkipOutsideCI.h"
#include "ui/qt/QtApplication.h"
#include "ui/qt/QtTestApp.h"
#include "ui/qt/QuitOnSignals.h"
#include "ui/qt/SingleInstance.h"

namespace tavelo {
namespace {

using testing::spinFor;
using testing::spinUntil;

// Keeps the callbacks in the order they came, so a test can compare the whole sequence and catch a
// repeated call. The question about the last window is answered from the flag and not recorded.
struct RecordingDelegate : platform::ApplicationDelegate {
  std::vector<std::string> calls;
  std::function<void()> onLaunch;
  bool lastVisible = false;
  bool terminateAfterLastWindow = false;
  void applicationDidFinishLaunching() override {
    calls.push_back("launch");
    if (onLaunch) onLaunch();
  }
  bool applicationShouldHandleReopen(bool hasVisibleWindows) override {
    calls.push_back("reopen");
    lastVisible = hasVisibleWindows;
    return true;
  }
  bool applicationShouldTerminateAfterLastWindowClosed() override {
    return terminateAfterLastWindow;
  }
  void applicationWillTerminate() override { calls.push_back("willTerminate"); }
};

TEST(QtApplication, LaunchesOnceInTheLoopAndTerminateTellsTheDelegateOnceThenEndsTheLoop) {
  auto delegate = std::make_shared<RecordingDelegate>();
  QtApplication app;
  app.setDelegate(delegate);
  EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
  // Runs inside exec(), so terminating here is what lets exec() return; without it the test would
  // hang.
  delegate->onLaunch = [&] {
    app.terminate();
    app.terminate();  // later calls do nothing
  };
  // Two launches before the loop starts must still give a single "launch" entry below.
  app.launch();
  app.launch();
  EXPECT_TRUE(delegate->calls.empty()) << "launching waits for the loop";
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"launch", "willTerminate"}));
  EXPECT_TRUE(app.terminated());
  EXPECT_FALSE(app.reopen()) << "no reopen after termination";
}

TEST(QtApplication, ALoopEndedElsewhereStillRunsTheTerminationStep) {
  auto delegate = std::make_shared<RecordingDelegate>();
  QtApplication app;
  app.setDelegate(delegate);
  // Quits Qt directly, going round app.terminate(), yet the delegate must still hear willTerminate
  // exactly once.
  delegate->onLaunch = [] { QCoreApplication::quit(); };
  app.launch();
  QApplication::exec();
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"launch", "willTerminate"}));
}

TEST(QtApplication, ReopenAsksTheDelegateWithTheWindowsVisibilityAndHideHidesThem) {
  auto delegate = std::make_shared<RecordingDelegate>();
  QtApplication app;
  EXPECT_FALSE(app.reopen()) << "no delegate: not handled";
  app.setDelegate(delegate);
  // Exists but is not shown yet, so the first handled reopen must report no visible window.
  QWidget window;
  EXPECT_TRUE(app.reopen());
  EXPECT_FALSE(delegate->lastVisible);
  window.show();
  EXPECT_TRUE(app.reopen());
  EXPECT_TRUE(delegate->lastVisible);
  app.hide();
  EXPECT_FALSE(window.isVisible());
  delegate->terminateAfterLastWindow = true;
  // The delegate is set again so that its changed answer reaches Qt's quit-on-last-window setting.
  app.setDelegate(delegate);
  EXPECT_TRUE(QApplication::quitOnLastWindowClosed());
  // This setting is static and outlives the test; left on, closing a window in a later test could
  // end its loop.
  QApplication::setQuitOnLastWindowClosed(false);
}

TEST(QuitOnSignals, SigintAndSigtermArriveOnTheLoopAndOldHandlersComeBack) {
  struct sigaction before {};
  // With a null new action, sigaction only reads the current handler, to be compared once the
  // guard is gone.
  sigaction(SIGTERM, nullptr, &before);
  {
    std::vector<int> got;
    QuitOnSignals quit([&](int signal) { got.push_back(signal); });
    ASSERT_TRUE(quit.ok());
    // raise() returns after the handler has run in this thread, so an empty list afterwards shows
    // that the callback was deferred.
    raise(SIGTERM);
    raise(SIGINT);
    EXPECT_TRUE(got.empty()) << "the callback runs on the loop, not in the handler";
    ASSERT_TRUE(spinUntil([&] { return got.size() == 2; }));
    EXPECT_EQ(got, (std::vector<int>{SIGTERM, SIGINT}));
  }
  struct sigaction after {};
  sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

struct SingleInstanceTest : ::testing::Test {
  QTemporaryDir dir;
  std::string path() const { return dir.path().toStdString(); }
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // Sets the mode outright, since the guard accepts only a directory closed to group and others.
    chmod(path().c_str(), 0700);
  }
};

TEST_F(SingleInstanceTest, OnlyAPrivateDirectoryOfTheUserIsUsed) {
  const std::string open = path() + "/open", link = path() + "/link", file = path() + "/file";
  mkdir(open.c_str(), 0755);
  // mkdir's mode is cut by the umask: under 077, 0755 would become 0700 and the directory would
  // count as private. chmod is not affected.
  chmod(open.c_str(), 0755);
  // The link leads to the private directory itself, so a check that followed links would wrongly
  // accept it.
  ASSERT_EQ(symlink(path().c_str(), link.c_str()), 0);
  std::ofstream(file) << "x";
  const std::pair<std::string, bool> cases[] = {
      {path(), true}, {open, false}, {link, false}, {file, false}, {path() + "/none", false},
      {"", false}};
  for (const auto& [p, expected] : cases) {
    SCOPED_TRACE(p);
    EXPECT_EQ(SingleInstance::isPrivateDirectory(p), expected);
  }
  // An unsafe directory: no guard, so the launch does not start at all (a
  // second primary would run beside the first).
  SingleInstance alone(open);
  EXPECT_EQ(alone.claim(), SingleInstance::Role::noDirectory);
  EXPECT_FALSE(alone.listening());
  EXPECT_FALSE(QFile::exists(QString::fromStdString(open + "/tavelo.sock")));
}

TEST_F(SingleInstanceTest, ASecondLaunchAsksTheFirstToReopenAndIsSecondary) {
  SingleInstance first(path());
  int reopens = 0;
  // Called from the loop that this thread spins, so a plain int will do; role is written by the
  // other thread and must be atomic.
  first.onReopen = [&] { ++reopens; };
  ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
  ASSERT_TRUE(first.listening());
  struct stat st {};
  ASSERT_EQ(stat(first.socketPath().c_str(), &st), 0);
  // The mask keeps the group and other bits: 0700 gives 0, while 0755 would give 055.
  EXPECT_EQ(st.st_mode & 077, 0u) << "only the user may connect";

  // The second round shows that the first instance goes on serving after it has answered once.
  for (int launch = 1; launch <= 2; ++launch) {
    SCOPED_TRACE(launch);
    // No role has the value -1, so anything from 0 up means that claim() has returned.
    std::atomic<int> role{-1};
    std::thread second([&] {
      SingleInstance other(path());
      role = static_cast<int>(other.claim(2000));
    });
    // The first instance answers from its loop while the second waits.
    EXPECT_TRUE(spinUntil([&] { return role.load() >= 0; }));
    second.join();
    EXPECT_EQ(role.load(), static_cast<int>(SingleInstance::Role::secondary));
    EXPECT_TRUE(spinUntil([&] { return reopens == launch; }));
  }
}

// With the fallback folder under /tmp owned by someone else, both launches must still settle on
// one common folder, or each would become primary in its own.
TEST(SingleInstanceDefault, AFolderAnotherUserCreatedFirstNeverMakesTwoPrimaries) {
  if (geteuid() != 0)
    TAVELO_SKIP_OUTSIDE_CI() << "needs root for a private /tmp and another user's folder";
  // This style starts the test binary afresh for the child instead of going on from a bare fork,
  // which matters as the child starts a thread and spins the loop.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The new mounts and environment stay in the child process. Each step that can fail has its own
  // exit code, so the reported number names the step: 3 is the foreign folder, 8 a second launch
  // that did not become secondary.
  EXPECT_EXIT(
      {
        // A private /tmp in which another user has made the folder a launch
        // without XDG_RUNTIME_DIR used to fall back to.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0)
          _exit(2);
        const std::string taken = "/tmp/tavelo-" + std::to_string(geteuid());
        if (mkdir(taken.c_str(), 0700) != 0 || chown(taken.c_str(), 65534, 65534) != 0) _exit(3);
        if (mkdir("/tmp/home", 0700) != 0) _exit(4);
        setenv("HOME", "/tmp/home", 1);
        unsetenv("XDG_RUNTIME_DIR");
        SingleInstance first;
        if (first.claim() != SingleInstance::Role::primary) _exit(6);
        std::atomic<int> role{-1};
        std::thread second([&] {
          // Gets no path either, so it has to arrive at the first one's folder by itself.
          SingleInstance other;
          role = static_cast<int>(other.claim(2000));
        });
        if (!spinUntil([&] { return role.load() >= 0; })) _exit(7);
        second.join();
        if (role.load() != static_cast<int>(SingleInstance::Role::secondary)) _exit(8);
        // The guard's folder is the user's own, under the home.
        _exit(first.directory().rfind("/tmp/home/", 0) == 0 ? 0 : 9);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(SingleInstanceTest, AHolderThatDoesNotAnswerMakesTheLaunchFailWithoutTakingOver) {
  // The holder is this live process, so the lock is not stale, but no one listens on the socket.
  // The claim must give up after its 300 ms and not become primary.
  QLockFile held(QString::fromStdString(path() + "/tavelo.lock"));
  ASSERT_TRUE(held.tryLock(0));
  SingleInstance late(path());
  EXPECT_EQ(late.claim(300), SingleInstance::Role::failed);
  EXPECT_FALSE(late.listening());
}

TEST_F(SingleInstanceTest, ALockLeftByACrashedInstanceIsTakenOver) {
  {
    // QLockFile checks whether the pid is alive only if the host name is the local one, hence the
    // real name here. The pid fits a 32-bit int but lies above Linux's limit of 4194304.
    std::ofstream lock(path() + "/tavelo.lock");
    // The lock file's format: pid, application name, host name. No process
    // has this pid.
    lock << "2147483600\ntavelo\n" << QHostInfo::localHostName().toStdString() << "\n";
  }
  // An ordinary file in the socket's place would make a bind to that path fail, so listening()
  // also proves that the leftover was cleared.
  std::ofstream(path() + "/tavelo.sock") << "stale";
  SingleInstance next(path());
  EXPECT_EQ(next.claim(300), SingleInstance::Role::primary);
  EXPECT_TRUE(next.listening());
}

TEST_F(SingleInstanceTest, AnythingButTheReopenRequestIsRefused) {
  SingleInstance first(path());
  int reopens = 0;
  first.onReopen = [&] { ++reopens; };
  ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
  // In turn: a wrong word, 100 bytes with no newline, the right request twice in one message, and
  // the right word without its newline. Only a single complete line may count.
  const QByteArray requests[] = {"hello\n", QByteArray(100, 'x'), "reopen\nreopen\n", "reopen"};
  for (const QByteArray& request : requests) {
    SCOPED_TRACE(request.toStdString());
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(first.socketPath()));
    ASSERT_TRUE(socket.waitForConnected(1000));
    socket.write(request);
    socket.flush();
    // Closed by the server (junk) or by its idle limit (no newline).
    EXPECT_TRUE(spinUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }, 4000));
    // The server closes without sending a byte back, so a refused client learns nothing from the
    // reply.
    EXPECT_EQ(socket.readAll(), QByteArray());
  }
  // Checked after all the requests, so a reopen caused late by an earlier one is caught too.
  EXPECT_EQ(reopens, 0);
}

}  // namespace
}  // namespace tavelo
