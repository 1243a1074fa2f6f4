// The encoder's own rules, on the simulated compressor and the simulated clock:
// creation attempts and their log lines, the property table, presentation
// times, keyframes and their parameter sets, and samples handed on uncopied.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/SimScheduler.h"
#include "platform/sim/CompressSim.h"
#include "support/LogCapture.h"
#include "video/H264Encoder.h"

namespace tavelo {
namespace {

using platform::CompressedSample;
using platform::CompressionProperty;
using platform::MediaTime;
using platform::sim::SimAnswer;
using platform::sim::SimCompressor;

// Drives one encoder from picture to finished frame without real hardware or real time. A call to
// encode() records a submission on the session at once, but the compressor's answer waits on the
// output queue until sim->runDue() or runFor() runs; only then does onOutput append to frames. So
// each test calls setup() before it expects output, scripts statuses and answers before the call
// they are meant for, and runs the scheduler before it looks at frames. The clock moves only with
// the scheduler or a new time base, which makes presentation times exact.
struct EncoderFixture : ::testing::Test {
  // Members initialise in declaration order, and each of the next three is built from those above
  // it: queue from scheduler, compressor from queue, encoder from compressor and scheduler. Keep
  // that order.
  std::shared_ptr<SimScheduler> sim = SimScheduler::create(100.0);
  std::shared_ptr<SimQueue> output = sim->makeQueue("compressor output");
  std::shared_ptr<SimCompressor> compressor = std::make_shared<SimCompressor>(output);
  std::shared_ptr<H264Encoder> encoder =
      H264Encoder::create(640, 360, 60, 24'000'000, compressor, *sim);
  std::vector<EncodedFrame> frames;
  std::shared_ptr<platform::PixelBufferPool> pool = platform::PixelBufferPool::create(640, 360);

  void SetUp() override {
    // The callback holds a bare pointer to the fixture, so it may run only while the fixture
    // lives. Tests that need other behaviour replace it after this point.
    encoder->onOutput = [this](EncodedFrame f) { frames.push_back(std::move(f)); };
  }
  // The luma value marks a picture, so a test can tell from the simulated output which one was
  // encoded. Chroma stays the same throughout.
  platform::PixelBufferPtr picture(uint8_t luma = 16) {
    auto buffer = pool->acquire();
    buffer->fill(luma, 128, 128);
    return buffer;
  }
};

TEST_F(EncoderFixture, CreatesALowLatencySessionAndSetsEveryPropertyInOrder) {
  testing::LogCapture log;
  ASSERT_TRUE(encoder->setup());
  auto creations = compressor->creations();
  ASSERT_EQ(creations.size(), 1u);
  EXPECT_EQ(creations[0].width, 640);
  EXPECT_EQ(creations[0].height, 360);
  // The field is an optional, so comparing it with true also fails when it was left unset. The
  // hardware requirement below must be unset, not merely false.
  EXPECT_EQ(creations[0].encoderSpec.enableLowLatencyRateControl, true);
  EXPECT_FALSE(creations[0].encoderSpec.requireHardwareAcceleratedVideoEncoder.has_value());

  auto session = compressor->lastSession();
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->prepared());
  EXPECT_EQ(encoder->session, session);
  using V = platform::PropertyValue;
  std::string r709(platform::kColorITU_R_709_2);
  // The bit rate and frame rate are the fixture's own arguments. The two keyframe limits agree
  // with each other: 7200 frames at 60 a second last 120 s.
  const std::vector<std::pair<CompressionProperty, V>> expected = {
      {CompressionProperty::realTime, V{true}},
      {CompressionProperty::allowFrameReordering, V{false}},
      {CompressionProperty::profileLevel,
       V{std::string(platform::kProfileLevelH264ConstrainedHighAutoLevel)}},
      {CompressionProperty::averageBitRate, V{int64_t{24'000'000}}},
      {CompressionProperty::expectedFrameRate, V{int64_t{60}}},
      {CompressionProperty::maxKeyFrameInterval, V{int64_t{7200}}},
      {CompressionProperty::maxKeyFrameIntervalDuration, V{int64_t{120}}},
      {CompressionProperty::maximizePowerEfficiency, V{false}},
      {CompressionProperty::prioritizeEncodingSpeedOverQuality, V{true}},
      {CompressionProperty::colorPrimaries, V{r709}},
      {CompressionProperty::transferFunction, V{r709}},
      {CompressionProperty::yCbCrMatrix, V{r709}},
  };
  // Vector equality checks order and length too, so a property that is added, dropped or moved
  // fails here and the table must change with it.
  EXPECT_EQ(session->properties(), expected);
  EXPECT_TRUE(log.messages().empty());
}

// Calling setup() again must report success and leave the session alone. The creation count would
// show a second session even if it were thrown away at once.
TEST_F(EncoderFixture, SecondSetupKeepsTheFirstSession) {
  ASSERT_TRUE(encoder->setup());
  auto first = encoder->session;
  EXPECT_TRUE(encoder->setup());
  EXPECT_EQ(encoder->session, first);
  EXPECT_EQ(compressor->creations().size(), 1u);
}

TEST_F(EncoderFixture, RefusedPropertiesAreLoggedAndTheRestStillSet) {
  // Statuses are set before setup(), because that is when the properties are applied. A refusal
  // costs a log line but does not make setup() fail.
  compressor->setPropertyStatus(CompressionProperty::profileLevel, -12900);
  compressor->setPropertyStatus(CompressionProperty::maximizePowerEfficiency, -12901);
  testing::LogCapture log;
  ASSERT_TRUE(encoder->setup());
  EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                "Tavelo: properti ProfileLevel ditolak (-12900)",
                                "Tavelo: properti MaximizePowerEfficiency ditolak (-12901)"}));
  // The session lists what it was asked to set, refused or not, so the count is still the full
  // table of 12. A setup that stopped at the first refusal would list fewer.
  EXPECT_EQ(compressor->lastSession()->properties().size(), 12u);
}

