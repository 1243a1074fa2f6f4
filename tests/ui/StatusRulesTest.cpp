/*
 * Checks how a set of plain inputs becomes the status line of the tray. One lead part is chosen by
 * urgency, then a missing adb that did not lead and the missing permissions are appended, and the
 * parts are joined with a middle dot. A table of named cases covers the ranking, the wording of
 * port faults and the rounding of the latency; smaller tests look at the separate parts, the test
 * for a taken port and the pause title.
 */
#include "ui/StatusRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>

namespace tavelo {
namespace {

// The permission parts as they follow the lead, screen recording before accessibility.
constexpr const char* kScreen = "butuh izin Perekaman Layar";
constexpr const char* kAx = "butuh izin Aksesibilitas (untuk sentuhan)";

// The parts of a status line joined as the tray shows them. Built out of line:
// GCC 12 reports false overflows in chains of inlined string additions.
[[gnu::noinline]] std::string line(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) {
    // The dot goes in only once something has been written, so a single part comes out bare and
    // none starts with a separator.
    if (!out.empty()) out += " · ";
    out += part;
  }
  return out;
}

// Everything fine and nothing to report unless a row says otherwise.
StatusInputs base() {
  StatusInputs in;
  // These three are false in a fresh StatusInputs. Left that way, each would add its own part to
  // every expected line.
  in.adbFound = true;
  in.screenPerm = true;
  in.axPerm = true;
  return in;
}

TEST(StatusRules, StatusLineTable) {
  struct Case {
    const char* name;
    StatusInputs in;
    std::string line;
  };
  // Applies a row's edit to a new copy of base(), so a row names only what differs and cannot
  // affect its neighbours.
  auto with = [](auto edit) {
    StatusInputs in = base();
    edit(in);
    return in;
  };
  // Together the rows fix this ranking: port faults, an encoder error while connected, a
  // connection, a missing adb, a listed phone, nothing plugged in. Being paused outranks the
  // connection, the encoder and the missing adb.
  const std::vector<Case> cases = {
      {"first launch: no phone, no permissions",
       with([](StatusInputs& in) { in.screenPerm = in.axPerm = false; }),
       line({"Colokkan HP lewat USB", kScreen, kAx})},
      {"all granted, nothing else: one part, no separator", base(), "Colokkan HP lewat USB"},
      {"paused outranks a connection, permissions still appended", with([](StatusInputs& in) {
         in.paused = true;
         in.connected = true;
         in.latencyMs = 20;
         in.axPerm = false;
       }),
       line({"Dihentikan", kAx})},
      {"paused leads, a missing adb still said", with([](StatusInputs& in) {
         in.paused = true;
         in.adbFound = false;
       }),
       "Dihentikan · adb tidak ditemukan"},
      // The faults, most urgent first.
      {"a taken port outranks a missing adb", with([](StatusInputs& in) {
         // Both faults are set: the port takes the lead, and adb moves behind the dot instead of
         // vanishing.
         in.adbFound = false;
         in.portFaults = {{27183, "Address already in use"}};
       }),
       "Port 27183 dipakai program lain · adb tidak ditemukan"},
      {"a taken port outranks a failing encoder and a connection", with([](StatusInputs& in) {
         // The encoder error and the latency are dropped altogether here, not appended; only adb
         // and the permissions can follow a lead.
         in.connected = true;
         in.latencyMs = 12;
         in.encodeError = "encode gagal -12903";
         in.portFaults = {{27183, "Address already in use"}};
       }),
       "Port 27183 dipakai program lain"},
      {"the page's port taken too: one headline", with([](StatusInputs& in) {
         // Faults with the same reason share one phrase, with the port numbers joined by "dan".
         in.portFaults = {{27183, "Address already in use"}, {27184, "Address already in use"}};
       }),
       "Port 27183 dan 27184 dipakai program lain"},
      {"a port refused for another reason names it", with([](StatusInputs& in) {
         // With differing reasons each port gets its own clause. The second is lower case, as it
         // continues the sentence, and quotes the system's reason.
         in.portFaults = {{27183, "Address already in use"}, {27184, "Permission denied"}};
       }),
       "Port 27183 dipakai program lain, port 27184 tidak bisa dibuka (Permission denied)"},
      {"a missing adb without a phone leads", with([](StatusInputs& in) {
         in.adbFound = false;
         in.hasDevices = true;
       }),
       "adb tidak ditemukan"},
      {"a missing adb behind a phone that streams", with([](StatusInputs& in) {
         // A running stream is worth more than a missing adb, so the connection leads. Without it,
         // as in the row above, adb leads even when a phone is listed.
         in.adbFound = false;
         in.connected = true;
         in.latencyMs = 12;
       }),
       "Tersambung · lag ±12 ms · adb tidak ditemukan"},
      {"a failing encoder outranks a missing adb", with([](StatusInputs& in) {
         in.adbFound = false;
         in.connected = true;
         in.encodeError = "encode gagal -1";
       }),
       "Gambar tidak terkirim: encode gagal -1 · adb tidak ditemukan"},
      {"connected with latency 0", with([](StatusInputs& in) { in.connected = true; }),
       "Tersambung"},
      {"connected 12 ms", with([](StatusInputs& in) { in.connected = true, in.latencyMs = 12; }),
       "Tersambung · lag ±12 ms"},
      {"12.5 rounds up", with([](StatusInputs& in) { in.connected = true, in.latencyMs = 12.5; }),
       "Tersambung · lag ±13 ms"},
      {"12.4 rounds down", with([](StatusInputs& in) { in.connected = true, in.latencyMs = 12.4; }),
       "Tersambung · lag ±12 ms"},
      {"0.4 is above zero and rounds to 0",
       with([](StatusInputs& in) { in.connected = true, in.latencyMs = 0.4; }),
       "Tersambung · lag ±0 ms"},
      {"0.5 rounds away from zero",
       with([](StatusInputs& in) { in.connected = true, in.latencyMs = 0.5; }),
       "Tersambung · lag ±1 ms"},
      {"1999.5", with([](StatusInputs& in) { in.connected = true, in.latencyMs = 1999.5; }),
       "Tersambung · lag ±2000 ms"},
      {"negative latency counts as none",
       with([](StatusInputs& in) { in.connected = true, in.latencyMs = -3; }), "Tersambung"},
      {"NaN latency counts as none", with([](StatusInputs& in) {
         in.connected = true;
         // NaN is neither above, below nor equal to zero, so it must end up with the zero and
         // negative cases and never be printed.
         in.latencyMs = std::numeric_limits<double>::quiet_NaN();
       }),
       "Tersambung"},
      {"a failing encoder is no connection worth the name", with([](StatusInputs& in) {
         in.connected = true;
         // The latency of 12 is set to show that it disappears: the encoder error replaces the
         // connection text, lag included.
         in.latencyMs = 12;
         in.axPerm = false;
         in.encodeError = "encode gagal -12903";
       }),
       line({"Gambar tidak terkirim: encode gagal -12903", kAx})},
      {"an encoder error without a phone shows nothing", with([](StatusInputs& in) {
         // The encoder error counts only while connected. Here connected stays false, so the
         // listed phone decides the text.
         in.hasDevices = true;
         in.encodeError = "encode gagal -12903";
       }),
       "HP terdeteksi, menunggu aplikasi di HP…"},
      {"paused outranks a failing encoder", with([](StatusInputs& in) {
         in.paused = true;
         in.connected = true;
         in.encodeError = "encode gagal -1";
       }),
       "Dihentikan"},
      {"connected outranks listed phones",
       with([](StatusInputs& in) { in.connected = in.hasDevices = true; }), "Tersambung"},
      {"phone listed, no connection", with([](StatusInputs& in) { in.hasDevices = true; }),
       "HP terdeteksi, menunggu aplikasi di HP…"},
      {"only screen recording missing", with([](StatusInputs& in) { in.screenPerm = false; }),
       line({"Colokkan HP lewat USB", kScreen})},
      {"only accessibility missing, connected", with([](StatusInputs& in) {
         in.connected = true;
         in.latencyMs = 7.6;
         in.axPerm = false;
       }),
       line({"Tersambung · lag ±8 ms", kAx})},
  };
  auto check = [](const Case& c) {
    // The trace lives as long as this call, so a failure names its own row and not earlier ones.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(statusLine(c.in), c.line);
  };
  for (const auto& c : cases) check(c);
  // Again in reverse order: the rules keep no state between calls.
  for (auto it = cases.rbegin(); it != cases.rend(); ++it) check(*it);
}

TEST(StatusRules, PartsAreSeparateAndJoinedWithTheMiddleDot) {
  // Unlike base(), this leaves adbFound and both permissions false.
  StatusInputs in;  // nothing found, nothing granted
  auto parts = statusParts(in);
  // Three parts, not four: adb already leads, so it must not be appended again. The check is fatal
  // because the parts are indexed next.
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0], "adb tidak ditemukan") << "said once, in the lead";
  EXPECT_EQ(parts[1], kScreen);
  EXPECT_EQ(parts[2], kAx);
  EXPECT_EQ(statusLine(in), line({"adb tidak ditemukan", kScreen, kAx}));
}

TEST(StatusRules, OnlyTheSystemsOwnWordsForATakenPortCountAsTaken) {
  // This match decides between "dipakai program lain" and the wording that quotes the reason, so a
  // text that is not recognised is still shown to the user.
  EXPECT_TRUE(isAddressInUse("Address already in use"));
  EXPECT_FALSE(isAddressInUse("Permission denied"));
  EXPECT_FALSE(isAddressInUse(""));
  // No faults give an empty title, not a headline without a port.
  EXPECT_EQ(portFaultTitle({}), "");
}

TEST(StatusRules, PauseTitle) {
  // The title names what a click will do, not the present state: while paused it offers to start
  // again.
  EXPECT_EQ(pauseTitle(true), "Mulai lagi");
  EXPECT_EQ(pauseTitle(false), "Hentikan");
}

}  // namespace
}  // namespace tavelo
