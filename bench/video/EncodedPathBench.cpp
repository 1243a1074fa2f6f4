// The way of one compressed frame from the encoder's output buffer into the
// bytes the stream server writes: what it took before (cut into
// length-prefixed units, copied out of the sample's block buffer, rewritten
// into start-code form, written into its packet: four copies) and what it
// takes now (cut once into start-code form, moved through the encoder,
// written into its packet: two copies). The frames are shaped as x264 writes
// them with slice threads: parameter sets and an SEI on keyframes, four
// slices, every unit after the first behind a three-byte start code.
#include <benchmark/benchmark.h>

#include <cstring>
#include <span>
#include <vector>

#include "link/Wire.h"
#include "media/EncodedFrame.h"
#include "platform/linux/CompressAnnexB.h"

namespace tavelo::bench {
namespace {

using platform::linux::AnnexBFramer;
using platform::linux::nalType;
using platform::linux::splitAnnexB;

std::vector<uint8_t> x264Frame(size_t size, bool key) {
  std::vector<uint8_t> out;
  auto unit = [&](bool longCode, std::vector<uint8_t> bytes) {
    if (longCode) out.push_back(0);
    out.insert(out.end(), {0, 0, 1});
    out.insert(out.end(), bytes.begin(), bytes.end());
  };
  if (key) {
    unit(true, {0x67, 0x64, 0x00, 0x28, 0xac, 0xd9, 0x40, 0x92});
    unit(true, {0x68, 0xeb, 0xe3, 0xcb, 0x22, 0xc0});
    unit(false, std::vector<uint8_t>(600, 0x05));
  }
  // Slice bytes without 00 00 pairs, as emulation prevention leaves them.
  size_t slice = size / 4;
  for (int i = 0; i < 4; ++i) {
    std::vector<uint8_t> bytes(slice);
    for (size_t j = 0; j < slice; ++j) bytes[j] = static_cast<uint8_t>(0x10 + (j * 7) % 200);
    bytes[0] = key ? 0x65 : 0x41;
    unit(i == 0 && !key, std::move(bytes));
  }
  return out;
}

// What the sessions, the encoder and the server did to a frame before.
std::vector<uint8_t> before(std::span<const uint8_t> stream, uint64_t stamp, bool key) {
  // The session: SPS and PPS out, every other unit behind four length bytes.
  std::vector<uint8_t> prefixed, sps, pps;
  prefixed.reserve(stream.size() + 16);
  for (auto unit : splitAnnexB(stream)) {
    int type = nalType(unit);
    if (type == 7) {
      sps.assign(unit.begin(), unit.end());
    } else if (type == 8) {
      pps.assign(unit.begin(), unit.end());
    } else {
      appendBE(prefixed, static_cast<uint32_t>(unit.size()));
      prefixed.insert(prefixed.end(), unit.begin(), unit.end());
    }
  }
  // The encoder: the block buffer copied out, then rewritten unit by unit.
  std::vector<uint8_t> copied(prefixed.size());
  std::memcpy(copied.data(), prefixed.data(), prefixed.size());
  EncodedFrame frame;
  frame.data.reserve(copied.size() + 16);
  for (size_t at = 0; at + 4 <= copied.size();) {
    size_t length = readBE<uint32_t>(copied, at);
    frame.data.insert(frame.data.end(), {0, 0, 0, 1});
    frame.data.insert(frame.data.end(), copied.begin() + static_cast<std::ptrdiff_t>(at + 4),
                      copied.begin() + static_cast<std::ptrdiff_t>(at + 4 + length));
    at += 4 + length;
  }
  frame.keyframe = key;
  frame.captureTS = stamp;
  // The server: the frame written into its packet.
  std::vector<uint8_t> out;
  appendVideoFramePacket(out, frame);
  return out;
}

std::vector<uint8_t> now(AnnexBFramer& framer, std::span<const uint8_t> stream, uint64_t stamp,
                         bool key) {
  auto sample = framer.sample(stream, key, platform::MediaTime::fromNanos(stamp));
  EncodedFrame frame;
  frame.data = std::move(sample->data);
  frame.keyframe = sample->keyframe;
  frame.captureTS = stamp;
  std::vector<uint8_t> out;
  appendVideoFramePacket(out, frame);
  return out;
}

void BM_EncodedPathBefore(benchmark::State& state) {
  bool key = state.range(1) != 0;
  auto stream = x264Frame(static_cast<size_t>(state.range(0)), key);
  uint64_t stamp = 0;
  for (auto _ : state) benchmark::DoNotOptimize(before(stream, ++stamp, key));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_EncodedPathBefore)->Args({25'000, 0})->Args({100'000, 1})->Args({400'000, 1});

void BM_EncodedPathNow(benchmark::State& state) {
  bool key = state.range(1) != 0;
  auto stream = x264Frame(static_cast<size_t>(state.range(0)), key);
  AnnexBFramer framer;
  uint64_t stamp = 0;
  for (auto _ : state) benchmark::DoNotOptimize(now(framer, stream, ++stamp, key));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_EncodedPathNow)->Args({25'000, 0})->Args({100'000, 1})->Args({400'000, 1});

// Both ways give the same packet, byte for byte: the wire has not changed.
void BM_EncodedPathSameBytes(benchmark::State& state) {
  AnnexBFramer framer;
  bool same = true;
  for (auto _ : state) {
    for (bool key : {true, false}) {
      auto stream = x264Frame(10'000, key);
      same = same && before(stream, 5, key) == now(framer, stream, 5, key);
    }
  }
  if (!same) state.SkipWithError("the two ways give different packets");
}
BENCHMARK(BM_EncodedPathSameBytes)->Iterations(1);

}  // namespace
}  // namespace tavelo::bench

BENCHMARK_MAIN();
