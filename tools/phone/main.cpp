// tavelo-phone: the phone stand-in program. Connects to Tavelo, says hello,
// decodes and acknowledges the stream, plays a touch script, saves PNG
// snapshots, prints frame rate and latency, and optionally shows the picture.
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

#include "PhoneWindow.h"
#include "phone/lib/CommandLine.h"
#include "phone/lib/PhoneClient.h"

using namespace tavelo::phone;

namespace {

// Set from the signal handler and read once per pass of the main loop, so a signal ends the loop
// instead of killing the process and the final summary still gets printed.
std::atomic<bool> interrupted{false};

// Does nothing but store the flag, because printing or closing a connection is not allowed inside
// a signal handler.
void onSignal(int) { interrupted = true; }

void say(const std::string& line) {
  std::fprintf(stderr, "tavelo-phone: %s\n", line.c_str());
  std::fflush(stderr);
}

// Uses the steady clock, so a change of the system time cannot stretch or skip an interval.
double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  auto cl = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc), &error);
  if (!cl) {
    say(error);
    return 1;
  }
  if (cl->help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // FFmpeg's own complaints repeat what the stand-in reports in one line.
  av_log_set_level(AV_LOG_FATAL);
  if (!cl->snapshotDir.empty()) mkdir(cl->snapshotDir.c_str(), 0755);
  signal(SIGINT, onSignal);
  signal(SIGTERM, onSignal);

  PhoneOptions options;
  options.host = cl->host;
  options.port = cl->port;
  options.version = cl->version;
  options.width = cl->width;
  options.height = cl->height;
  options.acknowledge = !cl->noAck;
  PhoneClient client(options);
  client.onProblem = say;

  PhoneWindow window;
  if (cl->window) {
    // The window is always landscape at half size, whichever way round the sizes were given:
    // 1080x2400 opens as 1200x540.
    std::string why = window.open(static_cast<int>(std::max(cl->width, cl->height)) / 2,
                                  static_cast<int>(std::min(cl->width, cl->height)) / 2);
    if (!why.empty()) {
      say(why);
      return 1;
    }
    // The callbacks hold the client by reference; it is declared before the window and therefore
    // outlives it.
    window.onPointer = [&](uint8_t op, uint8_t button, float nx, float ny) {
      client.sendPointer(op, button, nx, ny);
    };
    window.onScroll = [&](float dx, float dy) { client.sendScroll(dx, dy); };
  }

  std::string refused = client.connect();
  if (!refused.empty()) {
    say(refused);
    return 2;
  }
  say("connected to " + cl->host + ":" + std::to_string(cl->port) + ", hello v" +
      std::to_string(cl->version) + " " + std::to_string(cl->width) + "x" +
      std::to_string(cl->height));

  std::thread player;
  std::atomic<bool> playing{false};
  auto start = std::chrono::steady_clock::now();
  // All timers start together, so each periodic action first runs one full interval after
  // connecting, not at once.
  auto lastStats = start, lastSnapshot = start, lastKeyframe = start;
  bool firstSaved = false;
  bool reportedConfig = false;
  // Stays 0 when a signal, the closed window, the frame limit or the duration ends the loop.
  // Failures before the loop return 1 or 2, a closed connection gives 3 and an undecodable stream
  // 4.
  int exitCode = 0;
  Picture picture;
  uint64_t shownTS = 0;

  while (!interrupted) {
    if (cl->window) {
      if (!window.pollEvents()) break;
      client.waitForPicture([](const Picture&) { return true; }, 0.016);
    } else {
      client.waitFor([](const PhoneStatus& s) { return s.closed; }, 0.05);
    }
    // One copy serves the whole pass, so the checks below agree with each other even if the client
    // moves on meanwhile.
    PhoneStatus s = client.status();
    if (s.config && !reportedConfig) {
      reportedConfig = true;
      say("configuration " + std::to_string(s.config->width) + "x" +
          std::to_string(s.config->height) + ", SPS " + std::to_string(s.config->sps.size()) +
          " bytes, PPS " + std::to_string(s.config->pps.size()) + " bytes");
    }
    bool havePicture = client.latestPicture(picture);
    if (havePicture && cl->window && picture.captureTS != shownTS) {
      shownTS = picture.captureTS;
      window.show(picture);
    }
    if (havePicture && !cl->snapshotDir.empty()) {
      // The flag is set even when saving fails, so there is one attempt and one message, not one
      // per pass.
      if (!firstSaved) {
        std::string path = cl->snapshotDir + "/first.png";
        std::string why = savePng(picture, path);
        say(why.empty() ? "first picture saved to " + path : why);
        firstSaved = true;
      }
      if (cl->snapshotEvery > 0 && secondsSince(lastSnapshot) >= cl->snapshotEvery) {
        lastSnapshot = std::chrono::steady_clock::now();
        std::string why = savePng(picture, cl->snapshotDir + "/latest.png");
        if (!why.empty()) say(why);
      }
    }
    // The exchange must stay last: it runs only once a picture and a script exist, and it returns
    // the old value, so the script starts exactly once.
    if (havePicture && !cl->script.empty() && !playing.exchange(true)) {
      player = std::thread([&] {
        if (!client.play(cl->script))
          say("touch script stopped: the connection is gone");
        else
          say("touch script played");
      });
    }
    if (cl->keyframeEvery > 0 && secondsSince(lastKeyframe) >= cl->keyframeEvery) {
      lastKeyframe = std::chrono::steady_clock::now();
      client.sendKeyframeRequest();
    }
    if (cl->statsEvery > 0 && secondsSince(lastStats) >= cl->statsEvery) {
      lastStats = std::chrono::steady_clock::now();
      char line[256];
      std::snprintf(line, sizeof line,
                    "%.1f fps, latency capture-to-decoded p50 %.1f ms p99 %.1f ms, "
                    "%d frames (%d keyframes), %d failed",
                    client.fps(), client.latencyPercentile(50), client.latencyPercentile(99),
                    s.decoded, s.keyframes, s.decodeFailures);
      say(line);
    }
    // Tested before the closed connection, so exit code 4 wins when both are true.
    if (s.undecodable) {
      exitCode = 4;
      break;
    }
    if (s.closed) {
      say(s.closeReason);
      exitCode = 3;
      break;
    }
    // Several pictures can be decoded between two passes, so the count may jump from 98 to 101
    // with a limit of 100; an equality test would miss it.
    if (cl->frames > 0 && s.decoded >= cl->frames) break;
    if (cl->duration > 0 && secondsSince(start) >= cl->duration) break;
  }
  // Closing comes before the join so that a script still playing finds the connection gone. The
  // join itself is required: the thread uses locals of main, and destroying a joinable thread
  // terminates the program.
  client.close();
  if (player.joinable()) player.join();
  // Read again so the totals include pictures decoded since the last pass.
  PhoneStatus s = client.status();
  if (!cl->snapshotDir.empty() && client.latestPicture(picture)) {
    savePng(picture, cl->snapshotDir + "/latest.png");
  }
  char line[256];
  std::snprintf(line, sizeof line,
                "done: %d pictures decoded, %d keyframes, %d failed, %d keyframe requests, "
                "latency p50 %.1f ms p99 %.1f ms",
                s.decoded, s.keyframes, s.decodeFailures, s.keyframeRequests,
                client.latencyPercentile(50), client.latencyPercentile(99));
  say(line);
  return exitCode;
}
