/*
 * Scans the arguments left to right into a single action and holds the usage text, whose option
 * list has to match the strings compared in the scan.
 */
#include "control/CommandLine.h"

namespace tavelo {

CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  for (const auto& argument : arguments) {
    if (argument == "--help" || argument == "-h") {
      // Only the default action may be replaced, so for "--version --help" the action is already
      // version here and stays so.
      if (line.action == CommandLine::Action::run) line.action = CommandLine::Action::help;
    } else if (argument == "--version") {
      if (line.action == CommandLine::Action::run) line.action = CommandLine::Action::version;
    } else {
      // Returns in mid-scan and drops any action chosen before: "--help --foo" gives unknown with
      // "--foo" as the offending text.
      return {CommandLine::Action::unknown, argument};
    }
  }
  return line;
}

std::string usageText() {
  return "Pemakaian: tavelo [--help] [--version]\n"
         "\n"
         "Menjadikan HP Android yang dicolok lewat USB monitor kedua. Tanpa pilihan,\n"
         "Tavelo berjalan di desktop ini (DISPLAY) dengan ikon di tray dan jendelanya.\n"
         "\n"
         "  -h, --help   tampilkan teks ini lalu keluar\n"
         "  --version    tampilkan versi lalu keluar\n"
         "\n"
         "Pengaturan: ~/.config/Tavelo/Tavelo.conf ($XDG_CONFIG_HOME/Tavelo bila diisi).\n"
         "Log: ~/.local/state/tavelo/tavelo.log ($XDG_STATE_HOME/tavelo bila diisi).\n"
         "Status keluar: 0 selesai, 1 tidak ada desktop yang bisa dipakai, 2 pilihan tidak "
         "dikenal.\n";
}

}  // namespace tavelo
