#include "platform/gnome/PipeWireConsumer.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <cmath>
#include <mutex>
#include <utility>

namespace tavelo::platform::gnome {

struct PipeWireConsumer::Hook {
  spa_hook listener{};
  pw_stream_events events{};
};

namespace {

void initPipeWire() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

const spa_pod* formatParam(spa_pod_builder* b, int width, int height) {
  spa_rectangle size{static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
  spa_fraction variable{0, 1};
  return static_cast<const spa_pod*>(spa_pod_builder_add_object(
      b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(4, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                             SPA_VIDEO_FORMAT_RGBx),
      SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
      SPA_POD_Fraction(&variable)));
}

}  // namespace

std::unique_ptr<PipeWireConsumer> PipeWireConsumer::connect(uint32_t node, int width, int height,
                                                            Callbacks callbacks,
                                                            std::string& error) {
  initPipeWire();
  std::unique_ptr<PipeWireConsumer> consumer(new PipeWireConsumer);
  consumer->callbacks_ = std::move(callbacks);
  consumer->wantedWidth_ = width;
  consumer->wantedHeight_ = height;
  if (!consumer->start(node, error)) return nullptr;
  return consumer;
}

bool PipeWireConsumer::start(uint32_t node, std::string& error) {
  loop_ = pw_thread_loop_new("tavelo-pipewire", nullptr);
  if (loop_ == nullptr) {
    error = "PipeWire: tidak bisa membuat loop";
    return false;
  }
  context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
  if (context_ == nullptr || pw_thread_loop_start(loop_) < 0) {
    error = "PipeWire: tidak bisa memulai";
    return false;
  }
  pw_thread_loop_lock(loop_);
  core_ = pw_context_connect(context_, nullptr, 0);
  if (core_ == nullptr) {
    pw_thread_loop_unlock(loop_);
    error = "PipeWire: tidak bisa terhubung";
    return false;
  }
  stream_ = pw_stream_new(core_, "Tavelo",
                          pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                            "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  hook_ = std::make_unique<Hook>();
  hook_->events.version = PW_VERSION_STREAM_EVENTS;
  hook_->events.state_changed = [](void* self, pw_stream_state old, pw_stream_state state,
                                   const char* e) { onStateChanged(self, old, state, e); };
  hook_->events.param_changed = &PipeWireConsumer::onParamChanged;
  hook_->events.process = &PipeWireConsumer::onProcess;
  hook_->events.remove_buffer = &PipeWireConsumer::onRemoveBuffer;
  pw_stream_add_listener(stream_, &hook_->listener, &hook_->events, this);
  timer_ = pw_loop_add_timer(pw_thread_loop_get_loop(loop_), &PipeWireConsumer::onTimer, this);

  uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* params[1] = {formatParam(&b, wantedWidth_, wantedHeight_)};
  int rc = pw_stream_connect(
      stream_, PW_DIRECTION_INPUT, node,
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params,
      1);
  pw_thread_loop_unlock(loop_);
  if (rc < 0) {
    error = std::string("PipeWire: ") + spa_strerror(rc);
    return false;
  }
  return true;
}

PipeWireConsumer::~PipeWireConsumer() {
  if (loop_ != nullptr) {
    // Our own disconnection is no end to report.
    pw_thread_loop_lock(loop_);
    ended_ = true;
    sink_ = nullptr;
    // Disconnected before the loop stops: PipeWire's data thread hands each
    // buffer to the loop, and to a loop without a thread it hands it
    // directly, on the data thread, while this one tears the stream down
    // (seen by ThreadSanitizer).
    if (stream_ != nullptr) pw_stream_disconnect(stream_);
    pw_thread_loop_unlock(loop_);
    pw_thread_loop_stop(loop_);
  }
  // The loop no longer runs: what is left is torn down on this thread.
  if (stream_ != nullptr) {
    if (kept_ != nullptr) pw_stream_queue_buffer(stream_, kept_);
    kept_ = nullptr;
    pw_stream_destroy(stream_);
  }
  if (timer_ != nullptr) pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), timer_);
  if (core_ != nullptr) pw_core_disconnect(core_);
  if (context_ != nullptr) pw_context_destroy(context_);
  if (loop_ != nullptr) pw_thread_loop_destroy(loop_);
}

void PipeWireConsumer::resize(int width, int height) {
  pw_thread_loop_lock(loop_);
  wantedWidth_ = width;
  wantedHeight_ = height;
  uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* params[1] = {formatParam(&b, width, height)};
  pw_stream_update_params(stream_, params, 1);
  pw_thread_loop_unlock(loop_);
}

std::pair<int, int> PipeWireConsumer::size() const {
  std::lock_guard lock(sizeMutex_);
  return {width_, height_};
}

void PipeWireConsumer::setSink(FrameSink sink) {
  pw_thread_loop_lock(loop_);
  sink_ = std::move(sink);
  if (sink_) {
    // Handed over from the loop's thread, as every frame is.
    timespec soon{0, 1};
    pw_loop_update_timer(pw_thread_loop_get_loop(loop_), timer_, &soon, nullptr, false);
  }
  pw_thread_loop_unlock(loop_);
}

bool PipeWireConsumer::onLoopThread() const { return pw_thread_loop_in_thread(loop_); }

void PipeWireConsumer::redeliverAfter(double seconds) {
  // Called from the sink, on the loop's thread, or from elsewhere.
  bool inLoop = pw_thread_loop_in_thread(loop_);
  if (!inLoop) pw_thread_loop_lock(loop_);
  double whole = std::floor(seconds);
  timespec at{static_cast<time_t>(whole), static_cast<long>((seconds - whole) * 1e9)};
  if (at.tv_sec == 0 && at.tv_nsec == 0) at.tv_nsec = 1;
  pw_loop_update_timer(pw_thread_loop_get_loop(loop_), timer_, &at, nullptr, false);
  if (!inLoop) pw_thread_loop_unlock(loop_);
}

void PipeWireConsumer::deliverKept() {
  if (!sink_ || kept_ == nullptr) return;
  spa_buffer* buffer = kept_->buffer;
  if (buffer->n_datas < 1 || buffer->datas[0].data == nullptr) return;
  const spa_data& d = buffer->datas[0];
  auto [width, height] = size();
  int stride = d.chunk->stride > 0 ? d.chunk->stride : width * 4;
  if (width <= 0 || height <= 0 ||
      static_cast<uint64_t>(stride) * height > d.maxsize - d.chunk->offset) {
    return;
  }
  std::vector<PictureRect> damage = std::move(damage_);
  bool unknown = std::exchange(damageUnknown_, false);
  damage_.clear();
  PipeWireFrame frame{static_cast<const uint8_t*>(d.data) + d.chunk->offset,
                      stride,
                      width,
                      height,
                      layout_,
                      unknown ? nullptr : &damage};
  // A copy: the sink may let go of the last reference to its stream, which
  // then takes the sink away (setSink) while it runs.
  FrameSink sink = sink_;
  sink(frame);
}

void PipeWireConsumer::noteDamage(const pw_buffer* buffer) {
  // More rectangles than this cost more to look through than they save.
  constexpr size_t kMostRects = 64;
  auto* meta = spa_buffer_find_meta(buffer->buffer, SPA_META_VideoDamage);
  size_t before = damage_.size();
  if (meta != nullptr) {
    spa_meta_region* region;
    spa_meta_for_each(region, meta) {
      if (!spa_meta_region_is_valid(region)) break;
      damage_.push_back({region->region.position.x, region->region.position.y,
                         static_cast<int>(region->region.size.width),
                         static_cast<int>(region->region.size.height)});
    }
  }
  // No damage attached, or none filled in: the producer did not say, which
  // is not the same as "nothing changed" (a buffer comes only for a change).
  if (damage_.size() == before || damage_.size() > kMostRects) damageUnknown_ = true;
  // Unknown stays unknown until the next handover: the rectangles would only
  // pile up (without a sink nothing is handed over for as long as it lasts).
  if (damageUnknown_) damage_.clear();
}

void PipeWireConsumer::onProcess(void* self) {
  auto* c = static_cast<PipeWireConsumer*>(self);
  pw_buffer* newest = nullptr;
  while (pw_buffer* b = pw_stream_dequeue_buffer(c->stream_)) {
    if (newest != nullptr) pw_stream_queue_buffer(c->stream_, newest);
    // Also a buffer replaced unseen: its change is in the newest picture.
    c->noteDamage(b);
    newest = b;
  }
  if (newest == nullptr) return;
  const spa_buffer* buffer = newest->buffer;
  // A buffer without a picture (corrupted, or only metadata): keep the old one.
  if (buffer->n_datas < 1 || buffer->datas[0].chunk->size == 0 ||
      (buffer->datas[0].chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) != 0) {
    pw_stream_queue_buffer(c->stream_, newest);
    return;
  }
  if (c->kept_ != nullptr) pw_stream_queue_buffer(c->stream_, c->kept_);
  c->kept_ = newest;
  c->deliverKept();
}

void PipeWireConsumer::onTimer(void* self, uint64_t) {
  static_cast<PipeWireConsumer*>(self)->deliverKept();
}

void PipeWireConsumer::onRemoveBuffer(void* self, pw_buffer* buffer) {
  auto* c = static_cast<PipeWireConsumer*>(self);
  if (c->kept_ == buffer) c->kept_ = nullptr;
}

void PipeWireConsumer::onParamChanged(void* self, uint32_t id, const spa_pod* param) {
  auto* c = static_cast<PipeWireConsumer*>(self);
  if (param == nullptr || id != SPA_PARAM_Format) return;
  uint32_t mediaType = 0, mediaSubtype = 0;
  if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
      mediaSubtype != SPA_MEDIA_SUBTYPE_raw) {
    return;
  }
  spa_video_info_raw info{};
  if (spa_format_video_raw_parse(param, &info) < 0) return;
  switch (info.format) {
    case SPA_VIDEO_FORMAT_BGRA:
      c->layout_ = SourceLayout::bgra;
      break;
    case SPA_VIDEO_FORMAT_RGBx:
      c->layout_ = SourceLayout::rgbx;
      break;
    default:
      c->layout_ = SourceLayout::bgrx;
      break;
  }
  {
    std::lock_guard lock(c->sizeMutex_);
    c->width_ = static_cast<int>(info.size.width);
    c->height_ = static_cast<int>(info.size.height);
  }
  c->damageUnknown_ = true;
  uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  // Memory the CPU can read: this machine class has no GPU to import into.
  constexpr int kRegion = sizeof(spa_meta_region);
  const spa_pod* params[2] = {
      static_cast<const spa_pod*>(spa_pod_builder_add_object(
          &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
          SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_dataType,
          SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr)))),
      // Where each picture changed, when the producer can say.
      static_cast<const spa_pod*>(spa_pod_builder_add_object(
          &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
          SPA_POD_Id(SPA_META_VideoDamage), SPA_PARAM_META_size,
          SPA_POD_CHOICE_RANGE_Int(kRegion * 16, kRegion, kRegion * 16))),
  };
  pw_stream_update_params(c->stream_, params, 2);
  if (c->callbacks_.onSize) {
    c->callbacks_.onSize(static_cast<int>(info.size.width), static_cast<int>(info.size.height));
  }
}

void PipeWireConsumer::onStateChanged(void* self, int, int state, const char*) {
  auto* c = static_cast<PipeWireConsumer*>(self);
  if ((state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) && !c->ended_) {
    c->ended_ = true;
    if (FrameSink sink = c->sink_) sink(PipeWireFrame{});
    if (c->callbacks_.onEnded) c->callbacks_.onEnded();
  }
}

}  // namespace tavelo::platform::gnome
