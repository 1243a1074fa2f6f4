// Opening the settings pages on a Linux desktop, with simulated processes:
// which program starts for which link on which desktop.
#include "platform/linux/WorkspaceLinux.h"

#include <gtest/gtest.h>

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

TEST(Workspace, LinuxOpensTheDesktopsToolsAndNoPermissionPages) {
  struct Case {
    const char* name;
    std::optional<std::string> desktop;
    std::vector<std::string> installed;  // under /usr/bin
    std::string url;
    std::string launched;  // program and arguments joined by spaces; empty for none
  };
  const std::string displays = platform::kDisplaysSettingsURL;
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
    processes->setEnvironmentVariable("PATH", "relative:/usr/local/bin:/usr/bin");
    processes->setEnvironmentVariable("XDG_CURRENT_DESKTOP", c.desktop);
    for (const auto& program : c.installed) processes->setExecutable("/usr/bin/" + program);
    platform::linux::LinuxWorkspace workspace(processes);
    EXPECT_EQ(workspace.openURL(c.url), !c.launched.empty());
    auto launches = processes->launches();
    if (c.launched.empty()) {
      EXPECT_TRUE(launches.empty());
      continue;
    }
    ASSERT_EQ(launches.size(), 1u);
    std::string line = launches[0].program;
    for (const auto& argument : launches[0].arguments) line += " " + argument;
    EXPECT_EQ(line, c.launched);
    EXPECT_TRUE(processes->calls().empty()) << "tools are launched, never waited for";
  }
}

TEST(Workspace, WithNoDisplayToolTheHintNamesThePackageOfTheDesktop) {
  struct Case {
    std::optional<std::string> desktop;
    std::string package;
  };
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
    EXPECT_EQ(workspace.missingProgramHint("https://example.org/"), "");
  }
}

TEST(Workspace, ToolsAreSearchedInPathOrder) {
  auto processes = std::make_shared<SimProcesses>();
  processes->setEnvironmentVariable("PATH", "/opt/a:/opt/b/");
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
