// The libavcodec compressor's own parts: start-code splitting, the property
// mapping onto encoder options, and the session's creation and answers.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Log.h"
#include "platform/linux/CompressAnnexB.h"
#include "platform/linux/CompressLibav.h"
#include "platform/linux/CompressLibavOptions.h"
#include "video/H264Encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace tavelo::platform::linux {
namespace {

using Bytes = std::vector<uint8_t>;

// Tests the compressor from the bottom up: cutting encoder output into units, setting properties
// on a codec context that is not yet opened, and then whole sessions that encode real pictures. A
// session is created from a specification, takes its properties, is opened by
// prepareToEncodeFrames and answers on an output thread of its own. The session tests therefore
// collect answers under a mutex and wait with a deadline. Most of them turn hardware off so that
// the result does not depend on the machine.
TEST(AnnexB, SplitsOnThreeAndFourByteStartCodes) {
  struct Case {
    const char* name;
    Bytes stream;
    std::vector<Bytes> units;
  };
  // The expected units carry no start codes. The extra zero of a four-byte code belongs to the
  // code and not to the end of the unit before it, and zeros at the very end are padding. Two
  // codes back to back enclose nothing and yield no unit.
  const std::vector<Case> cases = {
      {"four-byte codes", {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3}, {{0x67, 1, 2}, {0x68, 3}}},
      {"three-byte codes", {0, 0, 1, 0x65, 9, 0, 0, 1, 0x41}, {{0x65, 9}, {0x41}}},
      {"trailing zeros dropped", {0, 0, 1, 0x41, 5, 0, 0, 0, 0}, {{0x41, 5}}},
      {"leading garbage skipped", {7, 7, 0, 0, 1, 0x41}, {{0x41}}},
      {"no start code", {1, 2, 3}, {}},
      {"empty", {}, {}},
      {"empty units skipped", {0, 0, 1, 0, 0, 1, 0x41}, {{0x41}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> got;
    for (auto u : splitAnnexB(c.stream)) got.emplace_back(u.begin(), u.end());
    EXPECT_EQ(got, c.units);
  }
}

TEST(AnnexB, FramerTakesOutTheSetsAndGivesEveryOtherUnitAFourByteCode) {
  AnnexBFramer framer;
  // Cut at its codes this is 67 64, 68 ee, 06 5 and 65 1 2 3, followed by two padding zeros. The
  // first two are the sequence and picture parameter sets. The codes before 06 and 65 have three
  // bytes, so the sample has to grow by one zero at each.
  Bytes key = {0, 0, 0,    1, 0x67, 0x64, 0, 0,    0, 1, 0x68, 0xee, 0,
               0, 1, 0x06, 5, 0,    0,    1, 0x65, 1, 2, 3,    0,    0};
  auto first = framer.sample(key, true, MediaTime::fromNanos(7));
  EXPECT_EQ(first->data, (Bytes{0, 0, 0, 1, 0x06, 5, 0, 0, 0, 1, 0x65, 1, 2, 3}));
  EXPECT_TRUE(first->keyframe);
  EXPECT_EQ(first->presentationTime.valueIn(1'000'000'000), 7);
  ASSERT_TRUE(first->parameterSets);
  // The sets are held without start codes, apart from the sample data.
  EXPECT_EQ(*first->parameterSets, (ParameterSets{{0x67, 0x64}, {0x68, 0xee}}));

  // A unit with no sets before it, as frames between keyframes have.
  auto plain = framer.sample(Bytes{0, 0, 1, 0x41, 9}, false, MediaTime::fromNanos(8));
  EXPECT_EQ(plain->data, (Bytes{0, 0, 0, 1, 0x41, 9}));
  EXPECT_FALSE(plain->keyframe);
  // Compares pointers, not contents: the sample refers to the same stored pair.
  EXPECT_EQ(plain->parameterSets, first->parameterSets) << "the sets seen last stay";

  // The same bytes again must not make a new pair, so a reader can tell by the pointer that the
  // sets are unchanged.
  auto again = framer.sample(key, true, MediaTime::fromNanos(9));
  EXPECT_EQ(again->parameterSets, first->parameterSets) << "unchanged sets are shared";

  // Brings a new picture set alone. The framer joins it with the sequence set it remembers, giving
  // 67 64 with 68 ef.
  auto changed = framer.sample(Bytes{0, 0, 0, 1, 0x68, 0xef, 0, 0, 0, 1, 0x65, 4}, true,
                               MediaTime::fromNanos(10));
  ASSERT_TRUE(changed->parameterSets);
  EXPECT_EQ(*changed->parameterSets, (ParameterSets{{0x67, 0x64}, {0x68, 0xef}}));

  // A separate framer, because the first one already remembers both sets. Here a sequence set
  // arrives without a picture set, and half a pair is not handed out.
  AnnexBFramer fresh;
  EXPECT_FALSE(
      fresh.sample(Bytes{0, 0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x65}, true, MediaTime::fromNanos(1))
          ->parameterSets)
      << "no sets before both were seen";
}

// Holds a libx264 context that is allocated but never opened, which is the state in which options
// can still be set. Allocating it with the codec also creates the private options that privOption
// reads. The knobs take settings that have no place in the context.
struct X264Context : ::testing::Test {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  AVCodecContext* context = avcodec_alloc_context3(codec);
  SessionKnobs knobs;
  ~X264Context() override { avcodec_free_context(&context); }
  std::string privOption(const char* name) {
    uint8_t* value = nullptr;
    // A question mark stands for an option that cannot be read, so a misspelt name fails the
    // comparison instead of crashing.
    if (av_opt_get(context->priv_data, name, 0, &value) < 0) return "?";
    std::string s(reinterpret_cast<char*>(value));
    // av_opt_get allocates the text and leaves it to the caller to free, hence the copy made
    // first.
    av_free(value);
    return s;
  }
  Status apply(CompressionProperty key, PropertyValue value) {
    return applyProperty(context, EncoderFamily::x264, key, value, knobs);
  }
};

TEST_F(X264Context, EveryPropertyBecomesAnOption) {
  ASSERT_TRUE(codec);
  ASSERT_EQ(applyBaseOptions(context, EncoderFamily::x264, false, 3), 0);
  EXPECT_EQ(context->thread_count, 3);
  // Slice threads share the work within one frame. Frame threads would work on several frames at
  // once and add a delay for each.
  EXPECT_EQ(context->thread_type, FF_THREAD_SLICE);
  // FFmpeg's name for the limited video range.
  EXPECT_EQ(context->color_range, AVCOL_RANGE_MPEG);
  EXPECT_EQ(privOption("sc_threshold"), "0");
  EXPECT_EQ(privOption("forced-idr"), "true");

  std::string r709(kColorITU_R_709_2);
  EXPECT_EQ(apply(CompressionProperty::realTime, true), 0);
  EXPECT_EQ(privOption("tune"), "zerolatency");
  EXPECT_EQ(apply(CompressionProperty::allowFrameReordering, false), 0);
  EXPECT_EQ(context->max_b_frames, 0);
  EXPECT_EQ(apply(CompressionProperty::profileLevel,
                  std::string(kProfileLevelH264ConstrainedHighAutoLevel)),
            0);
  // x264 has no separate profile name for constrained high. Leaving out B-frames, as set just
  // above, is part of that constraint.
  EXPECT_EQ(privOption("profile"), "high");
  EXPECT_EQ(apply(CompressionProperty::averageBitRate, int64_t{24'000'000}), 0);
  EXPECT_EQ(context->bit_rate, 24'000'000);
  EXPECT_EQ(apply(CompressionProperty::expectedFrameRate, int64_t{60}), 0);
  EXPECT_EQ(av_cmp_q(context->framerate, AVRational{60, 1}), 0);
  EXPECT_EQ(apply(CompressionProperty::maxKeyFrameInterval, int64_t{7200}), 0);
  // This limit counts frames: 7200 of them at 60 per second last 120 seconds, the same span as the
  // duration limit below.
  EXPECT_EQ(context->gop_size, 7200);
  EXPECT_EQ(apply(CompressionProperty::maxKeyFrameIntervalDuration, int64_t{120}), 0);
  // The context can express the keyframe distance in frames but not in seconds, so the duration is
  // kept in the knobs.
  EXPECT_EQ(knobs.maxKeyFrameIntervalSeconds, 120.0);
  // Asking for no power saving is accepted because there is nothing to do; asking for it is
  // refused in the next test.
  EXPECT_EQ(apply(CompressionProperty::maximizePowerEfficiency, false), 0);
  EXPECT_EQ(apply(CompressionProperty::prioritizeEncodingSpeedOverQuality, true), 0);
  EXPECT_EQ(privOption("preset"), "ultrafast");
  EXPECT_EQ(apply(CompressionProperty::colorPrimaries, r709), 0);
  EXPECT_EQ(apply(CompressionProperty::transferFunction, r709), 0);
  EXPECT_EQ(apply(CompressionProperty::yCbCrMatrix, r709), 0);
  EXPECT_EQ(context->color_primaries, AVCOL_PRI_BT709);
  EXPECT_EQ(context->color_trc, AVCOL_TRC_BT709);
  EXPECT_EQ(context->colorspace, AVCOL_SPC_BT709);
}

TEST_F(X264Context, ValuesTheEncoderCannotHonourAreRefused) {
  struct Case {
    const char* name;
    CompressionProperty key;
    PropertyValue value;
    Status status;
  };
  // The two statuses tell two failures apart. A well-formed value that this encoder has no setting
  // for is not supported, while a value of the wrong type or outside its range is a parameter
  // error.
  const std::vector<Case> cases = {
      {"another profile", CompressionProperty::profileLevel, std::string("H264_Main_AutoLevel"),
       kStatusPropertyNotSupported},
      {"power efficiency on", CompressionProperty::maximizePowerEfficiency, true,
       kStatusPropertyNotSupported},
      {"another matrix", CompressionProperty::yCbCrMatrix, std::string("ITU_R_601_4"),
       kStatusPropertyNotSupported},
      {"bit rate as text", CompressionProperty::averageBitRate, std::string("fast"),
       kStatusParameterError},
      {"negative bit rate", CompressionProperty::averageBitRate, int64_t{-5},
       kStatusParameterError},
      {"zero frame rate", CompressionProperty::expectedFrameRate, int64_t{0},
       kStatusParameterError},
      {"real time as a number", CompressionProperty::realTime, int64_t{1}, kStatusParameterError},
  };
  // All rows use one context, so a refusal that left something half set would carry over to the
  // checks after the loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(apply(c.key, c.value), c.status);
  }
  // The context is still usable for the properties that follow.
  EXPECT_EQ(apply(CompressionProperty::averageBitRate, int64_t{1000}), 0);
  EXPECT_EQ(context->bit_rate, 1000);
}

TEST(LibavOptions, RateBoundIsTheBitrateWithTwoFramesOfBuffer) {
  struct Case {
    const char* name;
    int64_t bitrate;  // 0: not set
    int fps;          // 0: not set
    int64_t maxRate;
    int bufferBits;
  };
  // The buffer is bitrate * 2 / fps. At 24,000,000 and 60 that is 800,000 bits, and half the frame
  // rate doubles it to 1,600,000. With 8,000,000 and the assumed 60 the result 266,666.67 is cut
  // down to 266,666.
  const Case cases[] = {
      {"the default stream", 24'000'000, 60, 24'000'000, 800'000},
      {"a slower frame rate gets a longer buffer", 24'000'000, 30, 24'000'000, 1'600'000},
      {"no frame rate: 60 assumed", 8'000'000, 0, 8'000'000, 266'666},
      {"no bitrate: no bound", 0, 60, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    ASSERT_TRUE(codec);
    // A new context for each row, so that a rate set by one row cannot reach a row that leaves it
    // unset.
    AVCodecContext* context = avcodec_alloc_context3(codec);
    SessionKnobs knobs;
    // Zero leaves the property untouched rather than passing 0 on; a frame rate of 0 would be
    // refused.
    if (c.bitrate > 0) {
      ASSERT_EQ(applyProperty(context, EncoderFamily::x264, CompressionProperty::averageBitRate,
                              c.bitrate, knobs),
                0);
    }
    if (c.fps > 0) {
      ASSERT_EQ(applyProperty(context, EncoderFamily::x264, CompressionProperty::expectedFrameRate,
                              int64_t{c.fps}, knobs),
                0);
    }
    // Comes after both properties, because it gets no rates as arguments and has to find them in
    // the context.
    EXPECT_EQ(applyRateBound(context, EncoderFamily::x264), 0);
    EXPECT_EQ(context->rc_max_rate, c.maxRate);
    EXPECT_EQ(context->rc_buffer_size, c.bufferBits);
    avcodec_free_context(&context);
  }
}

TEST(LibavCompressor, HardwareRequestsFailWithoutHardwareAndSoftwareWorks) {
  LibavCompressorOptions options;
  // Makes the compressor behave as on a machine without a hardware encoder, wherever the test
  // runs.
  options.tryHardware = false;
  LibavCompressor compressor(options);
  EncoderSpecification lowLatency;
  lowLatency.enableLowLatencyRateControl = true;
  EncoderSpecification hardware;
  hardware.requireHardwareAcceleratedVideoEncoder = true;
  EncoderSpecification software;
  software.enableHardwareAcceleratedVideoEncoder = false;
  // Low-latency rate control counts as a demand for hardware here, so it fails as the explicit
  // requirement does instead of falling back to software.
  for (const auto& spec : {lowLatency, hardware}) {
    auto created = compressor.createSession(320, 240, spec);
    EXPECT_NE(created.status, 0);
    EXPECT_FALSE(created.session);
  }
  auto created = compressor.createSession(320, 240, software);
  EXPECT_EQ(created.status, 0);
  EXPECT_TRUE(created.session);
  // The default thread count stays within 2 to 4 on any machine.
  EXPECT_GE(compressor.threads(), 2);
  EXPECT_LE(compressor.threads(), 4);
}

// A process held to 2 CPUs of a big machine (taskset, a container's cpuset)
// encodes as a 2-core machine does: 4 slice threads on 2 CPUs only make each
// frame later.
TEST(LibavCompressor, CountsTheCpusThisProcessMayRunOnNotTheMachines) {
  // The CPUs this test may use need not be numbered from 0 or without gaps, so their ids are
  // collected and each case takes the first few of them.
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &all)) cpus.push_back(c);
  }
  struct Case {
    int allowed;
    int threads;
  };
  // The expected counts agree with half the CPUs held between 2 and 4: 1 and 2 CPUs are raised to
  // 2 threads, 4 give 2, 8 give 4, and 16 are cut from 8 to 4.
  for (Case c : {Case{1, 2}, Case{2, 2}, Case{4, 2}, Case{8, 4}, Case{16, 4}}) {
    // A case that needs more CPUs than the process has cannot be set up and is passed over.
    if (c.allowed > static_cast<int>(cpus.size())) continue;
    SCOPED_TRACE(c.allowed);
    int usable = 0, threads = 0;
    // Affinity is the calling thread's: a thread of its own leaves the test's alone.
    std::thread([&] {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (int i = 0; i < c.allowed; ++i) CPU_SET(cpus[static_cast<size_t>(i)], &some);
      // On failure both results stay 0, and the comparisons after the join report it.
      if (sched_setaffinity(0, sizeof some, &some) != 0) return;
      usable = usableCpuCount();
      // Built on the restricted thread, since the count depends on the affinity of the thread that
      // asks.
      threads = LibavCompressor().threads();
    }).join();
    EXPECT_EQ(usable, c.allowed);
    EXPECT_EQ(threads, c.threads);
  }
}

// Whatever the calls write to this process's stderr.
template <typename Calls>
std::string stderrOf(Calls calls) {
  // Text buffered earlier goes to the real stderr first, or it would be counted as written by the
  // calls.
  std::fflush(stderr);
  // An array and not a string literal, because mkstemp writes the chosen name over the X
  // characters.
  char path[] = "/tmp/tavelo-stderr-XXXXXX";
  int file = mkstemp(path);
  // Keeps the real stderr open under another number so that it can be put back. Redirecting the
  // descriptor catches output from C libraries too, which replacing a C++ stream buffer would
  // miss.
  int saved = dup(STDERR_FILENO);
  dup2(file, STDERR_FILENO);
  calls();
  // Must come before the descriptor is restored; anything still buffered would otherwise land on
  // the real stderr and be missing from the result.
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string written;
  char buffer[4096];
  // The file and the redirected stderr shared one offset, which the writes moved to the end, so
  // reading has to go back to the start.
  lseek(file, 0, SEEK_SET);
  // Read returns 0 at the end and a negative value on an error; both end the loop.
  for (ssize_t n; (n = read(file, buffer, sizeof buffer)) > 0;) written.append(buffer, n);
  close(file);
  unlink(path);
  return written;
}

TEST(LibavCompressor, HardwareProbesOnAMachineWithoutHardwarePrintNothing) {
  // Default options, so that hardware is really tried, unlike in the other tests here.
  LibavCompressor compressor;
  EncoderSpecification lowLatency;
  lowLatency.enableLowLatencyRateControl = true;
  EncoderSpecification hardware;
  hardware.requireHardwareAcceleratedVideoEncoder = true;
  std::vector<Status> statuses;
  bool hardwareFound = false;
  std::string written = stderrOf([&] {
    // The second round repeats the same two requests to see whether the remembered answers match
    // the probed ones. It is left out once hardware has turned up, as the test is then skipped.
    for (int connection = 0; connection < 2 && !hardwareFound; ++connection) {
      for (const auto& spec : {lowLatency, hardware}) {
        auto created = compressor.createSession(320, 240, spec);
        hardwareFound |= created.session != nullptr;
        statuses.push_back(created.status);
      }
    }
  });
  // Outside the lambda: a skip there would only end the lambda. Not a need of
  // CI: the install script brings no hardware.
  if (hardwareFound) GTEST_SKIP() << "this machine has a hardware H.264 encoder";
  EXPECT_EQ(written, "");
  // Two rounds of two requests: entries 0 and 2 belong to low latency, entries 1 and 3 to the
  // hardware requirement.
  ASSERT_EQ(statuses.size(), 4u);
  EXPECT_EQ(statuses[0], statuses[2]) << "a probe remembered answers as the probe did";
  EXPECT_EQ(statuses[1], statuses[3]);
  // FFmpeg's own errors outside a probe still reach stderr.
  std::string after = stderrOf([] { av_log(nullptr, AV_LOG_ERROR, "still heard\n"); });
  EXPECT_NE(after.find("still heard"), std::string::npos);
}

// Collects the answers of a session in the order they arrive. They come from the session's output
// thread, so the list is touched under the mutex.
struct Answers {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<Status, CompressedSamplePtr>> list;
  CompressionOutputHandler handler() {
    // The handler keeps a plain pointer to this object, so the object has to be there for as long
    // as answers can still come.
    return [this](Status s, CompressedSamplePtr p) {
      std::lock_guard lock(mutex);
      list.emplace_back(s, std::move(p));
      changed.notify_all();
    };
  }
  bool waitFor(size_t n) {
    std::unique_lock lock(mutex);
    // The condition is checked before waiting, so answers that came earlier count. The deadline
    // turns a lost answer into a failed test instead of a hang.
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return list.size() >= n; });
  }
};

TEST(LibavSession, AnswersEveryFrameAndRejectsWrongPictures) {
  LibavCompressorOptions options;
  options.tryHardware = false;
  LibavCompressor compressor(options);
  EncoderSpecification software;
  software.enableHardwareAcceleratedVideoEncoder = false;
  auto session = compressor.createSession(320, 240, software).session;
  ASSERT_TRUE(session);
  // Without these the encoder holds frames back for its lookahead.
  EXPECT_EQ(session->setProperty(CompressionProperty::realTime, true), 0);
  EXPECT_EQ(session->setProperty(CompressionProperty::allowFrameReordering, false), 0);
  ASSERT_EQ(session->prepareToEncodeFrames(), 0);
  // The encoder was opened by prepareToEncodeFrames, so settings have to be made before that call.
  EXPECT_NE(session->setProperty(CompressionProperty::averageBitRate, int64_t{1}), 0)
      << "too late once the encoder is open";

  auto right = PixelBufferPool::create(320, 240)->acquire();
  right->fill(100, 128, 128);
  // A quarter of the session's area, to be refused for its size.
  auto wrong = PixelBufferPool::create(160, 120)->acquire();
  Answers answers;
  // Good, wrong size, no picture, good: the refused frames lie between the encoded ones, so the
  // checks by index below also show that answers keep the order of the calls.
  session->encodeFrame(right, MediaTime::fromNanos(1'000'000), MediaTime::invalid(), std::nullopt,
                       answers.handler());
  session->encodeFrame(wrong, MediaTime::fromNanos(2'000'000), MediaTime::invalid(), std::nullopt,
                       answers.handler());
  session->encodeFrame(nullptr, MediaTime::fromNanos(3'000'000), MediaTime::invalid(), std::nullopt,
                       answers.handler());
  // The first picture of a stream is a keyframe anyway. This later one asks for it through its
  // frame properties.
  session->encodeFrame(right, MediaTime::fromNanos(4'000'000), MediaTime::invalid(),
                       FrameProperties{true, {}, {}}, answers.handler());
  // Four answers for four calls: a refused picture is answered through the handler too, not just
  // by a return value.
  ASSERT_TRUE(answers.waitFor(4));
  std::lock_guard lock(answers.mutex);
  EXPECT_EQ(answers.list[0].first, 0);
  ASSERT_TRUE(answers.list[0].second);
  const auto& first = *answers.list[0].second;
  ASSERT_TRUE(first.parameterSets);
  EXPECT_FALSE(first.parameterSets->sps.empty());
  EXPECT_FALSE(first.parameterSets->pps.empty());
  EXPECT_TRUE(first.keyframe);
  // The sample data begins with a four-byte start code, the form the framer gives every unit.
  EXPECT_EQ(Bytes(first.data.begin(), first.data.begin() + 4), (Bytes{0, 0, 0, 1}));
  // The stamp comes back in nanoseconds as it was given.
  EXPECT_EQ(first.presentationTime.valueIn(1'000'000'000), 1'000'000);
  EXPECT_EQ(answers.list[1].first, kStatusParameterError);
  EXPECT_FALSE(answers.list[1].second);
  EXPECT_EQ(answers.list[2].first, kStatusParameterError);
  EXPECT_EQ(answers.list[3].first, 0);
  ASSERT_TRUE(answers.list[3].second);
  EXPECT_TRUE(answers.list[3].second->keyframe) << "the requested keyframe";
}

TEST(LibavSession, NoAnswerAfterInvalidate) {
  LibavCompressorOptions options;
  options.tryHardware = false;
  LibavCompressor compressor(options);
  EncoderSpecification software;
  software.enableHardwareAcceleratedVideoEncoder = false;
  auto session = compressor.createSession(320, 240, software).session;
  ASSERT_TRUE(session);
  session->prepareToEncodeFrames();
  auto picture = PixelBufferPool::create(320, 240)->acquire();
  picture->fill(50, 128, 128);
  Answers answers;
  // The frames are not waited for, so invalidate can arrive while some are still being encoded.
  for (int i = 0; i < 20; ++i) {
    session->encodeFrame(picture, MediaTime::fromNanos(1'000'000 * (i + 1)), MediaTime::invalid(),
                         std::nullopt, answers.handler());
  }
  session->invalidate();
  // Counted after invalidate has returned. How many frames were answered by then depends on
  // timing, so the test compares against this number instead of a fixed one.
  size_t seen;
  {
    std::lock_guard lock(answers.mutex);
    seen = answers.list.size();
  }
  // A frame offered too late is refused by the return value, and its handler must not be called
  // either.
  EXPECT_NE(session->encodeFrame(picture, MediaTime::fromNanos(99'000'000), MediaTime::invalid(),
                                 std::nullopt, answers.handler()),
            0);
  // Once the thread has been joined no answer can still be on its way, which makes the comparison
  // below final.
  session.reset();  // joins the output thread
  std::lock_guard lock(answers.mutex);
  EXPECT_EQ(answers.list.size(), seen) << "nothing answered once invalidate returned";
}

TEST(LibavSession, EncoderReleasedFromItsOwnOutputEndsCleanly) {
  LibavCompressorOptions options;
  options.tryHardware = false;
  auto encoder = H264Encoder::create(
      320, 240, 60, 1'000'000, std::make_shared<LibavCompressor>(options), SteadyClock::shared());
  ASSERT_TRUE(encoder->setup());
  std::mutex mutex;
  std::condition_variable done;
  bool released = false;
  // A second reference, which the output handler lets go of. The test's own reference is dropped
  // after encode.
  std::shared_ptr<H264Encoder> holder = encoder;
  // The owner lets go of the encoder while its output is being handled, so
  // the session ends on its own output thread.
  encoder->onOutput = [&](EncodedFrame) {
    std::lock_guard lock(mutex);
    holder.reset();
    released = true;
    done.notify_all();
  };
  auto picture = PixelBufferPool::create(320, 240)->acquire();
  picture->fill(80, 128, 128);
  encoder->encode(picture, 1, false);
  // If no output has come yet, holder now has the last reference and the reset in the handler
  // destroys the encoder on the session's output thread. That thread cannot join itself, so the
  // session needs another way to end there.
  encoder.reset();
  {
    std::unique_lock lock(mutex);
    // The flag is checked before waiting, so a release that already happened is not missed.
    EXPECT_TRUE(done.wait_for(lock, std::chrono::seconds(20), [&] { return released; }));
  }
  // The set-up's log lines must be written before the process ends: the log
  // queue still writing while statics are destroyed is a race of its own.
  flushLog();
}

}  // namespace
}  // namespace tavelo::platform::linux
