#pragma once
// The window's status rows as states and what each must show: shared by the
// view-model test, the widget test and the screenshot test, so all three
// check the same table.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/AppState.h"
#include "ui/qt/MainViewModel.h"

namespace tavelo::testing {

struct StatusRowCase {
  const char* name;  // also the screenshot's file name
  std::function<void(AppState&)> apply;
  StatusColor color;
  std::string title;
  std::string detail;
  std::optional<std::string> deviceLine;
  bool screenGranted;
  bool axGranted;
};

// Starts from a live-looking state: both permissions granted, sizes known.
inline void liveBase(AppState& s) {
  s.setScreenPerm(true);
  s.setAxPerm(true);
  s.setPresetSizes({{"besar", "1170×540"}, {"seimbang", "1560×720"}, {"luas", "2340×1080"}});
}

// Every rule, each in a state where it is the first that holds.
inline std::vector<StatusRowCase> statusRows() {
  return {
      {"1-dihentikan",
       [](AppState& s) {
         liveBase(s);
         s.setConnected(true);
         s.setPaused(true);
       },
       StatusColor::gray, "Dihentikan",
       "Monitor di HP sudah dilepas. Klik Mulai lagi untuk menyambung kembali.", std::nullopt, true,
       true},
      {"2-adb-tidak-ditemukan",
       [](AppState& s) {
         liveBase(s);
         s.setDevices({"R58M123ABC"});  // a missing adb outranks a listed phone
         s.setAdbFound(false);
         s.setAdbHint("Pasang adb: sudo apt install adb.");
       },
       StatusColor::red, "adb tidak ditemukan",
       "Pasang adb: sudo apt install adb. Tavelo mencarinya lagi setiap 2 detik.",
       std::string("HP: R58M123ABC"), true, true},
      {"3-butuh-izin",
       [](AppState& s) {
         liveBase(s);
         s.setConnected(true);
         s.setScreenPerm(false);
         s.setDevices({"R58M123ABC"});
       },
       StatusColor::orange, "Tersambung, tapi butuh izin",
       "Izinkan Perekaman Layar di bawah, lalu buka ulang aplikasi.", std::string("HP: R58M123ABC"),
       false, true},
      {"4-tersambung-lag",
       [](AppState& s) {
         liveBase(s);
         s.setConnected(true);
         s.setLatencyMs(12.5);  // halves round away from zero
         s.setDevices({"R58M123ABC"});
       },
       StatusColor::green, "Tersambung", "Lag ±13 ms", std::string("HP: R58M123ABC"), true, true},
      {"5-mengukur-lag",
       [](AppState& s) {
         liveBase(s);
         s.setConnected(true);
         s.setAxPerm(false);  // accessibility alone leaves the status green
       },
       StatusColor::green, "Tersambung", "Mengukur lag…", std::nullopt, true, false},
      {"6-menunggu-aplikasi",
       [](AppState& s) {
         liveBase(s);
         s.setDevices({"A1", "B2"});
       },
       StatusColor::orange, "Menunggu aplikasi di HP…",
       "Buka aplikasi Tavelo di HP (terbuka otomatis saat dicolok).", std::string("HP: A1, B2"),
       true, true},
      {"7-colokkan-hp",
       [](AppState& s) {
         liveBase(s);
         s.setLatencyMs(40);  // a stale latency without a connection shows nothing
       },
       StatusColor::gray, "Colokkan HP lewat USB",
       "Pastikan USB debugging di HP aktif dan izin debugging diterima.", std::nullopt, true, true},
      {"8-gambar-tidak-terkirim",
       [](AppState& s) {
         liveBase(s);
         s.setConnected(true);
         s.setLatencyMs(12.5);    // a failing encoder outranks the last latency
         s.setScreenPerm(false);  // and a missing permission
         s.setEncodeError("encode gagal -12903");
       },
       StatusColor::red, "Gambar tidak terkirim",
       "encode gagal -12903. Tavelo mencoba lagi pada setiap gambar baru.", std::nullopt, false,
       true},
      {"9-port-dipakai",
       [](AppState& s) {
         liveBase(s);
         s.setAdbFound(false);  // a taken port outranks a missing adb
         s.setPortFaults({{27183, "Address already in use"}});
       },
       StatusColor::red, "Port 27183 dipakai program lain",
       "HP tidak bisa tersambung selama itu. Tutup program tersebut; Tavelo mencoba lagi setiap 2 "
       "detik.",
       std::nullopt, true, true},
      {"10-tersambung-tanpa-adb",
       [](AppState& s) {
         liveBase(s);
         s.setConnected(true);  // streams through the adb that was found
         s.setLatencyMs(12);
         s.setAdbFound(false);
       },
       StatusColor::green, "Tersambung",
       "Lag ±12 ms · adb tidak ditemukan, HP berikutnya tidak akan terdeteksi", std::nullopt, true,
       true},
  };
}

}  // namespace tavelo::testing
