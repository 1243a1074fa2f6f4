/*
 * Allocates NV12 pictures as one aligned block, luma then chroma, and recycles them through a
 * pool. A picture from acquire() carries a deleter that hands it back to the pool's free list,
 * which the mutex guards together with the count.
 */
#include "platform/PixelBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace tavelo::platform {
namespace {

// Rows start on 64-byte boundaries so that the SIMD paths of the converters
// and encoders never take their unaligned fallbacks.
constexpr int kAlignment = 64;

// Rounds up to the next multiple of 64: 1080 gives 1088, while 1920 stays 1920.
int alignedStride(int width) { return (width + kAlignment - 1) / kAlignment * kAlignment; }

}  // namespace

void PixelBuffer::Free::operator()(uint8_t* p) const { std::free(p); }

PixelBuffer::PixelBuffer(int width, int height)
    : width_(width), height_(height), stride_(alignedStride(width)) {
  size_t bytes = yBytes() + static_cast<size_t>(stride_) * chromaHeight();
  bytes = (bytes + kAlignment - 1) / kAlignment * kAlignment;
  auto* p = static_cast<uint8_t*>(std::aligned_alloc(kAlignment, bytes));
  if (p == nullptr) throw std::bad_alloc();
  storage_.reset(p);
}

void PixelBuffer::fill(uint8_t y, uint8_t cb, uint8_t cr) {
  for (int row = 0; row < height_; ++row) std::memset(yPlane() + row * stride_, y, width_);
  for (int row = 0; row < chromaHeight(); ++row) {
    uint8_t* line = uvPlane() + row * stride_;
    // An odd width rounds up to a whole pair: 1921 pixels take 961 pairs, 1922 bytes, which the
    // stride of 1984 still holds.
    for (int pair = 0; pair < (width_ + 1) / 2; ++pair) {
      line[2 * pair] = cb;
      line[2 * pair + 1] = cr;
    }
  }
}

std::shared_ptr<PixelBufferPool> PixelBufferPool::create(int width, int height) {
  return std::shared_ptr<PixelBufferPool>(new PixelBufferPool(width, height));
}

PixelBufferPtr PixelBufferPool::acquire() {
  std::unique_ptr<PixelBuffer> buffer;
  {
    std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      buffer = std::move(free_.back());
      free_.pop_back();
    } else {
      ++allocated_;
    }
  }
  // Allocated after the lock is released, so other threads need not wait for it.
  if (!buffer) buffer = std::make_unique<PixelBuffer>(width_, height_);
  // Weak, so that a picture still in use does not keep the pool alive; once the pool is gone, the
  // deleter frees the picture itself.
  std::weak_ptr<PixelBufferPool> pool = weak_from_this();
  return PixelBufferPtr(buffer.release(), [pool](PixelBuffer* b) {
    if (auto owner = pool.lock()) {
      owner->giveBack(b);
    } else {
      delete b;
    }
  });
}

void PixelBufferPool::giveBack(PixelBuffer* buffer) {
  std::lock_guard lock(mutex_);
  free_.emplace_back(buffer);
}

size_t PixelBufferPool::allocatedCount() const {
  std::lock_guard lock(mutex_);
  return allocated_;
}

}  // namespace tavelo::platform
