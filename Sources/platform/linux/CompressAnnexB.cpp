/*
 * Cuts one encoder output buffer at its start codes and rebuilds it as a sample. splitAnnexB walks
 * from one start code to the next; AnnexBFramer::sample sorts the units it yields, diverting
 * parameter sets into members that outlive the call and copying the rest.
 */
#include "platform/linux/CompressAnnexB.h"

namespace tavelo::platform::linux {
namespace {

// Index just past the next 00 00 01 at or after `from`, or npos.
size_t nextStart(std::span<const uint8_t> s, size_t from) {
  for (size_t i = from; i + 3 <= s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) return i + 3;
  }
  return std::span<const uint8_t>::extent;
}

constexpr int kSps = 7;
constexpr int kPps = 8;
constexpr uint8_t kStartCode[] = {0, 0, 0, 1};

}  // namespace

std::vector<std::span<const uint8_t>> splitAnnexB(std::span<const uint8_t> stream) {
  std::vector<std::span<const uint8_t>> units;
  size_t begin = nextStart(stream, 0);
  while (begin != std::span<const uint8_t>::extent) {
    size_t next = nextStart(stream, begin);
    // For 00 00 00 01 67 AA 00 00 00 01 68 the first unit begins at 4 and nextStart returns 10, so
    // end starts at 7; the zero at 6 belongs to the four-byte code and is trimmed, leaving 67 AA.
    size_t end = next == std::span<const uint8_t>::extent ? stream.size() : next - 3;
    // A four-byte start code and trailing_zero_8bits both leave zeros here.
    while (end > begin && stream[end - 1] == 0) --end;
    if (end > begin) units.push_back(stream.subspan(begin, end - begin));
    begin = next;
  }
  return units;
}

CompressedSamplePtr AnnexBFramer::sample(std::span<const uint8_t> stream, bool keyframe,
                                         MediaTime presentationTime) {
  auto out = std::make_shared<CompressedSample>();
  out->data.reserve(stream.size() + 16);
  bool changedSets = false;
  for (auto unit : splitAnnexB(stream)) {
    int type = nalType(unit);
    if (type == kSps || type == kPps) {
      auto& kept = type == kSps ? sps_ : pps_;
      if (!std::equal(unit.begin(), unit.end(), kept.begin(), kept.end())) {
        kept.assign(unit.begin(), unit.end());
        changedSets = true;
      }
      continue;
    }
    out->data.insert(out->data.end(), std::begin(kStartCode), std::end(kStartCode));
    out->data.insert(out->data.end(), unit.begin(), unit.end());
  }
  // Built anew only on a change, so samples already handed out keep the sets they were made with.
  // Until both an SPS and a PPS have been seen the pointer stays null.
  if (changedSets && !sps_.empty() && !pps_.empty()) {
    sets_ = std::make_shared<const ParameterSets>(ParameterSets{sps_, pps_});
  }
  out->keyframe = keyframe;
  out->parameterSets = sets_;
  out->presentationTime = presentationTime;
  return out;
}

}  // namespace tavelo::platform::linux
