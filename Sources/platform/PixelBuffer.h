#pragma once
// An NV12 picture (4:2:0, 8 bits, Y plane then interleaved CbCr plane, video
// range, BT.709 matrix): what capture delivers and the compressor takes.
// Buffers come from a PixelBufferPool and are shared: the frame pump keeps the
// newest one while the encoder reads it, and a buffer returns to its pool when
// the last holder lets go. Whoever fills a buffer does so before sharing it;
// afterwards it is read-only for everybody.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tavelo::platform {

class PixelBuffer {
 public:
  PixelBuffer(int width, int height);
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  // Luma: height rows of yStride() bytes, width() of them used.
  uint8_t* yPlane() { return storage_.get(); }
  const uint8_t* yPlane() const { return storage_.get(); }
  int yStride() const { return stride_; }
  // Chroma: (height + 1) / 2 rows of Cb Cr pairs, uvStride() bytes each.
  uint8_t* uvPlane() { return storage_.get() + yBytes(); }
  const uint8_t* uvPlane() const { return storage_.get() + yBytes(); }
  int uvStride() const { return stride_; }
  int chromaHeight() const { return (height_ + 1) / 2; }

  // Fills the whole picture with one Y'CbCr colour.
  void fill(uint8_t y, uint8_t cb, uint8_t cr);

 private:
  size_t yBytes() const { return static_cast<size_t>(stride_) * height_; }
  struct Free {
    void operator()(uint8_t* p) const;
  };
  int width_;
  int height_;
  int stride_;
  std::unique_ptr<uint8_t, Free> storage_;
};

using PixelBufferPtr = std::shared_ptr<PixelBuffer>;

// Hands out buffers of one size and takes them back when released, so that a
// steady stream of frames reuses the same few pictures. Thread-safe: buffers
// may be released on any thread, also after the pool itself is gone.
class PixelBufferPool : public std::enable_shared_from_this<PixelBufferPool> {
 public:
  static std::shared_ptr<PixelBufferPool> create(int width, int height);

  // A free buffer, or a new one when all are in use. Its content is whatever
  // its last user left.
  PixelBufferPtr acquire();

  int width() const { return width_; }
  int height() const { return height_; }
  // Buffers made so far (in use or free).
  size_t allocatedCount() const;

 private:
  PixelBufferPool(int width, int height) : width_(width), height_(height) {}
  void giveBack(PixelBuffer* buffer);

  int width_;
  int height_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<PixelBuffer>> free_;
  size_t allocated_ = 0;
};

}  // namespace tavelo::platform
