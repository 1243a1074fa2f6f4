/*
 * Opens an xdg-shell window over a Wayland socket and paints into shared memory the compositor
 * reads. The constructor binds the globals, gets the window sized, then makes buffers of that size
 * and fills them through the same paint path as later calls. Each paint waits for a buffer the
 * compositor has released, replays what that buffer missed, draws the new rectangles and commits.
 * The listeners only set flags and sizes or answer the compositor; they run while the canvas
 * dispatches events, so waiting for a state means dispatching until it shows. The first failure is
 * kept in error_, after which paint does nothing.
 */
#include "WaylandCanvas.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "xdg-shell-client-protocol.h"

namespace tavelo::bench {

// Nested in the class so that the C callbacks can reach its private members through the data
// pointer. The tables are static because libwayland keeps a pointer to them, not a copy.
struct WaylandCanvas::Listeners {
  static void global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                     uint32_t version) {
    auto* c = static_cast<WaylandCanvas*>(data);
    if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
      // Binding above the advertised version is a protocol error, hence the minimum. Version 4 is
      // the first with wl_surface_damage_buffer, which paint uses.
      c->compositor_ = static_cast<wl_compositor*>(
          wl_registry_bind(registry, name, &wl_compositor_interface, std::min(version, 4u)));
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
      c->shm_ = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
      c->wmBase_ = static_cast<xdg_wm_base*>(
          wl_registry_bind(registry, name, &xdg_wm_base_interface, std::min(version, 2u)));
    }
  }
  static void globalRemove(void*, wl_registry*, uint32_t) {}
  static constexpr wl_registry_listener registry{global, globalRemove};

  static void ping(void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); }
  static constexpr xdg_wm_base_listener wmBase{ping};

  static void surfaceConfigure(void* data, xdg_surface* surface, uint32_t serial) {
    auto* c = static_cast<WaylandCanvas*>(data);
    xdg_surface_ack_configure(surface, serial);
    // sway leaves the first size to the window (0 x 0) and gives the tiled
    // one once the window shows a buffer; that one stays: the benchmark's
    // windows are alone on their output, which does not change size.
    c->configured_ = true;
    // The toplevel's configure comes before the surface's, so the pending size belongs to this
    // serial. A 0 x 0 proposal leaves sizeWidth_ at 0, which keeps the constructor waiting; once
    // set, the size is not replaced.
    if (c->sizeWidth_ == 0 && c->pendingWidth_ > 0 && c->pendingHeight_ > 0) {
      c->sizeWidth_ = c->pendingWidth_;
      c->sizeHeight_ = c->pendingHeight_;
    }
  }
  static constexpr xdg_surface_listener xdgSurface{surfaceConfigure};

  static void toplevelConfigure(void* data, xdg_toplevel*, int32_t width, int32_t height,
                                wl_array*) {
    auto* c = static_cast<WaylandCanvas*>(data);
    c->pendingWidth_ = width;
    c->pendingHeight_ = height;
  }
  static void toplevelClose(void* data, xdg_toplevel*) {
    static_cast<WaylandCanvas*>(data)->closed_ = true;
  }
  // Later versions' events; the window binds version 2, which has neither.
  static void bounds(void*, xdg_toplevel*, int32_t, int32_t) {}
  static void capabilities(void*, xdg_toplevel*, wl_array*) {}
  static constexpr xdg_toplevel_listener toplevel{toplevelConfigure, toplevelClose, bounds,
                                                  capabilities};

  // Here the data pointer is the Buffer itself, so the entries of buffers_ must stay at the same
  // address while their wl_buffers live.
  static void release(void* data, wl_buffer*) { static_cast<Buffer*>(data)->busy = false; }
  static constexpr wl_buffer_listener buffer{release};
};

// Tests the condition before anything else, so a wait already satisfied returns without touching
// the connection, even with 0 seconds.
template <typename Done>
bool WaylandCanvas::dispatchUntil(Done done, double seconds, const char* what) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    // Handles events already queued and sends our requests first; otherwise the wait could be for
    // an answer to a request still in the local buffer.
    if (wl_display_dispatch_pending(display_) < 0 || wl_display_flush(display_) < 0) {
      error_ = std::string("the compositor closed the connection while waiting for ") + what;
      return false;
    }
    if (done()) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      error_ = std::string("no ") + what + " within " + std::to_string(std::lround(seconds)) + " s";
      return false;
    }
    while (wl_display_prepare_read(display_) != 0) wl_display_dispatch_pending(display_);
    // A successful prepare_read must be paired with either read_events or cancel_read. Events read
    // here are only queued; the next pass dispatches them. Each poll lasts at most 100 ms, so the
    // deadline is looked at again in between.
    pollfd p{wl_display_get_fd(display_), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 100))) > 0) {
      wl_display_read_events(display_);
    } else {
      wl_display_cancel_read(display_);
    }
  }
  return true;
}

