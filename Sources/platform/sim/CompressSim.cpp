/*
 * Turns submitted frames into posted answers: encodeFrame records the submission, picks a
 * parameter error, a scripted answer or a generated sample, in that order, and leaves the handler
 * call to the output queue. The compressor holds the scripts and settings, and its sessions read
 * them through a plain reference, so it must outlive their use. Compressor and session have a
 * mutex each; no code here holds both at once, so the two cannot deadlock on lock order.
 */
#include "platform/sim/CompressSim.h"

namespace tavelo::platform::sim {
namespace {

constexpr uint8_t kIdrSlice = 0x65;     // nal_ref_idc 3, type 5
constexpr uint8_t kNonIdrSlice = 0x41;  // nal_ref_idc 2, type 1

}  // namespace

SimCompressor::SimCompressor(DispatchQueuePtr outputQueue)
    : outputQueue_(std::move(outputQueue)),
      sets_(std::make_shared<const ParameterSets>(
          ParameterSets{{0x67, 0x64, 0x00, 0x1f, 0xac, 0xd9}, {0x68, 0xeb, 0xe3, 0xcb}})) {}

SessionCreation SimCompressor::createSession(int32_t width, int32_t height,
                                             const EncoderSpecification& encoderSpec) {
  std::pair<Status, bool> result{0, true};
  {
    std::lock_guard lock(mutex_);
    creations_.push_back({width, height, encoderSpec});
    if (!creationScript_.empty()) {
      result = creationScript_.front();
      creationScript_.pop_front();
    }
  }
  SessionCreation created{result.first, nullptr};
  // A session needs both the flag and status 0: a script of (0, false) reports success with a null
  // session, and a non-zero status gives none whatever the flag says.
  if (result.second && result.first == 0) {
    auto session = std::make_shared<SimCompressionSession>(*this, width, height);
    created.session = session;
    std::lock_guard lock(mutex_);
    last_ = session;
  }
  return created;
}

void SimCompressor::scriptCreation(Status status, bool withSession) {
  std::lock_guard lock(mutex_);
  creationScript_.emplace_back(status, withSession);
}

// Looked up at each setProperty call, so it also applies to sessions that already exist.
void SimCompressor::setPropertyStatus(CompressionProperty key, Status status) {
  std::lock_guard lock(mutex_);
  propertyStatus_[key] = status;
}

void SimCompressor::setParameterSets(std::vector<uint8_t> sps, std::vector<uint8_t> pps) {
  std::lock_guard lock(mutex_);
  // A new object replaces the old one instead of changing it, so samples already made keep the
  // sets they were made with.
  sets_ = std::make_shared<const ParameterSets>(ParameterSets{std::move(sps), std::move(pps)});
}

void SimCompressor::setTakesFrameQuantizer(bool takes) {
  std::lock_guard lock(mutex_);
  takesFrameQuantizer_ = takes;
}

void SimCompressor::setSampleSize(SampleSize size) {
  std::lock_guard lock(mutex_);
  sampleSize_ = std::move(size);
}

bool SimCompressor::takesFrameQuantizer() const {
  std::lock_guard lock(mutex_);
  return takesFrameQuantizer_;
}

void SimCompressor::scriptAnswer(SimAnswer answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
}

std::vector<SimCompressor::Creation> SimCompressor::creations() const {
  std::lock_guard lock(mutex_);
  return creations_;
}

// Null before the first session and once the last one made has been released, as only a weak
// pointer is kept.
std::shared_ptr<SimCompressionSession> SimCompressor::lastSession() const {
  std::lock_guard lock(mutex_);
  return last_.lock();
}

// Takes the lock itself, so call it without holding mutex_. One queue of answers serves all
// sessions, first come, first served.
std::optional<SimAnswer> SimCompressor::takeScriptedAnswer() {
  std::lock_guard lock(mutex_);
  if (answers_.empty()) return std::nullopt;
  SimAnswer answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

SimCompressionSession::SimCompressionSession(SimCompressor& owner, int32_t width, int32_t height)
    : owner_(owner), width_(width), height_(height) {}

Status SimCompressionSession::setProperty(CompressionProperty key, const PropertyValue& value) {
  Status status = 0;
  {
    std::lock_guard lock(owner_.mutex_);
    auto it = owner_.propertyStatus_.find(key);
    if (it != owner_.propertyStatus_.end()) status = it->second;
  }
  std::lock_guard lock(mutex_);
  properties_.emplace_back(key, value);
  // Refused values are recorded above but change nothing; a value that is not an int64_t leaves
  // the interval as it was.
  if (status == 0 && key == CompressionProperty::maxKeyFrameInterval) {
    if (const auto* frames = std::get_if<int64_t>(&value)) keyInterval_ = *frames;
  }
  return status;
}

Status SimCompressionSession::prepareToEncodeFrames() {
  std::lock_guard lock(mutex_);
  prepared_ = true;
  return 0;
}

Status SimCompressionSession::encodeFrame(PixelBufferPtr image, MediaTime presentationTime,
                                          MediaTime duration,
                                          const std::optional<FrameProperties>& frameProperties,
                                          CompressionOutputHandler handler) {
  // The real compressor answers a picture of another size with a parameter
  // error (and no sample); so does this one, or the tests would not see it.
  bool wrongSize = !image || image->width() != width_ || image->height() != height_;
  Submission submission{std::move(image), presentationTime, duration, frameProperties};
  SimAnswer answer;
  {
    std::lock_guard lock(mutex_);
    // An invalidated session neither records the frame nor calls its handler; the return value is
    // the only answer.
    if (invalidated_) return kStatusInvalidSession;
    submissions_.push_back(submission);
    if (wrongSize) ++rejected_;
  }
  // A rejected picture uses up no scripted answer. Neither it nor a scripted answer reaches
  // generate(), so the frame index and keyframe count stand still, and the first generated frame
  // is an IDR even after several of them.
  if (wrongSize) {
    answer.status = kStatusParameterError;
  } else if (auto scripted = owner_.takeScriptedAnswer()) {
    answer = std::move(*scripted);
  } else {
    answer.sample = generate(submission);
  }
  // The task holds the session weakly: if it is released or invalidated before the queue runs, the
  // handler is not called.
  std::weak_ptr<SimCompressionSession> weak = weak_from_this();
  owner_.outputQueue_->async([weak, answer = std::move(answer), handler = std::move(handler)] {
    auto self = weak.lock();
    if (!self || self->invalidated()) return;
    handler(answer.status, answer.sample);
  });
  return 0;
}

CompressedSamplePtr SimCompressionSession::generate(const Submission& submission) {
  bool key;
  uint32_t index;
  {
    std::lock_guard lock(mutex_);
    // sinceKey_ counts the last keyframe too. With an interval of 3 it goes 1, 2, 3 after frames
    // 0, 1, 2, so frame 3 is the next keyframe; forcing one at frame 1 moves the next to frame 4.
    key = index_ == 0 ||
          (submission.frameProperties && submission.frameProperties->forceKeyFrame) ||
          (keyInterval_ > 0 && sinceKey_ >= keyInterval_);
    sinceKey_ = key ? 1 : sinceKey_ + 1;
    index = index_++;
  }
  std::shared_ptr<const ParameterSets> sets;
  SimCompressor::SampleSize size;
  {
    std::lock_guard lock(owner_.mutex_);
    sets = owner_.sets_;
    size = owner_.sampleSize_;
  }
  // Unit: header byte, the frame index in four 7-bit groups (high bit set, so
  // no byte pair can look like a start code), then the first luma sample so
  // that a test can tell which picture went in.
  std::vector<uint8_t> unit = {key ? kIdrSlice : kNonIdrSlice};
  // Index 300 is 2 * 128 + 44, so it is written as 80 80 82 ac in hex. Only 28 bits are kept.
  for (int shift = 21; shift >= 0; shift -= 7) {
    unit.push_back(static_cast<uint8_t>(0x80 | ((index >> shift) & 0x7f)));
  }
  if (submission.image) unit.push_back(submission.image->yPlane()[0]);
  if (size && submission.image) {
    std::optional<int> quantizer;
    if (submission.frameProperties) quantizer = submission.frameProperties->quantizer;
    // The wanted size includes the 4-byte start code. The unit is 6 bytes here, so a sample has at
    // least 10: asking for 1000 pads the unit to 996, asking for 8 still gives 10. The callback
    // runs with neither mutex held.
    size_t wanted = size(*submission.image, quantizer, key);
    if (wanted > unit.size() + 4) unit.resize(wanted - 4, 0x80);
  }
  auto sample = std::make_shared<CompressedSample>();
  sample->data = {0, 0, 0, 1};
  sample->data.insert(sample->data.end(), unit.begin(), unit.end());
  sample->keyframe = key;
  sample->parameterSets = std::move(sets);
  sample->presentationTime = submission.presentationTime;
  return sample;
}

void SimCompressionSession::invalidate() {
  std::lock_guard lock(mutex_);
  invalidated_ = true;
}

std::vector<SimCompressionSession::Submission> SimCompressionSession::submissions() const {
  std::lock_guard lock(mutex_);
  return submissions_;
}

std::vector<std::pair<CompressionProperty, PropertyValue>> SimCompressionSession::properties()
    const {
  std::lock_guard lock(mutex_);
  return properties_;
}

int SimCompressionSession::rejected() const {
  std::lock_guard lock(mutex_);
  return rejected_;
}

bool SimCompressionSession::prepared() const {
  std::lock_guard lock(mutex_);
  return prepared_;
}

bool SimCompressionSession::invalidated() const {
  std::lock_guard lock(mutex_);
  return invalidated_;
}

}  // namespace tavelo::platform::sim