TEST_F(EncoderFixture, CreationAttemptsFallBackInOrder) {
  struct Case {
    const char* name;
    // Each entry answers one creation attempt in turn, and attempts beyond the script succeed.
    // With the single entry -12915, the first attempt fails and the second gets a session, hence
    // two attempts and one log line.
    std::vector<std::pair<int32_t, bool>> script;  // status, with session
    bool result;
    std::vector<std::string> log;
    size_t attempts;
  };
  // A nonzero status fails an attempt even when a session comes with it. Status 0 without a
  // session depends on the attempt: on the first it ends setup() with no fallback, on the second
  // it still leads to the software encoder.
  const std::vector<Case> cases = {
      {"hardware low-latency", {}, true, {}, 1},
      {"hardware without low latency",
       {{-12915, true}},
       true,
       {"Tavelo: mode low-latency tidak tersedia (-12915), pakai encoder biasa"},
       2},
      {"software after both hardware attempts",
       {{-12915, true}, {-12908, true}},
       true,
       {"Tavelo: mode low-latency tidak tersedia (-12915), pakai encoder biasa",
        "Tavelo: encoder hardware tidak tersedia (-12908), pakai encoder software"},
       3},
      {"nothing at all",
       {{-1, true}, {-2, true}, {-3, true}},
       false,
       {"Tavelo: mode low-latency tidak tersedia (-1), pakai encoder biasa",
        "Tavelo: encoder hardware tidak tersedia (-2), pakai encoder software",
        "Tavelo: gagal membuat encoder (-3)"},
       3},
      {"first attempt answers without a session",
       {{0, false}},
       false,
       {"Tavelo: gagal membuat encoder (0)"},
       1},
      {"software answers without a session",
       {{-1, true}, {0, false}, {0, false}},
       false,
       {"Tavelo: mode low-latency tidak tersedia (-1), pakai encoder biasa",
        "Tavelo: encoder hardware tidak tersedia (0), pakai encoder software",
        "Tavelo: gagal membuat encoder (0)"},
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case needs its own compressor, since the scripts, the creation list and the memory of
    // fallback lines already logged belong to it. A shared one would swallow the lines expected
    // from later cases.
    auto comp = std::make_shared<SimCompressor>(output);
    for (auto [status, with] : c.script) comp->scriptCreation(status, with);
    auto enc = H264Encoder::create(640, 360, 60, 1000, comp, *sim);
    testing::LogCapture log;
    EXPECT_EQ(enc->setup(), c.result);
    EXPECT_EQ(log.messages(), c.log);
    EXPECT_EQ(enc->session != nullptr, c.result);
    auto creations = comp->creations();
    // Stops the test before the indexed checks below could read past the list.
    ASSERT_EQ(creations.size(), c.attempts);
    if (creations.size() >= 2) {
      EXPECT_EQ(creations[1].encoderSpec.requireHardwareAcceleratedVideoEncoder, true);
      EXPECT_FALSE(creations[1].encoderSpec.enableLowLatencyRateControl.has_value());
    }
    if (creations.size() >= 3) {
      EXPECT_EQ(creations[2].encoderSpec.enableHardwareAcceleratedVideoEncoder, false);
    }
    // A failed encoder stays a no-op.
    enc->encode(picture(), 1, false);
    sim->runDue();
  }
}

TEST_F(EncoderFixture, FallbackLinesAreSaidOncePerCompressor) {
  // Every connection makes a new encoder on the same compressor.
  testing::LogCapture log;
  // Two scripted failures per round push each encoder to its third attempt, which succeeds: 3
  // encoders with 3 attempts make the 9 creations. The memory of what was logged must outlive the
  // encoder, or the two lines would appear three times.
  for (int i = 0; i < 3; ++i) {
    compressor->scriptCreation(-12915, true);
    compressor->scriptCreation(-12908, true);
    auto next = H264Encoder::create(640, 360, 60, 24'000'000, compressor, *sim);
    ASSERT_TRUE(next->setup());
  }
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{
                "Tavelo: mode low-latency tidak tersedia (-12915), pakai encoder biasa",
                "Tavelo: encoder hardware tidak tersedia (-12908), pakai encoder software"}));
  EXPECT_EQ(compressor->creations().size(), 9u) << "each encoder still tries every way";
}

