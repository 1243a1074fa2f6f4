#pragma once
// What the main window shows, derived from AppState alone: a pure function,
// so that every rule of the window is tested without widgets, and the widgets
// only put these values on screen. Free of Qt on purpose; main thread like
// AppState.

#include <optional>
#include <string>

#include "ui/AppState.h"

namespace tavelo {

enum class StatusColor { gray, red, orange, green };

// The pause button's two looks: red "Hentikan" with "stop.fill" while
// running, accent-coloured "Mulai lagi" with "play.fill" while paused.
enum class PauseTint { red, accent };

struct PermissionRowModel {
  std::string title;
  std::string detail;
  bool granted = false;
  // "checkmark.circle.fill" (green) when granted, else
  // "exclamationmark.circle.fill" (orange).
  std::string symbol;
  StatusColor symbolColor = StatusColor::orange;
  // "Buka Pengaturan" for a missing grant; only where the platform has a page.
  bool showsButton = false;
};

struct MainViewModel {
  StatusColor statusColor = StatusColor::gray;
  std::string statusTitle;
  std::string statusDetail;
  // "HP: A1, B2"; absent while the device list is empty.
  std::optional<std::string> deviceLine;

  std::string permissionsTitle;  // the box: "Izin sistem", or the platform's
  PermissionRowModel screenPermRow;
  PermissionRowModel axPermRow;
  // Under "Atur posisi monitor…" when no display tool could be opened.
  std::optional<std::string> displaysHint;

  // Index into presetSegments() of the segment whose key is `presetKey`;
  // absent for an unknown key (then no segment is selected).
  std::optional<int> selectedSegment;
  std::string presetHint;

  bool refreshEnabled = false;  // "Segarkan gambar" needs a connected phone

  std::string pauseTitle;
  std::string pauseSymbol;
  PauseTint pauseTint = PauseTint::red;
};

struct PresetSegment {
  const char* key;
  const char* label;
};
// "Teks besar" (besar), "Seimbang" (seimbang), "Luas" (luas), in that order.
const PresetSegment (&presetSegments())[3];

// The status rules tried in order, the most urgent fault first (pause, a
// port that cannot be had, connected with the encoder rejecting every frame,
// adb missing with no phone connected, connected without screen recording,
// connected with and without a latency, devices waiting, nothing plugged
// in); the accessibility permission plays no part in them. A missing adb
// beside a connection is a note in the detail, not a red row.
MainViewModel mainViewModel(const AppState& state);

// The hint under the picker: "<size> — <description>" when `presetSizes` has
// the key, else the description alone.
std::string presetHint(const AppState& state);

// "Lag ±N ms" with N the latency rounded half away from zero.
std::string latencyText(double latencyMs);

}  // namespace tavelo
