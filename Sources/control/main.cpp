// The entry point. One Tavelo per user: a second launch asks the running one
// to show its window and ends with 0. One Tavelo per display: a second one of
// another account says so and ends with 1. Otherwise: the main queue on Qt's event
// loop, the controller on the Linux platform as the application's delegate,
// the Qt shell (tray, window, menus), and SIGINT/SIGTERM quitting through the
// same termination step as the menus (the virtual monitor is released first).
#include <unistd.h>

#include <QApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/Log.h"
#include "control/CommandLine.h"
#include "control/RunTavelo.h"
#include "platform/desktop/SessionFacts.h"
#include "platform/linux/PosixProcesses.h"
#include "platform/linux/SessionDesktop.h"
#include "ui/qt/AppShell.h"
#include "ui/qt/Icons.h"
#include "ui/qt/QSettingsStore.h"
#include "ui/qt/QtApplication.h"
#include "ui/qt/QtMainQueue.h"
#include "ui/qt/QuitOnSignals.h"
#include "ui/qt/SingleInstance.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// Process-lifetime caches of system libraries, not leaks of ours: libdbus keeps
// a buffer once Qt has asked the session bus whether a tray exists, and
// fontconfig keeps its pattern cache.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}
#endif

using namespace tavelo;

namespace {

// Whether Qt's Wayland platform (Debian's qt6-wayland) is installed.
bool qtHasWaylandPlugin() {
  QStringList dirs{QLibraryInfo::path(QLibraryInfo::PluginsPath)};
  if (const char* extra = std::getenv("QT_PLUGIN_PATH"))
    dirs += QString::fromLocal8Bit(extra).split(QLatin1Char(':'), Qt::SkipEmptyParts);
  for (const QString& dir : dirs)
    if (QFileInfo::exists(dir + QStringLiteral("/platforms/libqwayland-generic.so"))) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Before the toolkit: --help must not need a desktop, and without one Qt
  // would abort with a core dump.
  const CommandLine line = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  switch (line.action) {
    case CommandLine::Action::help:
      std::fputs(usageText().c_str(), stdout);
      return 0;
    case CommandLine::Action::version:
      std::printf("tavelo %s\n", TAVELO_VERSION);
      return 0;
    case CommandLine::Action::unknown:
      std::fprintf(stderr, "tavelo: pilihan tidak dikenal: %s\n\n%s", line.offending.c_str(),
                   usageText().c_str());
      return 2;
    case CommandLine::Action::run:
      break;
  }
  const char* display = std::getenv("DISPLAY");
  const char* waylandDisplay = std::getenv("WAYLAND_DISPLAY");
  // The one look at the session's desktop: the toolkit's platform and the
  // backend are both chosen from it.
  const platform::SessionFacts session = platform::probeSession(display, waylandDisplay);
  const auto desktop =
      platform::linux::findSessionDesktop(session.waylandAnswers, session.x11Reachable);
  if (desktop == platform::linux::SessionDesktop::none) {
    std::fprintf(stderr, "%s\n",
                 platform::linux::noDesktopMessage(display, waylandDisplay).c_str());
    return 1;
  }
  // The platform is chosen here, where its failure can still be said in one
  // line, rather than by the toolkit, which would abort.
  if (const char* asked = std::getenv("QT_QPA_PLATFORM"); asked == nullptr || *asked == '\0') {
    const std::string platformName =
        platform::linux::qtPlatformFor(desktop, qtHasWaylandPlugin(), session.x11Reachable);
    if (platformName.empty()) {
      std::fprintf(stderr, "%s\n", platform::linux::missingWaylandPluginMessage().c_str());
      return 1;
    }
    setenv("QT_QPA_PLATFORM", platformName.c_str(), 1);
  }

  QApplication qt(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tavelo"));
  // The desktop finds the entry and its icon under this name.
  QGuiApplication::setDesktopFileName(QStringLiteral("tavelo"));
  QApplication::setOrganizationName(QStringLiteral("Tavelo"));
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(appIcon());
  NSLog("Tavelo: jendela di " + QGuiApplication::platformName().toStdString());

  SingleInstance instance;
  switch (instance.claim()) {
    case SingleInstance::Role::secondary:
      return 0;
    case SingleInstance::Role::failed:
      std::fprintf(stderr, "Tavelo sudah berjalan tetapi tidak menjawab.\n");
      return 1;
    case SingleInstance::Role::noDirectory:
      std::fprintf(stderr,
                   "Tavelo: tidak ada folder pribadi untuk kunci aplikasi (XDG_RUNTIME_DIR atau "
                   "folder rumah); Tavelo tidak dijalankan.\n");
      return 1;
    case SingleInstance::Role::primary:
      break;
  }

  // Another account's Tavelo (or root's) on this display or in this session
  // is alive: its monitor is no leftover of ours to clear.
  std::string refusal;
  auto desktopOwner = platform::claimDesktop({}, refusal);
  if (!desktopOwner) {
    std::fprintf(stderr, "%s\n", refusal.c_str());
    NSLog(refusal);
    flushLog();
    return 1;
  }

  auto application = std::make_shared<QtApplication>();
  std::string notice;
  auto controller = makeTavelo({.mainQueue = QtMainQueue::create("main"),
                                .settings = std::make_unique<QSettingsStore>(),
                                .application = application,
                                .session = session,
                                .desktopNotice = &notice});
  AppShell shell({.state = controller->state(),
                  .statusItem = controller->statusItem(),
                  .mainMenu = [&]() -> const MainMenuModel& { return controller->mainMenu(); },
                  .performAction = [&](const MenuItem& item) { controller->perform(item); },
                  .application = *application,
                  .notice = notice});
  controller->onShowWindow = [&shell] { shell.showWindow(); };
  // On a desktop Tavelo cannot serve, say so at once rather than wait for a
  // phone that could never get a picture.
  if (!notice.empty()) shell.showWindow();
  instance.onReopen = [&application] { application->reopen(); };
  QuitOnSignals quitOnSignals([&application](int) { application->terminate(); });

  application->launch();
  const int rc = QApplication::exec();
  // An adb run still under way (a hung adb) would outlive the program.
  platform::linux::PosixProcesses::endRunning();
  // As on the platform the system was made for, ending the program does not
  // take every object apart: the termination step has released the virtual
  // monitor, the log is written out, and the process ends here, so that no
  // worker thread still busy (an adb run, a socket) can hold up the exit.
  flushLog();
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  // _exit skips the leak check a sanitized build makes at exit; make it here,
  // while everything still in use is reachable from this frame.
  __lsan_do_leak_check();
#endif
  _exit(rc);
}
