/*
 * Copies a region of the root window into shared memory and draws the pointer over it, reading
 * just the rows that changed. open checks the screen, sets up the memory and subscribes to events;
 * drainEvents turns those events into flags, which the take methods and cursorChanged use to tell
 * whether a new picture is due. For a frame, takeCursor comes first, since it adds the pointer's
 * old and new rows to the rows to read, and read then fetches them in bands. Because pixels_ keeps
 * the rows that were not read again, it holds the whole picture between frames.
 */
#include "platform/linux/CaptureX11Grabber.h"

#include "platform/linux/CaptureX11Displays.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace tavelo::platform::linux {
namespace {

template <typename T>
std::unique_ptr<T, decltype(&std::free)> owned(T* reply) {
  return {reply, &std::free};
}

// Edges that merely touch do not overlap: a region at x 0 of width 1920 does not meet a rectangle
// that starts at x 1920.
bool overlaps(const CaptureDisplay& r, int x, int y, int w, int h) {
  return x < r.x + r.width && x + w > r.x && y < r.y + r.height && y + h > r.y;
}

// Pointer images are at most this big, so a pointer this far outside the
// region cannot show in it.
constexpr int kCursorReach = 256;

}  // namespace

// The pointer's picture as takeCursor fetched it, for read to draw. The reply is null when the
// server gave none, and the corner is negative when the pointer sticks out at the left or top.
struct X11Grabber::CursorImage {
  std::unique_ptr<xcb_xfixes_get_cursor_image_reply_t, decltype(&std::free)> reply{nullptr,
                                                                                   &std::free};
  int left = 0, top = 0;  // its top-left corner in the region
};

// The memory goes first, because detaching it needs the connection. The flush sends the queued
// requests before the connection closes.
X11Grabber::~X11Grabber() {
  detachMemory();
  if (connection_) {
    if (damage_) xcb_damage_destroy(connection_, damage_);
    if (damageRegion_) xcb_xfixes_destroy_region(connection_, damageRegion_);
    xcb_flush(connection_);
    xcb_disconnect(connection_);
  }
}

// Clears what it releases, so it can run after a half-finished attachMemory and a second call does
// nothing.
void X11Grabber::detachMemory() {
  if (connection_ && segment_) xcb_shm_detach(connection_, segment_);
  segment_ = 0;
  if (pixels_) shmdt(pixels_);
  pixels_ = nullptr;
}

bool X11Grabber::attachMemory(std::string& error) {
  // Four bytes a pixel and no padding between rows: 1920 x 1080 takes 8294400 bytes.
  size_t bytes = static_cast<size_t>(region_.width) * region_.height * 4;
  shmId_ = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (shmId_ < 0) {
    error = "Memori bersama tidak tersedia";
    return false;
  }
  void* address = shmat(shmId_, nullptr, 0);
  // shmat reports failure as -1, not null. The segment has to be removed here, since a System V
  // segment outlives the process that made it.
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(shmId_, IPC_RMID, nullptr);
    error = "Memori bersama tidak tersedia";
    return false;
  }
  pixels_ = static_cast<uint8_t*>(address);
  segment_ = xcb_generate_id(connection_);
  // The checked request waits for the server's verdict, so the server has attached, or refused,
  // before the segment is marked for removal.
  auto attachError = owned(
      xcb_request_check(connection_, xcb_shm_attach_checked(connection_, segment_, shmId_, 0)));
  // Once the server holds the segment it can be marked for removal: it goes
  // away when both sides have detached, also if this process dies.
  shmctl(shmId_, IPC_RMID, nullptr);
  if (attachError) {
    // The server holds nothing to detach, so detachMemory must not send a request for this id. The
    // local mapping stays in pixels_ for it to undo.
    segment_ = 0;
    error = "Server X menolak memori bersama";
    return false;
  }
  return true;
}

