#pragma once
// Real H.264 for testing the stand-in's decoding: pictures of solid colours
// encoded by libx264 through libavcodec, split into what Tavelo's encoder
// hands the stream server (access unit without parameter sets, keyframe flag,
// SPS and PPS on keyframes).

#include <cstdint>
#include <string>
#include <vector>

#include "media/EncodedFrame.h"

namespace tavelo::testing {

struct TestStream {
  std::string error;  // empty when encoding worked
  std::vector<EncodedFrame> frames;
};

// One frame per colour (0xRRGGBB), the first a keyframe, the rest P-frames
// unless listed in `keyframes` (indexes).
TestStream encodeColours(int width, int height, const std::vector<uint32_t>& colours,
                         const std::vector<size_t>& keyframes = {});

}  // namespace tavelo::testing
