#include "ui/StatusRules.h"

#include <cmath>

namespace tavelo {

namespace {

const std::string kNoPictureTitle = "Gambar tidak terkirim";
const std::string kNoAdb = "adb tidak ditemukan";

std::string leadingPart(const StatusInputs& in) {
  if (in.paused) return "Dihentikan";
  // Without its ports no phone can come, whatever else is right.
  if (!in.portFaults.empty()) return portFaultTitle(in.portFaults);
  // A phone that gets no picture is not "Tersambung" in any sense the user
  // cares about.
  if (in.connected && !in.encodeError.empty()) return kNoPictureTitle + (": " + in.encodeError);
  if (!in.adbFound && !in.connected) return kNoAdb;
  if (in.connected) {
    if (in.latencyMs > 0) {
      // std::lround rounds halves away from zero: 12.5 -> 13.
      return "Tersambung · lag ±" + std::to_string(std::lround(in.latencyMs)) + " ms";
    }
    return "Tersambung";
  }
  if (in.hasDevices) return "HP terdeteksi, menunggu aplikasi di HP…";
  return "Colokkan HP lewat USB";
}

}  // namespace

std::vector<std::string> statusParts(const StatusInputs& in) {
  std::vector<std::string> parts{leadingPart(in)};
  if (!in.adbFound && parts.front() != kNoAdb) parts.push_back(kNoAdb);
  if (!in.screenPerm && !in.screenMissingPart.empty()) parts.push_back(in.screenMissingPart);
  if (!in.axPerm && !in.axMissingPart.empty()) parts.push_back(in.axMissingPart);
  return parts;
}

std::string statusLine(const StatusInputs& in) {
  std::string line;
  for (const auto& part : statusParts(in)) {
    if (!line.empty()) line += " · ";
    line += part;
  }
  return line;
}

std::string pauseTitle(bool paused) { return paused ? "Mulai lagi" : "Hentikan"; }

}  // namespace tavelo