TEST_F(EncoderFixture, EncodeWithoutSessionDoesNothing) {
  // Even a forced keyframe does not create a session on demand. The frame also leaves lastPTS()
  // invalid, so it uses up no presentation time.
  encoder->encode(picture(), 7, true);
  sim->runFor(1);
  EXPECT_TRUE(frames.empty());
  EXPECT_FALSE(encoder->lastPTS().valid);
  EXPECT_TRUE(compressor->creations().empty());
}

// The rule traced here: a frame takes the clock if that is later than the last time given out,
// otherwise the last time plus 1 us. It has to hold when the clock stands still and when it goes
// back.
TEST_F(EncoderFixture, PresentationTimesIncreaseStrictly) {
  ASSERT_TRUE(encoder->setup());
  sim->setHostTimeBase(1'000'000'000'000ULL);
  auto session = compressor->lastSession();
  const MediaTime t0 = MediaTime::fromNanos(sim->hostTimeNanos());

  encoder->encode(picture(), 1, false);  // the first takes the clock unchanged
  encoder->encode(picture(), 2, false);  // same tick: t + 1 us
  encoder->encode(picture(), 3, false);  // still the same tick: t + 2 us
  sim->runFor(0.000'000'5);              // 0.5 us later: still not later than t + 2 us
  encoder->encode(picture(), 4, false);
  sim->runFor(0.01);  // clearly later: the clock again
  encoder->encode(picture(), 5, false);
  // Reading the clock after encode() gives the time the fifth frame got, because nothing has run
  // the scheduler in between.
  const MediaTime t5 = MediaTime::fromNanos(sim->hostTimeNanos());
  sim->setHostTimeBase(1'000'000'000'000ULL - 1'000'000'000ULL);  // the clock reads 1 s earlier
  encoder->encode(picture(), 6, false);

  auto submissions = session->submissions();
  ASSERT_EQ(submissions.size(), 6u);
  auto us = [](int64_t n) { return MediaTime::make(n, 1'000'000); };
  const std::vector<MediaTime> expected = {
      t0, platform::add(t0, us(1)), platform::add(t0, us(2)), platform::add(t0, us(3)),
      t5, platform::add(t5, us(1)),
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    // Times are matched with compare() rather than field by field, as equal times may be written
    // in different timescales.
    EXPECT_EQ(platform::compare(submissions[i].presentationTime, expected[i]), 0);
    EXPECT_FALSE(submissions[i].duration.valid);
  }
  // The encoder remembers the adjusted time, not the clock reading. Otherwise a run of frames in
  // one tick would all get the same t + 1 us.
  EXPECT_EQ(platform::compare(encoder->lastPTS(), expected.back()), 0);
}

TEST_F(EncoderFixture, ForceKeyIsTheOnlyFramePropertyAndGivesAKeyframe) {
  ASSERT_TRUE(encoder->setup());
  encoder->encode(picture(1), 10, false);
  encoder->encode(picture(2), 11, false);
  encoder->encode(picture(3), 12, true);
  encoder->encode(picture(4), 13, false);
  sim->runDue();
  auto submissions = compressor->lastSession()->submissions();
  ASSERT_EQ(submissions.size(), 4u);
  // An ordinary frame carries no property object at all, rather than one with the flag set to
  // false.
  EXPECT_FALSE(submissions[0].frameProperties.has_value());
  EXPECT_FALSE(submissions[1].frameProperties.has_value());
  ASSERT_TRUE(submissions[2].frameProperties.has_value());
  EXPECT_TRUE(submissions[2].frameProperties->forceKeyFrame);
  EXPECT_FALSE(submissions[3].frameProperties.has_value());

  ASSERT_EQ(frames.size(), 4u);
  // The first frame is a keyframe without being asked for, as it opens the session; the third is
  // one because encode() was told to force it.
  const bool keys[] = {true, false, true, false};
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].captureTS, 10 + i);
    EXPECT_EQ(frames[i].keyframe, keys[i]);
    EXPECT_EQ(frames[i].sps.has_value(), keys[i]) << "parameter sets only on keyframes";
    EXPECT_EQ(frames[i].pps.has_value(), keys[i]);
  }
  EXPECT_EQ(*frames[0].sps, (std::vector<uint8_t>{0x67, 0x64, 0x00, 0x1f, 0xac, 0xd9}));
  EXPECT_EQ(*frames[0].pps, (std::vector<uint8_t>{0x68, 0xeb, 0xe3, 0xcb}));
  // The simulated unit: header, index, first luma sample; in start-code form.
  EXPECT_EQ(frames[3].data, (std::vector<uint8_t>{0, 0, 0, 1, 0x41, 0x80, 0x80, 0x80, 0x83, 4}));
}

