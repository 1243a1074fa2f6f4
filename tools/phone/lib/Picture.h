#pragma once
// One decoded picture as the stand-in keeps it: 8-bit 4:2:0 planes (Y, U, V)
// copied out of the decoder, with the colour details needed to turn a pixel
// back into RGB. Buffers are reused when a picture of the same size is copied
// in again, so keeping the newest picture costs no allocation per frame.
// A plain value; not thread-safe.

#include <cstdint>
#include <string>
#include <vector>

namespace tavelo::phone {

struct Rgb {
  int r = 0;
  int g = 0;
  int b = 0;
  bool operator==(const Rgb&) const = default;
};

// Largest difference of the three channels.
int colourDistance(Rgb a, Rgb b);

struct Picture {
  int width = 0;
  int height = 0;
  // Plane 0 is luma at width x height; planes 1 and 2 are chroma at half size
  // (rounded up). Strides are the plane widths.
  std::vector<uint8_t> y, u, v;
  bool fullRange = false;        // JPEG range instead of video range
  bool bt601 = false;            // BT.601 matrix instead of BT.709
  uint64_t captureTS = 0;        // the frame packet's timestamp
  uint64_t decodeNanos = 0;      // how long the decoder took for it
  uint64_t receivedAtNanos = 0;  // steady-clock time its frame packet had arrived whole

  bool empty() const { return width <= 0 || height <= 0; }
  int chromaWidth() const { return (width + 1) / 2; }
  int chromaHeight() const { return (height + 1) / 2; }

  // The colour at (x, y), clamped into the picture.
  Rgb rgbAt(int x, int y) const;
  // The mean colour of a square of side 2*radius+1 around (x, y); smooths
  // the ringing that compression leaves at edges.
  Rgb meanRgb(int x, int y, int radius) const;
  // RGB24, row after row.
  std::vector<uint8_t> toRgb24() const;
};

// Writes `picture` as a PNG file; empty on success, otherwise why not.
std::string savePng(const Picture& picture, const std::string& path);
// The same for raw RGB24 pixels.
std::string savePngRgb24(const uint8_t* rgb, int width, int height, const std::string& path);

}  // namespace tavelo::phone