WaylandCanvas::WaylandCanvas(const std::string& socketPath, uint32_t rgb, double timeoutSeconds) {
  display_ = wl_display_connect(socketPath.c_str());
  if (display_ == nullptr) {
    error_ = "cannot connect to the compositor at " + socketPath;
    return;
  }
  registry_ = wl_display_get_registry(display_);
  wl_registry_add_listener(registry_, &Listeners::registry, this);
  // The registry announces its globals at once, so after one round trip the three pointers are set
  // or the compositor lacks them.
  wl_display_roundtrip(display_);
  if (compositor_ == nullptr || shm_ == nullptr || wmBase_ == nullptr) {
    error_ = "the compositor offers no wl_compositor, wl_shm or xdg_wm_base";
    return;
  }
  xdg_wm_base_add_listener(wmBase_, &Listeners::wmBase, this);
  surface_ = wl_compositor_create_surface(compositor_);
  xdgSurface_ = xdg_wm_base_get_xdg_surface(wmBase_, surface_);
  xdg_surface_add_listener(xdgSurface_, &Listeners::xdgSurface, this);
  toplevel_ = xdg_surface_get_toplevel(xdgSurface_);
  xdg_toplevel_add_listener(toplevel_, &Listeners::toplevel, this);
  xdg_toplevel_set_title(toplevel_, "tavelo-bench");
  // This commit carries no buffer: xdg-shell requires it to ask for the first configure, and a
  // buffer may be attached only after that is acknowledged.
  wl_surface_commit(surface_);
  if (!dispatchUntil([&] { return configured_ || closed_; }, timeoutSeconds,
                     "first configure from the compositor")) {
    return;
  }
  // Skipped if the first configure already brought a size.
  if (sizeWidth_ == 0) {
    // A small picture first, to be mapped and tiled.
    width_ = 64;
    height_ = 64;
    if (!makeBuffers()) return;
    fill(rgb);
    if (!dispatchUntil([&] { return sizeWidth_ > 0 || closed_; }, timeoutSeconds,
                       "size from the compositor")) {
      return;
    }
    dropBuffers();
  }
  if (closed_) {
    error_ = "the compositor closed the window at once";
    return;
  }
  width_ = sizeWidth_;
  height_ = sizeHeight_;
  if (!makeBuffers()) return;
  fill(rgb);
}

// Resets the paint history together with the buffers, since a Buffer's painted count has meaning
// only against paints_ and paintsBefore_. Also fit for a canvas that never got any buffers.
void WaylandCanvas::dropBuffers() {
  for (auto& b : buffers_) {
    if (b.buffer) wl_buffer_destroy(b.buffer);
    b = Buffer{};
  }
  if (memory_) munmap(memory_, memorySize_);
  memory_ = nullptr;
  paints_.clear();
  paintsBefore_ = 0;
}

// One memory file holds the three buffers end to end. At 2340 x 1080 each takes 2340 * 1080 * 4 =
// 10108800 bytes, so the second starts at that offset and the file is 30326400 bytes long.
bool WaylandCanvas::makeBuffers() {
  size_t one = static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4;
  memorySize_ = one * std::size(buffers_);
  int fd = memfd_create("tavelo-bench-canvas", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(memorySize_)) != 0) {
    if (fd >= 0) ::close(fd);
    error_ = "cannot make the window's shared memory";
    return false;
  }
  memory_ = mmap(nullptr, memorySize_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (memory_ == MAP_FAILED) {
    memory_ = nullptr;
    ::close(fd);
    error_ = "cannot map the window's shared memory";
    return false;
  }
  wl_shm_pool* pool = wl_shm_create_pool(shm_, fd, static_cast<int32_t>(memorySize_));
  for (size_t i = 0; i < std::size(buffers_); ++i) {
    Buffer& b = buffers_[i];
    b.pixels = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(memory_) + i * one);
    b.buffer = wl_shm_pool_create_buffer(pool, static_cast<int32_t>(i * one), width_, height_,
                                         width_ * 4, WL_SHM_FORMAT_XRGB8888);
    wl_buffer_add_listener(b.buffer, &Listeners::buffer, &b);
  }
  // The buffers keep the pool's memory alive and the mapping does not need the descriptor, so both
  // can go now.
  wl_shm_pool_destroy(pool);
  ::close(fd);
  return true;
}

