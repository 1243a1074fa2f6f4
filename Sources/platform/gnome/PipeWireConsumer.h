#pragma once
// The receiving end of one of Mutter's screen-cast streams: a PipeWire stream
// connected to the node Mutter named, on a PipeWire thread loop of its own.
//
// The size asked for is the size of the virtual monitor: Mutter makes the
// monitor as large as its consumer's format says, so resize() renegotiates
// the format and Mutter switches the monitor's mode. Frames arrive only when
// Mutter drew something (a still screen sends none), as BGRx, BGRA or RGBx in
// memory buffers, the cursor drawn in. The newest buffer is kept until the
// next one comes, so that a consumer attached later still gets the picture
// that is on the monitor now without waiting for a change.
//
// Threads: every method may be called from any thread except the loop's own;
// the sink and the callbacks run on the loop's thread, one at a time.
// Ownership: the object owns the loop, the connection and the stream;
// destroying it disconnects (Mutter then ends the stream's session).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Damage.h"
#include "platform/common/CaptureConverter.h"

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_stream;
struct pw_buffer;
struct spa_source;
struct spa_pod;

namespace tavelo::platform::gnome {

struct PipeWireFrame {
  const uint8_t* data = nullptr;
  int stride = 0;
  int width = 0;
  int height = 0;
  SourceLayout layout = SourceLayout::bgrx;
  // Where the picture differs from the one handed over before it (in its
  // own pixels), from the damage Mutter attaches to each buffer and summed
  // over the buffers that were replaced before they were handed over; null
  // when that cannot be told (no damage attached, a new size). A picture
  // handed over again carries no damage of its own.
  const std::vector<PictureRect>* damage = nullptr;
};

class PipeWireConsumer {
 public:
  using FrameSink = std::function<void(const PipeWireFrame& frame)>;

  struct Callbacks {
    // The negotiated size changed (also the first time).
    std::function<void(int width, int height)> onSize;
    // The stream broke or its producer went away.
    std::function<void()> onEnded;
  };

  // Connects to `node` asking for width x height. Null with `error` filled
  // when PipeWire refused.
  static std::unique_ptr<PipeWireConsumer> connect(uint32_t node, int width, int height,
                                                   Callbacks callbacks, std::string& error);
  ~PipeWireConsumer();
  PipeWireConsumer(const PipeWireConsumer&) = delete;
  PipeWireConsumer& operator=(const PipeWireConsumer&) = delete;

  // Asks for a new size: the producer renegotiates and the monitor follows.
  void resize(int width, int height);
  // The size last negotiated; 0 x 0 before the first.
  std::pair<int, int> size() const;

  // Where frames go from now on (nothing: they are only kept). Setting a sink
  // hands it the kept frame at once, on the loop's thread; a frame without
  // data tells the sink that the stream ended. Once setSink returns, the old
  // sink is not running and never runs again (called from the sink itself,
  // the sink runs to its end first).
  void setSink(FrameSink sink);
  // Hands the kept frame to the sink again after `seconds` (one pending
  // request at a time; a new one replaces it).
  void redeliverAfter(double seconds);
  // True on the loop's own thread (in the sink or a callback), where the
  // last reference to this object must not be let go: its destructor stops
  // and destroys that very loop.
  bool onLoopThread() const;

 private:
  PipeWireConsumer() = default;
  bool start(uint32_t node, std::string& error);
  void updateFormat(int width, int height);
  void deliverKept();
  void noteDamage(const pw_buffer* buffer);
  static void onProcess(void* self);
  static void onParamChanged(void* self, uint32_t id, const spa_pod* param);
  static void onStateChanged(void* self, int old, int state, const char* error);
  static void onRemoveBuffer(void* self, pw_buffer* buffer);
  static void onTimer(void* self, uint64_t expirations);

  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_stream* stream_ = nullptr;
  spa_source* timer_ = nullptr;
  struct Hook;
  std::unique_ptr<Hook> hook_;

  Callbacks callbacks_;
  int wantedWidth_ = 0, wantedHeight_ = 0;
  // Loop thread only, except under the loop's lock.
  pw_buffer* kept_ = nullptr;
  // The damage of the buffers since the last handover, or all of it.
  std::vector<PictureRect> damage_;
  bool damageUnknown_ = true;
  FrameSink sink_;
  SourceLayout layout_ = SourceLayout::bgrx;
  bool ended_ = false;

  mutable std::mutex sizeMutex_;
  int width_ = 0, height_ = 0;
};

}  // namespace tavelo::platform::gnome
