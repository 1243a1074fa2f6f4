/*
 * Turns the argument list into a CommandLine, going through it once from left to right. Options
 * that take a value fetch it through a lambda that also advances the index; numbers go through two
 * strict converters and touch scripts through parseScript(). The first bad option ends the parse
 * with a message and no settings, while options that are absent keep the defaults of the struct. A
 * repeated option overrides its earlier value, except for scripts, which add up.
 */
#include "phone/lib/CommandLine.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tavelo::phone {

// The defaults in brackets are plain text that repeats the initializers in CommandLine, so change
// both together. A new option likewise needs a line here and a branch in parseCommandLine().
const char* const kUsage =
    "usage: tavelo-phone [options]\n"
    "Speaks the phone's side of Tavelo's link: hello, decode, acknowledge, touches.\n"
    "  --host HOST           where Tavelo listens (127.0.0.1)\n"
    "  --port PORT           its port (27183)\n"
    "  --version N           version number the hello reports (3)\n"
    "  --size WxH            phone screen the hello reports (1080x2400)\n"
    "  --out DIR             save first.png and, every --snapshot-every s, latest.png\n"
    "  --snapshot-every S    seconds between snapshots (1)\n"
    "  --stats-every S       seconds between frame-rate and latency lines (1; 0 = none)\n"
    "  --duration S          stop after S seconds (default: until Ctrl-C)\n"
    "  --frames N            stop after N decoded pictures\n"
    "  --keyframe-every S    ask for a keyframe every S seconds\n"
    "  --script TEXT         touches to play once the picture arrives, e.g.\n"
    "                        \"tap 0.5 0.5; drag 0.2 0.5 0.8 0.5; longpress 0.3 0.3;\n"
    "                         scroll 0.5 0.5 0 -0.3; doubletap 0.5 0.5; wait 1; keyframe\"\n"
    "  --script-file FILE    the same, read from a file\n"
    "  --window              show the picture live; clicks on it become touches\n"
    "  --no-ack              do not acknowledge frames (to watch Tavelo's flow control)\n"
    "Exit status: 0 done, 1 bad usage, 2 cannot connect, 3 connection closed by Tavelo,\n"
    "4 the stream does not decode.\n";

namespace {

// Accepts text that strtod reads to its end: "1.5" passes, "1.5s" and an empty string do not.
// errno catches overflow such as "1e999", and the finite test refuses "inf" and "nan", which
// strtod takes as numbers.
bool number(const std::string& text, double& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtod(text.c_str(), &end);
  return end != text.c_str() && *end == '\0' && errno == 0 && std::isfinite(out);
}

// The sign is refused up front because strtoull accepts "-1" and wraps it to a huge value. `out`
// is written only on success, and `max` lets the callers narrow the result without losing bits.
bool whole(const std::string& text, uint64_t max, uint64_t& out) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (*end != '\0' || errno != 0 || v > max) return false;
  out = v;
  return true;
}

}  // namespace

std::optional<CommandLine> parseCommandLine(const std::vector<std::string>& args,
                                            std::string* error) {
  CommandLine cl;
  // Returns nullopt so that a branch can report and leave in one statement; `error` may be null.
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return std::nullopt;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Stepping i here keeps the value from being read as an option in the next round. `a` stays
    // bound to the option's own element, so messages built after this call still name the option.
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      cl.help = true;
    } else if (a == "--window") {
      cl.window = true;
    } else if (a == "--no-ack") {
      cl.noAck = true;
    } else if (a == "--host") {
      if (!value(cl.host) || cl.host.empty()) return fail("--host needs a host name or address");
    } else if (a == "--port") {
      uint64_t p = 0;
      if (!value(v) || !whole(v, 65535, p) || p == 0) return fail("--port needs 1..65535");
      cl.port = static_cast<uint16_t>(p);
    } else if (a == "--version") {
      uint64_t n = 0;
      if (!value(v) || !whole(v, UINT32_MAX, n)) return fail("--version needs a whole number");
      cl.version = static_cast<uint32_t>(n);
    } else if (a == "--size") {
      // A missing value is folded into the "no x found" case. "1080x2400" splits at index 4;
      // "1080x" fails on its empty height and "1x2x3" on the second part, "2x3".
      auto x = (value(v) ? v.find('x') : std::string::npos);
      uint64_t w = 0, h = 0;
      if (x == std::string::npos || !whole(v.substr(0, x), UINT32_MAX, w) ||
          !whole(v.substr(x + 1), UINT32_MAX, h)) {
        return fail("--size needs WIDTHxHEIGHT, e.g. 1080x2400");
      }
      cl.width = static_cast<uint32_t>(w);
      cl.height = static_cast<uint32_t>(h);
    } else if (a == "--out") {
      if (!value(cl.snapshotDir) || cl.snapshotDir.empty()) return fail("--out needs a folder");
    } else if (a == "--snapshot-every" || a == "--stats-every" || a == "--duration" ||
               a == "--keyframe-every") {
      // These four share one check, and `a` then picks the field. number() has already refused
      // NaN, which would slip past the s < 0 test.
      double s = 0;
      if (!value(v) || !number(v, s) || s < 0) return fail(a + " needs seconds (0 or more)");
      if (a == "--snapshot-every") cl.snapshotEvery = s;
      if (a == "--stats-every") cl.statsEvery = s;
      if (a == "--duration") cl.duration = s;
      if (a == "--keyframe-every") cl.keyframeEvery = s;
    } else if (a == "--frames") {
      uint64_t n = 0;
      // The limit of 2^30 keeps the cast to int in range.
      if (!value(v) || !whole(v, 1u << 30, n)) return fail("--frames needs a whole number");
      cl.frames = static_cast<int>(n);
    } else if (a == "--script" || a == "--script-file") {
      if (!value(v)) return fail(a + " needs a value");
      std::string text = v;
      if (a == "--script-file") {
        std::ifstream in(v);
        if (!in) return fail("cannot read the script file " + v);
        std::stringstream s;
        s << in.rdbuf();
        text = s.str();
      }
      std::string why;
      auto script = parseScript(text, &why);
      if (!script) return fail(why);
      // Appended, so several --script and --script-file options play one after another in the
      // order given.
      cl.script.insert(cl.script.end(), script->begin(), script->end());
    } else {
      return fail("unknown option " + a + " (see --help)");
    }
  }
  return cl;
}

}  // namespace tavelo::phone
