// Opening the settings pages on a Linux desktop, with simulated processes:
// which program starts for which link on which desktop.
#include "platform/linux/WorkspaceLinux.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/sim/SimProcesses.h"

namespace tavelo {
namespace {

using platform::sim::SimProcesses;

TEST(Workspace, ParsableURLs) {
  struct Case {
    std::string text;
    bool parsable;
    std::string scheme;
  };
  const std::vector<Case> cases = {
      {platform::kDisplaysSettingsURL, true, "x-apple.systempreferences"},
      {platform::kScreenRecordingSettingsURL, true, "x-apple.systempreferences"},
      {platform::kAccessibilitySettingsURL, true, "x-apple.systempreferences"},
      {"https://example.org/a?b=c#d", true, "https"},
      {"HTTPS://EXAMPLE.ORG/%20x", true, "https"},
      {"mailto:a@b.c", true, "mailto"},
      {"", false, ""},
      {"no scheme", false, ""},
      {"/usr/bin/arandr", false, ""},
      {"1http://x", false, ""},
      {":nothing", false, ""},
      {"-x:y", false, ""},
      {"http://a b", false, ""},
      {"http://a\nb", false, ""},
      {"http://\xC3\xA9", false, ""},
      {"http://a/%2", false, ""},
      {"http://a/%zz", false, ""},
      {"http://a/%", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(platform::isParsableURL(c.text), c.parsable);
    EXPECT_EQ(platform::urlScheme(c.text), c.scheme);
  }
}

// Each row gets its own simulated machine, opens one link and compares the command line that was
// started. Where `launched` is empty, openURL must return false and start nothing.
TEST(Workspace, LinuxOpensTheDesktopsToolsAndNoPermissionPages) {
  struct Case {
    const char* name;
    // nullopt stands for a session that names no desktop.
    std::optional<std::string> desktop;
    std::vector<std::string> installed;  // under /usr/bin
    std::string url;
    std::string launched;  // program and arguments joined by spaces; empty for none
  };
  const std::string displays = platform::kDisplaysSettingsURL;
  // The order in `installed` is not the order of preference. In the first row arandr is listed
  // last and still wins, because no desktop is named; in the second "ubuntu:GNOME" counts as GNOME
  // through one part of its colon-separated list, and gnome-control-center wins although arandr is
  // there too.
  const std::vector<Case> cases = {
      {"generic tool first on an unknown desktop",
       std::nullopt,
       {"gnome-control-center", "arandr"},
       displays,
       "/usr/bin/arandr"},
      {"GNOME's own tool wins on GNOME",
       "ubuntu:GNOME",
       {"arandr", "gnome-control-center"},
       displays,
       "/usr/bin/gnome-control-center display"},
      {"XFCE",
       "XFCE",
       {"arandr", "xfce4-display-settings"},
       displays,
       "/usr/bin/xfce4-display-settings"},
      {"KDE prefers systemsettings",
       "KDE",
       {"kcmshell5", "systemsettings"},
       displays,
       "/usr/bin/systemsettings kcm_kscreen"},
      {"LXDE", "LXDE", {"lxrandr"}, displays, "/usr/bin/lxrandr"},
      {"desktop tool missing: the fallback order",
       "XFCE",
       {"lxrandr"},
       displays,
       "/usr/bin/lxrandr"},
      {"no tool at all", "GNOME", {"xdg-open"}, displays, ""},
      {"screen recording page: nothing",
       std::nullopt,
       {"xdg-open", "arandr"},
       platform::kScreenRecordingSettingsURL,
       ""},
      {"accessibility page: nothing",
       std::nullopt,
       {"xdg-open", "arandr"},
       platform::kAccessibilitySettingsURL,
       ""},
      {"any other settings page: nothing",
       std::nullopt,
       {"xdg-open"},
       "x-apple.systempreferences:com.apple.preference.sound",
       ""},
      {"other links go to xdg-open",
       std::nullopt,
       {"xdg-open"},
       "https://example.org/?q=1",
       "/usr/bin/xdg-open https://example.org/?q=1"},
      {"no xdg-open", std::nullopt, {}, "https://example.org/", ""},
      {"not a URL", std::nullopt, {"xdg-open"}, "--help", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto processes = std::make_shared<SimProcesses>();
    // The tools exist in /usr/bin alone, so the expected paths show that the search gets past an
    // entry that is not absolute and a folder without the tool.
    processes->setEnvironmentVariable("PATH", "relative:/usr/local/bin:/usr/bin");
    processes->setEnvironmentVariable("XDG_CURRENT_DESKTOP", c.desktop);
    for (const auto& program : c.installed) processes->setExecutable("/usr/bin/" + program);
    platform::linux::LinuxWorkspace workspace(processes);
    EXPECT_EQ(workspace.openURL(c.url), !c.launched.empty());
    auto launches = processes->launches();
    if (c.launched.empty()) {
      EXPECT_TRUE(launches.empty());
      // Nothing was started, so there is no launches[0] for the checks below.
      continue;
    }
    // An ASSERT, because launches[0] is read next and must exist.
    ASSERT_EQ(launches.size(), 1u);
    std::string line = launches[0].program;
    for (const auto& argument : launches[0].arguments) line += " " + argument;
    EXPECT_EQ(line, c.launched);
    EXPECT_TRUE(processes->calls().empty()) << "tools are launched, never waited for";
  }
}

// No executable is registered, so opening the display settings fails on each desktop and the hint
// has to say what to install.
TEST(Workspace, WithNoDisplayToolTheHintNamesThePackageOfTheDesktop) {
  struct Case {
    std::optional<std::string> desktop;
    std::string package;
  };
  // An unset desktop and one without a tool of its own, such as "i3", both get arandr. The package
  // is not always named like the program: KDE's is kscreen, XFCE's xfce4-settings.
  const std::vector<Case> cases = {
      {std::nullopt, "arandr"},
      {"i3", "arandr"},
      {"ubuntu:GNOME", "gnome-control-center"},
      {"KDE", "kscreen"},
      {"XFCE", "xfce4-settings"},
      {"LXQt", "lxqt-config"},
      {"X-Cinnamon", "cinnamon-control-center"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.desktop.value_or("(none)"));
    auto processes = std::make_shared<SimProcesses>();
    processes->setEnvironmentVariable("PATH", "/usr/bin");
    processes->setEnvironmentVariable("XDG_CURRENT_DESKTOP", c.desktop);
    platform::linux::LinuxWorkspace workspace(processes);
    EXPECT_FALSE(workspace.openURL(platform::kDisplaysSettingsURL));
    EXPECT_EQ(workspace.missingProgramHint(platform::kDisplaysSettingsURL),
              "Tidak ada alat pengatur monitor. Pasang " + c.package + " (sudo apt-get install " +
                  c.package + "), lalu coba lagi.");
    // A web link gets no hint, although xdg-open is not installed here either: the hint is about
    // display tools.
    EXPECT_EQ(workspace.missingProgramHint("https://example.org/"), "");
  }
}

// Takes one entry through its whole life on the real file system: absent, switched on, hidden by
// the desktop, removed, and removed again. The steps build on the file the previous one left, so
// their order matters.
TEST(Workspace, StartingAtLoginIsAnXdgAutostartEntryOffByDefault) {
  namespace fs = std::filesystem;
  std::string root = (fs::temp_directory_path() / "tavelo-autostart-XXXXXX").string();
  // mkdtemp replaces the X's inside `root` itself, so `root` is the folder's real name from here
  // on. The paths below are built from it, hence the ASSERT.
  ASSERT_NE(mkdtemp(root.data()), nullptr);
  struct Case {
    const char* name;
    std::optional<std::string> configHome;  // relative to the temporary folder
    std::string entry;                      // where the entry must land
  };
  const std::vector<Case> cases = {
      {"XDG_CONFIG_HOME", "/cfg", "/cfg/autostart/tavelo.desktop"},
      {"no XDG_CONFIG_HOME: HOME/.config", std::nullopt, "/home/.config/autostart/tavelo.desktop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto processes = std::make_shared<SimProcesses>();
    // With "/cfg" the variable points into the temporary folder. With nullopt it has no value and
    // the path must come from the home folder set below, which gives root +
    // "/home/.config/autostart/tavelo.desktop".
    processes->setEnvironmentVariable(
        "XDG_CONFIG_HOME", c.configHome ? std::optional(root + *c.configHome) : std::nullopt);
    processes->setHomeDirectory(root + "/home");
    // The space in the program's path makes the Exec line need quotes, which is checked further
    // down.
    platform::linux::LinuxWorkspace workspace(processes, "/opt/Tavelo Build/tavelo");
    EXPECT_EQ(workspace.autostartPath(), root + c.entry);
    EXPECT_FALSE(workspace.launchesAtLogin()) << "off by default";
    // The test made nothing but `root`, so switching on must also create the folders above the
    // entry.
    ASSERT_TRUE(workspace.setLaunchesAtLogin(true));
    EXPECT_TRUE(workspace.launchesAtLogin());
    std::ifstream in(root + c.entry);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\nName=Tavelo\n"), std::string::npos)
        << text;
    // The line break at the front of the searched text makes sure that Exec starts its own line,
    // and the quotes enclose the whole path.
    EXPECT_NE(text.find("\nExec=\"/opt/Tavelo Build/tavelo\"\n"), std::string::npos) << text;
    // No half-written neighbour may stay behind once the entry is in place.
    EXPECT_FALSE(fs::exists(root + c.entry + ".tmp"));
    // The desktop's own switch (Hidden=true) counts as off.
    {
      // Appending keeps the entry as written and adds the key to its last group. The inner block
      // closes the stream, so the line has reached the file before the next check.
      std::ofstream edit(root + c.entry, std::ios::app);
      edit << "Hidden=true\n";
    }
    EXPECT_FALSE(workspace.launchesAtLogin());
    // Switching off deletes the file even when the desktop had already hidden it.
    ASSERT_TRUE(workspace.setLaunchesAtLogin(false));
    EXPECT_FALSE(fs::exists(root + c.entry));
    EXPECT_TRUE(workspace.setLaunchesAtLogin(false)) << "already off";
  }
  fs::remove_all(root);
}

// The ID and ID_LIKE keys of the os-release text decide, not a search for "debian" anywhere in it.
TEST(Workspace, TheAdbHintNamesThePackageWhereAptHasIt) {
  constexpr const char* kApt = "Pasang adb: sudo apt install adb.";
  // Values may be bare, in double or in single quotes, and lines may end in a carriage return.
  // Whole words count: "ubuntu debian" matches, "debianish" does not, nor does a PRETTY_NAME that
  // contains "debian". An empty text falls back to the SDK hint.
  const std::pair<const char*, const char*> cases[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\nVERSION_ID=\"12\"\n", kApt},
      {"NAME=\"Ubuntu\"\nID=ubuntu\nID_LIKE=debian\n", kApt},
      {"ID=linuxmint\nID_LIKE=\"ubuntu debian\"\n", kApt},
      {"ID='pop'\r\nID_LIKE='ubuntu debian'\r\n", kApt},
      {"ID=fedora\nVERSION_ID=40\n", platform::kAdbSdkHint},
      {"ID=arch\nPRETTY_NAME=\"not debian\"\n", platform::kAdbSdkHint},
      {"ID=debianish\n", platform::kAdbSdkHint},
      {"", platform::kAdbSdkHint},
  };
  for (const auto& [osRelease, hint] : cases) {
    SCOPED_TRACE(osRelease);
    EXPECT_EQ(platform::linux::adbInstallHintFor(osRelease), hint);
  }
}

// A plain path stays as it is; a space brings double quotes around the whole argument.
TEST(Workspace, ExecArgumentsAreQuotedAsDesktopEntriesWantThem) {
  using platform::linux::desktopExecArgument;
  EXPECT_EQ(desktopExecArgument("/usr/bin/tavelo"), "/usr/bin/tavelo");
  EXPECT_EQ(desktopExecArgument("/home/a b/tavelo"), "\"/home/a b/tavelo\"");
  // Without the C++ escapes, the dollar sign, backquote, double quote and backslash each gain one
  // backslash inside the quotes, so one backslash becomes two.
  EXPECT_EQ(desktopExecArgument("/x/$HOME`\"\\/t"), "\"/x/\\$HOME\\`\\\"\\\\/t\"");
}

TEST(Workspace, ToolsAreSearchedInPathOrder) {
  auto processes = std::make_shared<SimProcesses>();
  processes->setEnvironmentVariable("PATH", "/opt/a:/opt/b/");
  // /opt/b is registered before /opt/a, so the order of registration cannot explain the result.
  // The copy in /usr/bin lies outside PATH and must not be chosen.
  processes->setExecutable("/opt/b/xdg-open");
  processes->setExecutable("/opt/a/xdg-open");
  processes->setExecutable("/usr/bin/xdg-open");
  platform::linux::LinuxWorkspace workspace(processes);
  EXPECT_TRUE(workspace.openURL("https://example.org/"));
  ASSERT_EQ(processes->launches().size(), 1u);
  EXPECT_EQ(processes->launches()[0].program, "/opt/a/xdg-open");
}

}  // namespace
}  // namespace tavelo
