#include "ui/StatusRules.h"

#include <cmath>

namespace tavelo {

namespace {

const std::string kNoPictureTitle = "Gambar tidak terkirim";

std::string leadingPart(const StatusInputs& in) {
  if (in.paused) return "Dihentikan";
  if (!in.adbFound) return "adb tidak ditemukan";
  // A phone that gets no picture is not "Tersambung" in any sense the user
  // cares about.
  if (in.connected && !in.encodeError.empty()) return kNoPictureTitle + (": " + in.encodeError);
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
  // Without the port no phone can come: the log's line is shown as it is.
  if (!in.serverError.empty()) parts.push_back("Tavelo: server gagal " + in.serverError);
  // Nor a phone without the app, without the page's port.
  if (!in.webServerError.empty())
    parts.push_back("Tavelo: server browser gagal " + in.webServerError);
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
