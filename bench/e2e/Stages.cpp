#include "Stages.h"

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "phone/lib/FrameStats.h"

namespace tavelo::bench {
namespace {

// The capture stamp, then when the frame left each stage (0 when it did not
// pass through it): grabbed, converted, encode start, encoded, written.
struct StageLine {
  uint64_t at[5] = {};
};

std::map<uint64_t, StageLine> readLines(const std::string& path) {
  std::map<uint64_t, StageLine> lines;
  std::ifstream in(path);
  std::string text;
  while (std::getline(in, text)) {
    std::istringstream fields(text);
    uint64_t capture = 0;
    StageLine l;
    if (fields >> capture >> l.at[0] >> l.at[1] >> l.at[2] >> l.at[3] >> l.at[4]) {
      lines[capture] = l;
    }
  }
  return lines;
}

double p50(std::vector<double>& v) { return v.empty() ? NAN : phone::percentile(v, 50); }

}  // namespace

StageSplit splitByStage(const std::string& path, const std::vector<ChangeSample>& samples) {
  auto lines = readLines(path);
  std::vector<double> wait, grab, convert, toEncoder, encode, send, toPhone, decode;
  // From `from` to `to` in ms, when the frame passed both points in order.
  auto span = [](std::vector<double>& into, uint64_t from, uint64_t to) {
    if (from != 0 && to >= from) into.push_back(static_cast<double>(to - from) / 1e6);
  };
  StageSplit s;
  for (const auto& sample : samples) {
    auto it = lines.find(sample.captureNs);
    if (sample.captureNs == 0 || it == lines.end()) continue;
    const uint64_t* at = it->second.at;
    ++s.joined;
    if (sample.captureWaitMs >= 0) wait.push_back(sample.captureWaitMs);
    span(grab, sample.captureNs, at[0]);
    span(convert, at[0], at[1]);
    span(toEncoder, at[1], at[2]);
    span(encode, at[2], at[3]);
    span(send, at[3], at[4]);
    span(toPhone, at[4], sample.receivedNs);
    if (sample.decodeMs >= 0) decode.push_back(sample.decodeMs);
  }
  s.captureWait = p50(wait);
  s.grab = p50(grab);
  s.convert = p50(convert);
  s.toEncoder = p50(toEncoder);
  s.encode = p50(encode);
  s.send = p50(send);
  s.toPhone = p50(toPhone);
  s.decode = p50(decode);
  return s;
}

}  // namespace tavelo::bench