// Fails at the first condition not met and leaves what was already made in the members, where the
// destructor releases it. The cheap checks on pixel format and region come before any shared
// memory is made.
bool X11Grabber::open(const std::string& displayName, const CaptureDisplay& region,
                      std::string& error) {
  region_ = region;
  int screenNumber = 0;
  connection_ = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
  if (xcb_connection_has_error(connection_)) {
    error = "Tidak bisa terhubung ke server X";
    return false;
  }
  const xcb_setup_t* setup = xcb_get_setup(connection_);
  auto it = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    error = "Layar X tidak ditemukan";
    return false;
  }
  xcb_screen_t* screen = it.data;
  root_ = screen->root;
  // Depth counts the colour bits and bits_per_pixel the storage: a root of depth 24 usually has
  // 32. With the low byte first, a pixel lies in memory as blue, green, red and a spare byte, the
  // order drawCursor writes.
  bool fourBytes = false;
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
    if (f.data->depth == screen->root_depth) fourBytes = f.data->bits_per_pixel == 32;
  }
  if (!fourBytes || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST ||
      screen->root_depth < 24) {
    error = "Format piksel layar X tidak didukung";
    return false;
  }
  // The region may end exactly at the screen's edge: x 1920 plus width 1920 passes on a screen
  // 3840 wide.
  if (region.width <= 0 || region.height <= 0 || region.x < 0 || region.y < 0 ||
      region.x + region.width > screen->width_in_pixels ||
      region.y + region.height > screen->height_in_pixels) {
    error = "Wilayah layar di luar layar X";
    return false;
  }

  auto shm =
      owned(xcb_shm_query_version_reply(connection_, xcb_shm_query_version(connection_), nullptr));
  // DAMAGE and XFIXES want their version negotiated before other requests are made, so these
  // queries are more than a test for presence.
  auto damage = owned(xcb_damage_query_version_reply(
      connection_, xcb_damage_query_version(connection_, 1, 1), nullptr));
  auto xfixes = owned(xcb_xfixes_query_version_reply(
      connection_, xcb_xfixes_query_version(connection_, 4, 0), nullptr));
  if (!shm || !damage || !xfixes) {
    error = "Server X tanpa MIT-SHM, DAMAGE atau XFIXES";
    return false;
  }

  if (!attachMemory(error)) return false;

  // One event per stretch of drawing instead of one per rectangle: drawing
  // elsewhere on the screen then costs an event and a region fetch per frame
  // period at most, not a wake-up per drawing.
  damage_ = xcb_generate_id(connection_);
  xcb_damage_create(connection_, damage_, root_, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
  // Starts empty and is reused: takeDamage has the server move the collected damage into it each
  // time.
  damageRegion_ = xcb_generate_id(connection_);
  xcb_xfixes_create_region(connection_, damageRegion_, 0, nullptr);
  // Extension events have no fixed numbers; the server assigns each extension a base, to which the
  // event's own offset is added.
  damageEvent_ =
      xcb_get_extension_data(connection_, &xcb_damage_id)->first_event + XCB_DAMAGE_NOTIFY;
  xcb_xfixes_select_cursor_input(connection_, root_, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
  xfixesEvent_ =
      xcb_get_extension_data(connection_, &xcb_xfixes_id)->first_event + XCB_XFIXES_CURSOR_NOTIFY;
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection_, &xcb_randr_id);
  if (randr && randr->present) {
    // Stays 0 without RandR, which drainEvents takes to mean that there are no layout events to
    // look for.
    randrEvent_ = randr->first_event;
    xcb_randr_select_input(connection_, root_,
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
  }
  xcb_flush(connection_);
  return !xcb_connection_has_error(connection_);
}

int X11Grabber::fileDescriptor() const { return xcb_get_file_descriptor(connection_); }

bool X11Grabber::connectionBroken() const { return xcb_connection_has_error(connection_) != 0; }

// Takes the events that have arrived without blocking and merges them into flags, so ten damage
// events count as one. True means that at least one event of a kind handled here came in, not that
// the region itself changed: takeDamage and cursorChanged find that out.
bool X11Grabber::drainEvents() {
  bool hit = false;
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
    // The top bit marks events another client sent with SendEvent; without the mask they would
    // match no type.
    uint8_t type = event->response_type & 0x7f;
    if (type == damageEvent_) {
      damagePending_ = true;
      hit = true;
    } else if (type == xfixesEvent_) {
      cursorShapeChanged_ = true;
      hit = true;
    } else if (randrEvent_ != 0 && (type == randrEvent_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                                    type == randrEvent_ + XCB_RANDR_NOTIFY)) {
      layoutChanged_ = true;
      hit = true;
    }
    std::free(event);
  }
  return hit;
}

bool X11Grabber::takeDamage(ChangedRows& rows) {
  if (!damagePending_) return false;
  damagePending_ = false;
  // Emptying the damage re-arms its event: the next drawing reports again.
  xcb_damage_subtract(connection_, damage_, XCB_NONE, damageRegion_);
  // The server handles one connection's requests in order, so the region already holds the damage
  // subtracted above.
  auto region = owned(xcb_xfixes_fetch_region_reply(
      connection_, xcb_xfixes_fetch_region(connection_, damageRegion_), nullptr));
  if (!region) return false;
  const xcb_rectangle_t* rects = xcb_xfixes_fetch_region_rectangles(region.get());
  int count = xcb_xfixes_fetch_region_rectangles_length(region.get());
  bool inside = false;
  for (int i = 0; i < count; ++i) {
    ScreenRect r{rects[i].x, rects[i].y, rects[i].width, rects[i].height};
    // Damage covers the whole root window, so drawing on other displays is dropped here.
    if (!overlaps(region_, r.x, r.y, r.width, r.height)) continue;
    rows.addClipped(r, region_.x, region_.y, region_.width);
    inside = true;
  }
  return inside;
}

