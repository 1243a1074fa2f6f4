// A stand-in for a test that holds a headless sway and is then killed: starts
// one, writes its pid and runtime folder into the file named by its argument, and waits to be
// killed (HeadlessSwayTest).
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/HeadlessSway.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  tavelo::testing::HeadlessSway sway;
  if (!sway.ok()) {
    std::fprintf(stderr, "%s\n", sway.error().c_str());
    return 1;
  }
  std::string note = argv[1];
  std::ofstream(note + ".tmp") << sway.pid() << "\n" << sway.runtimeDir() << "\n";
  std::filesystem::rename(note + ".tmp", note);
  for (;;) pause();
}
