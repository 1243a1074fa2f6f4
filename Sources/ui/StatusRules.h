#pragma once
// The status line's rules as a pure function of what the controller knows at
// the moment of a refresh. No state, no platform calls: the controller reads
// the permissions, the server's client flag and the bridge, then asks here.

#include <string>
#include <vector>

#include "ui/StatusFaults.h"

namespace tavelo {

struct StatusInputs {
  bool paused = false;
  bool adbFound = false;
  bool connected = false;  // the stream server exists and has a client
  double latencyMs = 0;
  bool hasDevices = false;  // the device bridge lists at least one phone
  bool screenPerm = false;
  bool axPerm = false;
  // The encoder's error while it rejects every frame ("encode gagal -12903");
  // empty while it works.
  std::string encodeError;
  // The ports Tavelo cannot listen on, the phone's first; empty while every
  // one listens.
  std::vector<PortFault> portFaults;
  // The parts shown for a missing grant; an empty one is left out.
  std::string screenMissingPart = "butuh izin Perekaman Layar";
  std::string axMissingPart = "butuh izin Aksesibilitas (untuk sentuhan)";
};

// The parts of the status line in order, the most urgent fault first: the
// first that applies of "Dihentikan", the ports' fault (portFaultTitle),
// "Gambar tidak terkirim: <error>" (a connected phone whose frames the
// encoder rejects), "adb tidak ditemukan" (no phone connected),
// "Tersambung[ · lag ±N ms]", "HP terdeteksi, menunggu aplikasi di HP…",
// "Colokkan HP lewat USB"; then "adb tidak ditemukan" behind a connection (the
// phone streams through the adb that was found; the next one would not be
// seen), and one part for each missing permission (the platform's wording).
std::vector<std::string> statusParts(const StatusInputs& in);

// The parts joined by " · " (space, U+00B7, space).
std::string statusLine(const StatusInputs& in);

// The pause entry's title: "Mulai lagi" while paused, else "Hentikan".
std::string pauseTitle(bool paused);

}  // namespace tavelo