// Samples scripted byte for byte, through the whole output path.
TEST_F(EncoderFixture, SamplesPassThroughUncopiedWithParameterSetsOnKeyframesOnly) {
  const std::vector<uint8_t> slices = {0, 0, 0, 1, 0x65, 1, 2, 0, 0, 0, 1, 0x65, 3};
  const platform::ParameterSets sets{{0x67, 7}, {0x68, 8}};
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    bool keyframe;
    bool withSets;
    bool expectSets;
  };
  const std::vector<Case> cases = {
      {"keyframe with its sets", slices, true, true, true},
      {"other frames leave the sets out", {0, 0, 0, 1, 0x41, 9}, false, true, false},
      {"a keyframe before the session has both sets", slices, true, false, false},
      {"an empty frame is still a frame", {}, false, true, false},
  };
  ASSERT_TRUE(encoder->setup());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one encoder and one list, so each must start empty for the size check and
    // index 0 to refer to its own frame.
    frames.clear();
    auto sample = std::make_shared<CompressedSample>();
    sample->data = c.data;
    sample->keyframe = c.keyframe;
    if (c.withSets) sample->parameterSets = std::make_shared<const platform::ParameterSets>(sets);
    // Taken before the sample is handed over. Moving a vector keeps its storage, so the same
    // address at the far end proves that no copy was made.
    const uint8_t* bytes = sample->data.data();
    compressor->scriptAnswer(SimAnswer{0, sample});
    // No keyframe is requested in any case, so the flag on the output can only come from the
    // sample itself.
    encoder->encode(picture(), 99, false);
    sim->runDue();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].data, c.data);
    // With no bytes there is no storage whose address could be compared.
    if (!c.data.empty()) {
      EXPECT_EQ(frames[0].data.data(), bytes) << "the encoder's bytes are moved, not copied";
    }
    EXPECT_EQ(frames[0].keyframe, c.keyframe);
    // Sets that are left out must be an absent optional, not an empty vector. They are expected
    // only where the sample is a keyframe and also brings its sets.
    EXPECT_EQ(frames[0].sps, c.expectSets ? std::optional(sets.sps) : std::nullopt);
    EXPECT_EQ(frames[0].pps, c.expectSets ? std::optional(sets.pps) : std::nullopt);
    EXPECT_EQ(frames[0].captureTS, 99u);
  }
}

