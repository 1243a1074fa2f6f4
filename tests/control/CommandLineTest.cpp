/*
 * Runs argument lists through parseCommandLine, compares the chosen action and the argument it
 * objects to, and checks how the usage text begins and ends.
 */
#include "control/CommandLine.h"

#include <gtest/gtest.h>

namespace tavelo {
namespace {

using Action = CommandLine::Action;

TEST(CommandLine, EachArgumentLineGivesItsAction) {
  struct Row {
    std::vector<std::string> arguments;
    Action action;
    std::string offending;
  };
  // Of two known options the first wins, but an unknown argument overrides even an earlier --help.
  // An empty argument is unknown, not skipped.
  const std::vector<Row> rows = {
      {{}, Action::run, ""},
      {{"--help"}, Action::help, ""},
      {{"-h"}, Action::help, ""},
      {{"--version"}, Action::version, ""},
      {{"--version", "--help"}, Action::version, ""},
      {{"--help", "--version"}, Action::help, ""},
      {{"--helps"}, Action::unknown, "--helps"},
      {{"-platform", "offscreen"}, Action::unknown, "-platform"},
      {{"--help", "extra"}, Action::unknown, "extra"},
      {{""}, Action::unknown, ""},
  };
  for (const auto& row : rows) {
    std::string line;
    // The brackets tell an empty argument, "[]", from no arguments at all.
    for (const auto& a : row.arguments) line += "[" + a + "]";
    SCOPED_TRACE(line);
    auto parsed = parseCommandLine(row.arguments);
    EXPECT_EQ(parsed.action, row.action);
    EXPECT_EQ(parsed.offending, row.offending);
  }
  EXPECT_TRUE(usageText().starts_with("Pemakaian: tavelo [--help] [--version]\n"));
  EXPECT_TRUE(usageText().ends_with("\n"));
}

}  // namespace
}  // namespace tavelo