bool X11Grabber::takeLayoutChanged() { return std::exchange(layoutChanged_, false); }

// Finds the display's present place and size by its id; nothing when the server no longer lists
// it.
std::optional<CaptureDisplay> X11Grabber::lookUp() {
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  for (const auto& display : listX11Displays(connection_, screen)) {
    if (display.displayID == region_.displayID) return display;
  }
  return std::nullopt;
}

bool X11Grabber::retarget(const CaptureDisplay& region) {
  // The setup's screen size is the one at connection time; the screen may
  // have grown or shrunk since.
  auto geometry =
      owned(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, root_), nullptr));
  if (!geometry || region.width <= 0 || region.height <= 0 || region.x < 0 || region.y < 0 ||
      region.x + region.width > geometry->width || region.y + region.height > geometry->height) {
    return false;
  }
  // Done after the checks, so a refused region leaves the old memory and region in use. From here
  // on the old picture is gone, and a failed attachMemory leaves none in its place.
  detachMemory();
  region_ = region;
  // These rows belonged to the old picture and would mean nothing in the new one.
  cursorRows_ = {};
  std::string error;
  return attachMemory(error);
}

// Compares the pointer with the position takeCursor last stored and stores nothing itself, so the
// answer stays true until takeCursor runs.
bool X11Grabber::cursorChanged() {
  auto pointer =
      owned(xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
  if (!pointer) return false;
  auto near = [&](int x, int y) {
    return overlaps(region_, x - kCursorReach, y - kCursorReach, 2 * kCursorReach,
                    2 * kCursorReach);
  };
  bool moved = pointer->root_x != cursorX_ || pointer->root_y != cursorY_;
  bool nearNow = near(pointer->root_x, pointer->root_y);
  // The old position counts too: a pointer that has just left the region must still be cleared
  // from the picture.
  return (moved && (nearNow || near(cursorX_, cursorY_))) || (cursorShapeChanged_ && nearNow);
}

// The simple form of takeCursor and read: one band per span, all requests sent at once, and the
// pointer drawn when everything has arrived.
bool X11Grabber::grab(ChangedRows& rows) {
  takeCursor(rows);
  return read(rows, 0, {}, 0);
}

void X11Grabber::takeCursor(ChangedRows& rows) {
  // A new object each time, which read moves out of cursor_; a second read without takeCursor in
  // between therefore draws no pointer.
  cursor_ = std::make_shared<CursorImage>();
  CursorImage& cursor = *cursor_;
  cursor.reply = owned(xcb_xfixes_get_cursor_image_reply(
      connection_, xcb_xfixes_get_cursor_image(connection_), nullptr));
  cursorShapeChanged_ = false;
  // The rows the old pointer was drawn over are read again to clear it, and
  // those of the new one to draw it onto fresh pixels.
  rows.add(cursorRows_.top, cursorRows_.bottom);
  cursorRows_ = {};
  if (cursor.reply) {
    cursorX_ = cursor.reply->x;
    cursorY_ = cursor.reply->y;
    // From the hotspot's place on the root to the image's corner in the region: x 2000 with xhot 4
    // in a region at 1920 gives 76.
    cursor.left = cursor.reply->x - cursor.reply->xhot - region_.x;
    cursor.top = cursor.reply->y - cursor.reply->yhot - region_.y;
    int top = std::max(0, cursor.top);
    int bottom = std::min(region_.height, cursor.top + cursor.reply->height);
    if (top < bottom && cursor.left < region_.width && cursor.left + cursor.reply->width > 0) {
      cursorRows_ = {top, bottom};
      rows.add(top, bottom);
    }
  }
}

// The offset puts each band at its own place in the full picture: with a stride of 7680, row 100
// starts at byte 768000. Bands can thus be in flight together without overlapping.
xcb_shm_get_image_cookie_t X11Grabber::requestRows(int top, int bottom) {
  return xcb_shm_get_image(connection_, root_, static_cast<int16_t>(region_.x),
                           static_cast<int16_t>(region_.y + top),
                           static_cast<uint16_t>(region_.width),
                           static_cast<uint16_t>(bottom - top), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                           segment_, static_cast<uint32_t>(top) * static_cast<uint32_t>(stride()));
}

// Splits the changed rows into bands, keeps at most `ahead` requests queued (all of them when it
// is 0) and passes each band to `arrived` in order. The handler runs while later bands may still
// be being written, so it may read just the rows it is given.
bool X11Grabber::read(const ChangedRows& rows, int bandRows, const BandHandler& arrived,
                      int ahead) {
  std::vector<RowSpan> bands;
  for (const auto& span : rows.spans()) {
    // An even step keeps row pairs that share an NV12 chroma row together when the span starts on
    // an even row. With bandRows 65 the step is 64, and rows 0 to 150 become 0-64, 64-128 and
    // 128-150.
    int step = bandRows > 0 ? std::max(2, bandRows & ~1) : span.bottom - span.top;
    for (int top = span.top; top < span.bottom; top += step) {
      bands.push_back({top, std::min(span.bottom, top + step)});
    }
  }
  std::shared_ptr<CursorImage> cursor = std::move(cursor_);
  size_t inFlight = ahead > 0 ? static_cast<size_t>(ahead) : bands.size();
  std::vector<xcb_shm_get_image_cookie_t> cookies(bands.size());
  size_t sent = 0;
  auto sendUpTo = [&](size_t end) {
    end = std::min(end, bands.size());
    if (sent >= end) return;
    for (; sent < end; ++sent) cookies[sent] = requestRows(bands[sent].top, bands[sent].bottom);
    // Without the flush the requests could wait in xcb's buffer while `arrived` works, instead of
    // the server copying in the meantime.
    xcb_flush(connection_);
  };
  sendUpTo(inFlight);
  bool ok = true;
  size_t k = 0;
  for (; k < bands.size(); ++k) {
    // The reply is the sign that the server has finished writing the band; until then its pixels
    // must not be read or drawn on.
    if (!owned(xcb_shm_get_image_reply(connection_, cookies[k], nullptr))) {
      ok = false;
      // The failed band's reply is already consumed, so discarding starts with the next one.
      ++k;
      break;
    }
    // The next request only now that band k is here, so that no more than
    // `ahead` are ever queued at the server.
    sendUpTo(k + 1 + inFlight);
    if (!arrived) continue;
    // Clipped to this band: later rows may not have arrived yet, and the server's copy would
    // overwrite a pointer drawn there.
    if (cursor && cursor->reply) drawCursor(*cursor, bands[k].top, bands[k].bottom);
    arrived(bands[k].top, bands[k].bottom);
  }
  // Replies nobody collects would otherwise pile up inside xcb.
  for (; k < sent; ++k) xcb_discard_reply(connection_, cookies[k].sequence);
  if (!ok) {
    // The next takeCursor adds these rows to its request, so the whole region is read again.
    cursorRows_ = {0, region_.height};  // nothing of the picture can be trusted
    return false;
  }
  if (!arrived && cursor && cursor->reply) drawCursor(*cursor, 0, region_.height);
  return true;
}

// Blends the part of the pointer that lies in both the region and the given rows. Those rows must
// be freshly read, since blending twice would darken or thicken a translucent edge.
void X11Grabber::drawCursor(const CursorImage& cursor, int rowsTop, int rowsBottom) {
  const auto* reply = cursor.reply.get();
  const uint32_t* image = xcb_xfixes_get_cursor_image_cursor_image(reply);
  int left = cursor.left;
  int top = cursor.top;
  int x0 = std::max(0, left), x1 = std::min(region_.width, left + reply->width);
  int y0 = std::max({0, top, rowsTop}),
      y1 = std::min({region_.height, top + reply->height, rowsBottom});
  for (int y = y0; y < y1; ++y) {
    // Skips the part of the image that was clipped off: with top at -5, row 0 of the region takes
    // row 5 of the image.
    const uint32_t* src = image + (y - top) * reply->width + (x0 - left);
    uint8_t* dst = pixels_ + (static_cast<size_t>(y) * region_.width + x0) * 4;
    for (int x = x0; x < x1; ++x, ++src, dst += 4) {
      // Premultiplied ARGB over BGRX.
      uint32_t argb = *src;
      uint32_t alpha = argb >> 24;
      if (alpha == 0) continue;
      uint32_t keep = 255 - alpha;
      // The colour is already multiplied by alpha, so just the background is scaled, and 127
      // rounds it to nearest. With alpha 128, blue 64 over 200 gives 64 + (200 * 127 + 127) / 255
      // = 164.
      dst[0] = static_cast<uint8_t>((argb & 0xff) + (dst[0] * keep + 127) / 255);
      dst[1] = static_cast<uint8_t>(((argb >> 8) & 0xff) + (dst[1] * keep + 127) / 255);
      dst[2] = static_cast<uint8_t>(((argb >> 16) & 0xff) + (dst[2] * keep + 127) / 255);
    }
  }
}

}  // namespace tavelo::platform::linux
