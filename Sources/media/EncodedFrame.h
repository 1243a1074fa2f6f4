#pragma once
// One encoded H.264 access unit, handed from the encoder (which fills it on its
// output thread) to the stream server (which packs it for the wire). A plain
// value, copied freely. It lives apart from both, so that neither the video
// folder nor the link folder includes the other.

#include <cstdint>
#include <optional>
#include <vector>

namespace tavelo {

struct EncodedFrame {
  // Every NAL unit of the sample in order, each preceded by 00 00 00 01;
  // parameter sets are not inserted. May be empty.
  std::vector<uint8_t> data;
  // The compressed sample is a sync sample.
  bool keyframe = false;
  // On keyframes: the SPS and PPS NAL units (header byte included, no start
  // code, no length prefix). Always absent when keyframe is false.
  std::optional<std::vector<uint8_t>> sps;
  std::optional<std::vector<uint8_t>> pps;
  // The value passed to encode() with the frame (host-clock nanoseconds).
  uint64_t captureTS = 0;
};

}  // namespace tavelo
