#pragma once
// FFmpeg's H.264 decoder set up the way a phone shows a live stream: every
// packet goes to the decoder at once (no parser, so no waiting for the next
// access unit), low-delay output, one slice-threaded worker, fast flags.
// Parameter sets from a video configuration packet are sent in-band in front
// of the next access unit, so a size change needs no new decoder.
//
// Used on one thread (the stand-in's receiving thread).

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "phone/lib/Picture.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace tavelo::phone {

class H264Decoder {
 public:
  H264Decoder();
  ~H264Decoder();
  H264Decoder(const H264Decoder&) = delete;
  H264Decoder& operator=(const H264Decoder&) = delete;

  // Empty when the decoder opened; otherwise why it did not.
  const std::string& openError() const { return openError_; }

  // Remembers SPS and PPS (NAL units without start codes) for the next access unit.
  void setParameterSets(std::span<const uint8_t> sps, std::span<const uint8_t> pps);

  struct Result {
    bool ok = false;       // decoded (an empty access unit counts, with no picture)
    bool picture = false;  // a picture was produced and is now in `out`
    std::string error;     // why not, when !ok
  };
  // Decodes one access unit (Annex B). On a picture, copies it into `out`
  // (reusing its buffers) and stamps it with `captureTS`.
  Result decode(std::span<const uint8_t> accessUnit, uint64_t captureTS, Picture& out);

 private:
  bool copyOut(Picture& out, uint64_t captureTS);

  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::string openError_;
  std::vector<uint8_t> pendingParameterSets_;
  std::vector<uint8_t> joined_;
};

}  // namespace tavelo::phone
