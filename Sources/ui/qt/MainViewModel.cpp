/*
 * Turns the current AppState into the plain values and texts of the main window, keeping nothing
 * from one call to the next. mainViewModel lets statusRow choose a single status, then fills in
 * the device line, permission rows, preset and pause button independently of that choice. Optional
 * fields stay empty where the state has nothing to show. The table in presetSegments gives
 * selectedSegment its meaning, so changing its order changes what an index stands for.
 */
#include "ui/qt/MainViewModel.h"

#include <algorithm>
#include <cmath>

namespace tavelo {
namespace {

struct StatusRow {
  StatusColor color;
  std::string title;
  std::string detail;
};

// Said beside a connection while adb is missing: this phone streams through
// the adb that was found, but the next one would not be seen.
std::string withAdbNote(const AppState& s, std::string detail) {
  if (!s.adbFound()) detail += " · adb tidak ditemukan, HP berikutnya tidak akan terdeteksi";
  return detail;
}

// The first condition that holds returns, so later tests rely on the earlier ones having failed.
// From the latency test on, a connected phone has the screen permission and no encode error, and
// adb can be missing only beside a connection, which is why withAdbNote is used just there.
StatusRow statusRow(const AppState& s) {
  if (s.paused())
    return {StatusColor::gray, "Dihentikan",
            "Monitor di HP sudah dilepas. Klik Mulai lagi untuk menyambung kembali."};
  // Without its ports Tavelo can take no phone at all: that comes first.
  if (!s.portFaults().empty()) {
    // Stays true only if every fault is an address in use. One such fault and one of another kind
    // give false, and the text then does not ask to close a program.
    bool taken = true;
    for (const auto& fault : s.portFaults()) taken = taken && isAddressInUse(fault.error);
    return {StatusColor::red, portFaultTitle(s.portFaults()),
            taken ? "HP tidak bisa tersambung selama itu. Tutup program tersebut; Tavelo mencoba "
                    "lagi setiap 2 detik."
                  : "HP tidak bisa tersambung selama itu. Tavelo mencoba lagi setiap 2 detik."};
  }
  // An encode error without a connection is passed over, and the rows below decide.
  if (s.connected() && !s.encodeError().empty())
    return {StatusColor::red, "Gambar tidak terkirim",
            s.encodeError() + ". Tavelo mencoba lagi pada setiap gambar baru."};
  if (!s.adbFound() && !s.connected())
    return {StatusColor::red, "adb tidak ditemukan",
            s.adbHint() + " Tavelo mencarinya lagi setiap 2 detik."};
  if (s.connected() && !s.screenPerm())
    return {StatusColor::orange, s.permissionTexts().screenMissingTitle,
            s.permissionTexts().screenMissingDetail};
  // A latency of zero or less counts as not measured yet and falls through to the next line.
  if (s.connected() && s.latencyMs() > 0)
    return {StatusColor::green, "Tersambung", withAdbNote(s, latencyText(s.latencyMs()))};
  if (s.connected()) return {StatusColor::green, "Tersambung", withAdbNote(s, "Mengukur lag…")};
  if (!s.devices().empty())
    return {StatusColor::orange, "Menunggu aplikasi di HP…",
            "Buka aplikasi Tavelo di HP (terbuka otomatis saat dicolok)."};
  return {StatusColor::gray, "Colokkan HP lewat USB",
          "Pastikan USB debugging di HP aktif dan izin debugging diterima."};
}

PermissionRowModel permissionRow(const std::string& title, const std::string& detail, bool granted,
                                 bool settingsPages) {
  PermissionRowModel row;
  row.title = title;
  row.detail = detail;
  row.granted = granted;
  row.symbol = granted ? "checkmark.circle.fill" : "exclamationmark.circle.fill";
  row.symbolColor = granted ? StatusColor::green : StatusColor::orange;
  // A missing grant alone is not enough: without settings pages the row shows no button.
  row.showsButton = !granted && settingsPages;
  return row;
}

}  // namespace

// Returns a reference to a static array, so the entries stay valid for the whole run and the
// length of 3 is part of the type.
const PresetSegment (&presetSegments())[3] {
  static const PresetSegment segments[3] = {
      {"besar", "Teks besar"}, {"seimbang", "Seimbang"}, {"luas", "Luas"}};
  return segments;
}

std::string latencyText(double latencyMs) {
  // A wild measurement must not make the conversion undefined; nobody reads a
  // lag of more than a day anyway.
  const double bounded = std::min(latencyMs, 86'400'000.0);
  // A lag of 12.5 is shown as 13, and one of 0.3 as 0.
  return "Lag ±" + std::to_string(std::llround(bounded)) + " ms";
}

std::string presetHint(const AppState& state) {
  std::string hint;
  const auto& sizes = state.presetSizes();
  if (auto it = sizes.find(state.presetKey()); it != sizes.end()) hint = it->second + " — ";
  const std::string& key = state.presetKey();
  if (key == "besar") {
    hint += "teks paling mudah dibaca, ruang kerja kecil";
  } else if (key == "luas") {
    hint += "ruang kerja paling luas, teks kecil";
  } else {
    // Also reached by an unknown key, which thus gets this description although no segment is
    // selected.
    hint += "tajam dan cukup luas (disarankan)";
  }
  return hint;
}

MainViewModel mainViewModel(const AppState& state) {
  MainViewModel m;
  StatusRow row = statusRow(state);
  m.statusColor = row.color;
  m.statusTitle = row.title;
  // Moved because row is not used after this.
  m.statusDetail = std::move(row.detail);
  if (!state.devices().empty()) {
    std::string line = "HP: ";
    for (size_t i = 0; i < state.devices().size(); ++i) {
      if (i > 0) line += ", ";
      line += state.devices()[i];
    }
    m.deviceLine = std::move(line);
  }
  const auto& texts = state.permissionTexts();
  m.permissionsTitle = texts.boxTitle;
  m.screenPermRow =
      permissionRow(texts.screenTitle, texts.screenDetail, state.screenPerm(), texts.settingsPages);
  m.axPermRow = permissionRow(texts.axTitle, texts.axDetail, state.axPerm(), texts.settingsPages);
  if (!state.displaysHint().empty()) m.displaysHint = state.displaysHint();
  for (int i = 0; i < 3; ++i)
    if (state.presetKey() == presetSegments()[i].key) m.selectedSegment = i;
  m.presetHint = presetHint(state);
  // Follows the connection alone; the pause flag and the faults are not consulted.
  m.refreshEnabled = state.connected();
  m.pauseTitle = state.paused() ? "Mulai lagi" : "Hentikan";
  // MainView restyles its button only when this symbol changes, so the title and tint must keep
  // switching on the same flag.
  m.pauseSymbol = state.paused() ? "play.fill" : "stop.fill";
  m.pauseTint = state.paused() ? PauseTint::accent : PauseTint::red;
  return m;
}

}  // namespace tavelo
