#pragma once
// tavelo's own command line: what to do before any window or server starts.
// Pure: the entry point prints and exits.

#include <string>
#include <vector>

namespace tavelo {

struct CommandLine {
  enum class Action {
    run,      // no arguments: start Tavelo
    help,     // --help, -h: usage on stdout, exit 0
    version,  // --version: "tavelo <version>" on stdout, exit 0
    unknown,  // anything else: usage on stderr, exit 2
  };
  Action action = Action::run;
  std::string offending;  // the first argument not understood
};

// `arguments` without the program name. The first of --help and --version
// wins; an unknown argument anywhere makes the whole line unknown.
CommandLine parseCommandLine(const std::vector<std::string>& arguments);

// The usage text, ending in a line feed.
std::string usageText();

}  // namespace tavelo
