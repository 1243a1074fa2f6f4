#pragma once
// A deterministic compressor for tests. Each session answers every frame on
// the output queue it was given (a SimQueue, so the test decides when) with a
// start-code sample: one IDR slice unit on keyframes, one non-IDR slice
// unit otherwise, carrying the frame's index (see generate()). Keyframes come on the first
// frame, on request and after MaxKeyFrameInterval frames when that is set. A
// picture that is not the session's size is rejected, as the real one does.
// Every sample carries the parameter sets.
//
// Scripting: creation results, per-property statuses, the parameter sets,
// and whole answers for the next frames (status and sample). Everything the
// encoder asked for is recorded. Thread-safe.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/DispatchQueue.h"
#include "platform/Compression.h"

namespace tavelo::platform::sim {

class SimCompressionSession;

struct SimAnswer {
  Status status = 0;
  CompressedSamplePtr sample;  // null: a dropped frame
};

class SimCompressor final : public Compressor {
 public:
  explicit SimCompressor(DispatchQueuePtr outputQueue);

  SessionCreation createSession(int32_t width, int32_t height,
                                const EncoderSpecification& encoderSpec) override;

  // The next createSession calls answer these, in order; once they are used
  // up every call succeeds.
  void scriptCreation(Status status, bool withSession = true);
  void setPropertyStatus(CompressionProperty key, Status status);
  void setParameterSets(std::vector<uint8_t> sps, std::vector<uint8_t> pps);
  // The next frames of any session get these answers instead of generated ones.
  void scriptAnswer(SimAnswer answer);
  // Sessions say they code each frame at the quantiser asked for (as the
  // software encoder does), so the encoder's own rate control runs.
  void setTakesFrameQuantizer(bool takes);
  bool takesFrameQuantizer() const;
  // Generated samples come out `size(image, quantizer, keyframe)` bytes long
  // (padded with bytes that make no start code), for a rate control to
  // learn from sizes like a real encoder's; without it a few bytes each.
  using SampleSize =
      std::function<size_t(const PixelBuffer& image, std::optional<int> quantizer, bool keyframe)>;
  void setSampleSize(SampleSize size);

  struct Creation {
    int32_t width;
    int32_t height;
    EncoderSpecification encoderSpec;
  };
  std::vector<Creation> creations() const;
  std::shared_ptr<SimCompressionSession> lastSession() const;

 private:
  friend class SimCompressionSession;
  std::optional<SimAnswer> takeScriptedAnswer();

  DispatchQueuePtr outputQueue_;
  mutable std::mutex mutex_;
  std::deque<std::pair<Status, bool>> creationScript_;
  std::map<CompressionProperty, Status> propertyStatus_;
  std::deque<SimAnswer> answers_;
  std::vector<Creation> creations_;
  std::shared_ptr<const ParameterSets> sets_;
  std::weak_ptr<SimCompressionSession> last_;
  bool takesFrameQuantizer_ = false;
  SampleSize sampleSize_;
};

class SimCompressionSession final : public CompressionSession,
                                    public std::enable_shared_from_this<SimCompressionSession> {
 public:
  SimCompressionSession(SimCompressor& owner, int32_t width, int32_t height);

  Status setProperty(CompressionProperty key, const PropertyValue& value) override;
  Status prepareToEncodeFrames() override;
  bool takesFrameQuantizer() const override { return owner_.takesFrameQuantizer(); }
  Status encodeFrame(PixelBufferPtr image, MediaTime presentationTime, MediaTime duration,
                     const std::optional<FrameProperties>& frameProperties,
                     CompressionOutputHandler handler) override;
  void invalidate() override;

  struct Submission {
    PixelBufferPtr image;
    MediaTime presentationTime;
    MediaTime duration;
    std::optional<FrameProperties> frameProperties;
  };
  // Every frame submitted, also the rejected ones.
  std::vector<Submission> submissions() const;
  // Frames answered with kStatusParameterError for not being width x height.
  int rejected() const;
  std::vector<std::pair<CompressionProperty, PropertyValue>> properties() const;
  bool prepared() const;
  bool invalidated() const;
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }

 private:
  CompressedSamplePtr generate(const Submission& submission);

  SimCompressor& owner_;
  int32_t width_;
  int32_t height_;
  mutable std::mutex mutex_;
  std::vector<Submission> submissions_;
  std::vector<std::pair<CompressionProperty, PropertyValue>> properties_;
  bool prepared_ = false;
  bool invalidated_ = false;
  int rejected_ = 0;
  int64_t keyInterval_ = 0;
  int64_t sinceKey_ = 0;
  uint32_t index_ = 0;
};

}  // namespace tavelo::platform::sim
