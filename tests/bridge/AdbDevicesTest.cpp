/*
 * Pins down how the text printed by adb's device listing becomes a list of ready serials, and
 * which byte strings count as valid UTF-8. Both tests are tables: each row gives literal input and
 * the expected answer, and the row's name goes into the failure trace. The two functions are
 * called separately with plain strings, so no adb program is started.
 */
#include "bridge/AdbDevices.h"

#include <gtest/gtest.h>

namespace tavelo {
namespace {

using Serials = std::vector<std::string>;

TEST(AdbDevices, ParsesLiteralOutput) {
  struct Case {
    const char* name;
    std::string output;
    Serials serials;
  };
  // The rows together fix one rule: split a line at blanks, and take the first field only if the
  // second is exactly "device". "DEF device extra fields" gives DEF, while "D\tunauthorized
  // device" gives nothing because its second field is "unauthorized". Header and daemon lines drop
  // out the same way, their second fields being "of", "daemon" or "server".
  const std::vector<Case> cases = {
      {"header, one ready, one unauthorized, empty line",
       "List of devices attached\nABC123\tdevice\nXYZ\tunauthorized\n\n",
       {"ABC123"}},
      {"nothing at all", "", {}},
      {"header only", "List of devices attached\n\n", {}},
      {"daemon start-up messages before the list",
       "* daemon not running; starting now at tcp:5037\n"
       "* daemon started successfully\n"
       "List of devices attached\n"
       "R58M12ABCDE\tdevice\n\n",
       {"R58M12ABCDE"}},
      {"server version mismatch noise",
       "adb server version (40) doesn't match this client (41); killing...\n"
       "* daemon started successfully\n"
       "List of devices attached\n"
       "emulator-5554\tdevice\n",
       {"emulator-5554"}},
      {"CRLF line endings",
       "List of devices attached\r\nABC123\tdevice\r\nDEF456\tdevice\r\n\r\n",
       {"ABC123", "DEF456"}},
      {"output order kept, other states skipped",
       "List of devices attached\nZZZ\tdevice\nOFF1\toffline\nAAA\tdevice\n"
       "BOOT\tbootloader\nREC\trecovery\nNOP\tno permissions\n",
       {"ZZZ", "AAA"}},
      {"a line with one field is ignored",
       "List of devices attached\nLONELY\nABC\tdevice\n",
       {"ABC"}},
      {"spaces and mixed separators",
       "  ABC  \t device  \nDEF device extra fields\n",
       {"ABC", "DEF"}},
      {"no final line feed", "List of devices attached\nABC\tdevice", {"ABC"}},
      {"state must be exactly device",
       "A\tdevices\nB\tDevice\nC\tdevice:\nD\tunauthorized device\n",
       {}},
      {"the word device as a first field is a serial", "device device\n", {"device"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseAdbDevices(c.output), c.serials);
  }
}

TEST(AdbDevices, Utf8Validation) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  };
  // Well-formed lead and continuation bits are not enough. C0 AF and E0 80 AF both decode to 2F,
  // which needs one byte, so they are overlong; ED A0 80 is the surrogate U+D800; F4 90 80 80 is
  // U+110000, one past the last code point.
  const std::vector<Case> cases = {
      {"empty", "", true},
      {"ascii", "List of devices attached\n", true},
      {"two-byte", "\xC3\xA9", true},
      {"three-byte (middle dot is two, ellipsis three)", "\xC2\xB7\xE2\x80\xA6", true},
      {"four-byte", "\xF0\x9F\x93\xB1", true},
      {"lone continuation", "\x80", false},
      {"truncated two-byte", "ab\xC3", false},
      {"truncated four-byte", "\xF0\x9F\x93", false},
      {"bad continuation", "\xE2\x28\xA1", false},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong three-byte", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", true},
      {"invalid lead byte", "\xFF", false},
      {"Latin-1 text", "caf\xE9\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isValidUtf8(c.bytes), c.valid);
  }
}

}  // namespace
}  // namespace tavelo