TEST_F(EncoderFixture, FailedOutputsEmitNothing) {
  ASSERT_TRUE(encoder->setup());
  auto sample = std::make_shared<CompressedSample>();
  sample->data = {0, 0, 0, 1, 0x65};
  // An output counts as failed if its status is nonzero or its sample is missing. The three
  // scripts cover both at once, a missing sample with status 0, and status -5 with usable bytes,
  // which must still be dropped.
  compressor->scriptAnswer(SimAnswer{-12911, nullptr});
  compressor->scriptAnswer(SimAnswer{0, nullptr});
  compressor->scriptAnswer(SimAnswer{-5, sample});
  testing::LogCapture log;
  // Answers are used up in submission order, so frames 100 to 102 meet the scripted failures and
  // 103 gets the simulator's normal output.
  for (int i = 0; i < 4; ++i) encoder->encode(picture(), 100 + i, false);
  sim->runDue();
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{"Tavelo: encode gagal -12911", "Tavelo: encode gagal 0",
                                      "Tavelo: encode gagal -5"}));
  ASSERT_EQ(frames.size(), 1u) << "only the unscripted last frame comes out";
  EXPECT_EQ(frames[0].captureTS, 103u);
}

TEST_F(EncoderFixture, EachFrameReportsItsOutcome) {
  ASSERT_TRUE(encoder->setup());
  std::vector<std::pair<bool, platform::Status>> results;
  encoder->onEncodeResult = [&](bool encoded, platform::Status status) {
    results.emplace_back(encoded, status);
    // The frame is out before its outcome is told.
    if (encoded) {
      EXPECT_FALSE(frames.empty());
    }
  };
  compressor->scriptAnswer(SimAnswer{-12903, nullptr});
  compressor->scriptAnswer(SimAnswer{0, nullptr});
  // A sample without data still counts as encoded, so the third result is true with status 0, like
  // the unscripted fourth.
  compressor->scriptAnswer(SimAnswer{0, std::make_shared<CompressedSample>()});
  for (int i = 0; i < 4; ++i) encoder->encode(picture(), 100 + i, false);
  sim->runDue();
  EXPECT_EQ(results, (std::vector<std::pair<bool, platform::Status>>{
                         {false, -12903}, {false, 0}, {true, 0}, {true, 0}}));

  // A released encoder tells nothing of the frames it had in flight.
  results.clear();
  encoder->encode(picture(), 200, false);
  // The fixture holds the only strong reference, so this destroys the encoder while frame 200 is
  // still waiting for its answer.
  encoder.reset();
  sim->runDue();
  EXPECT_TRUE(results.empty());
}

TEST_F(EncoderFixture, OutputAfterTheEncoderIsGoneIsDroppedSilently) {
  ASSERT_TRUE(encoder->setup());
  // A second owner for the session, so that letting go of the encoder does not by itself take away
  // the session with its frame pending.
  auto session = encoder->session;
  encoder->encode(picture(), 1, false);
  std::weak_ptr<H264Encoder> weak = encoder;
  encoder.reset();
  EXPECT_TRUE(weak.expired()) << "an in-flight frame does not keep the encoder alive";
  testing::LogCapture log;
  sim->runDue();
  EXPECT_TRUE(frames.empty());
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(EncoderFixture, WithoutOnOutputTheFrameIsDiscarded) {
  ASSERT_TRUE(encoder->setup());
  // The encoder has to check for a missing callback before it calls it; the answer still arrives
  // when the scheduler runs.
  encoder->onOutput = nullptr;
  encoder->encode(picture(), 1, false);
  sim->runDue();
  EXPECT_TRUE(frames.empty());
}

TEST_F(EncoderFixture, InvalidatedSessionAnswersNoMore) {
  ASSERT_TRUE(encoder->setup());
  encoder->encode(picture(), 1, false);
  // Two separate paths are covered: invalidating must silence the frame already in flight, and
  // clearing the pointer makes the next encode() find no session.
  encoder->session->invalidate();
  encoder->session.reset();
  encoder->encode(picture(), 2, false);
  sim->runDue();
  EXPECT_TRUE(frames.empty());
}

}  // namespace
}  // namespace tavelo