// Clips to the window, so rectangles may lie partly or wholly outside it. Rows need no test of
// their own: the loop is empty when y0 >= y1.
void WaylandCanvas::draw(uint32_t* pixels, const Paint& rects) const {
  for (const auto& r : rects) {
    int x0 = std::max(0, r.x), y0 = std::max(0, r.y);
    int x1 = std::min(width_, r.x + r.width), y1 = std::min(height_, r.y + r.height);
    if (x0 >= x1) continue;  // beside the window, as parts of the moving bars are
    for (int y = y0; y < y1; ++y) {
      std::fill(pixels + static_cast<size_t>(y) * width_ + x0,
                pixels + static_cast<size_t>(y) * width_ + x1, r.rgb & 0xffffff);
    }
  }
}

// Whether the rectangles together cover the window (a full fill, or the
// moving picture's bars side by side): then nothing painted before shows.
bool WaylandCanvas::covers(const Paint& rects) const {
  // Only full-height rectangles count, so a cover made of stacked rows is not recognised, which
  // costs extra replay but no wrong pixels. In a window 100 wide, columns 0-60 and 50-100 cover
  // it; 0-40 and 50-100 leave a gap at 50 > 40.
  std::vector<std::pair<int, int>> columns;
  for (const auto& r : rects) {
    if (r.y <= 0 && r.y + r.height >= height_) columns.push_back({r.x, r.x + r.width});
  }
  std::sort(columns.begin(), columns.end());
  int reached = 0;
  for (const auto& [left, right] : columns) {
    if (left > reached) return false;
    reached = std::max(reached, right);
  }
  return reached >= width_;
}

// Paints are numbered from the first one on: paintsBefore_ counts those dropped from the history,
// paints_ holds the rest, and a buffer's painted is how many it shows. The oldest paint kept
// covers the window, so even a buffer never drawn to comes out complete when replayed from index
// 0.
void WaylandCanvas::paint(Paint rects) {
  if (!ok() || rects.empty()) return;
  Buffer* free = nullptr;
  auto findFree = [&] {
    for (auto& b : buffers_) {
      if (!b.busy) free = &b;
    }
    return free != nullptr;
  };
  if (!dispatchUntil(findFree, 5, "free buffer")) return;
  // A covering paint makes the history needless, so it is dropped, which also keeps paints_ from
  // growing across full fills.
  if (covers(rects)) {
    paintsBefore_ += paints_.size();
    paints_.clear();
  }
  // What this buffer has missed since it was last shown, then the new paint.
  size_t from = free->painted < paintsBefore_ ? 0 : free->painted - paintsBefore_;
  // With paintsBefore_ 5, three paints kept and a buffer that shows 6, from is 1 and the last two
  // are replayed. A buffer that shows 4 starts at 0.
  for (size_t i = from; i < paints_.size(); ++i) draw(free->pixels, paints_[i]);
  draw(free->pixels, rects);
  // The buffer shown before this one has every earlier paint: only the new
  // rectangles differ.
  wl_surface_attach(surface_, free->buffer, 0, 0);
  for (const auto& r : rects) wl_surface_damage_buffer(surface_, r.x, r.y, r.width, r.height);
  wl_surface_commit(surface_);
  // The time is taken once the commit has been flushed and before the round trip, so the wait for
  // the compositor's answer is not part of it.
  if (wl_display_flush(display_) >= 0 && onCommitted) {
    onCommitted(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count()));
  }
  paints_.push_back(std::move(rects));
  free->painted = paintsBefore_ + paints_.size();
  // Set before the round trip, which may dispatch a release; setting it afterwards could overwrite
  // that release and leave the buffer busy.
  free->busy = true;
  // sway has taken the commit once the round trip's answer is back: the
  // next paint comes after it.
  if (wl_display_roundtrip(display_) < 0) {
    error_ = "the compositor closed the connection";
  }
}

// Each pointer is tested because the constructor can return early. The order follows xdg-shell:
// toplevel before xdg_surface, that before its wl_surface and the wm_base, and the connection
// last.
WaylandCanvas::~WaylandCanvas() {
  dropBuffers();
  if (toplevel_) xdg_toplevel_destroy(toplevel_);
  if (xdgSurface_) xdg_surface_destroy(xdgSurface_);
  if (surface_) wl_surface_destroy(surface_);
  if (wmBase_) xdg_wm_base_destroy(wmBase_);
  if (shm_) wl_shm_destroy(shm_);
  if (compositor_) wl_compositor_destroy(compositor_);
  if (registry_) wl_registry_destroy(registry_);
  if (display_) wl_display_disconnect(display_);
}

}  // namespace tavelo::bench
