#pragma once
// One region of an X screen, read through MIT-SHM into a shared-memory BGRX
// picture that keeps the last frame, so that only the rows that changed are
// read again; the pointer drawn in from XFixes' cursor image; the DAMAGE
// extension telling whether and where anything was drawn since the last look
// (one event when the screen's damage stops being empty, the damaged region
// fetched when a frame is due and clipped to the region); RandR telling when
// the screen's layout changed. Owns its own X connection. One thread at a time
// (the stream's capture thread).

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Capture.h"
#include "platform/common/CaptureRows.h"

namespace tavelo::platform::linux {

class X11Grabber {
 public:
  X11Grabber() = default;
  ~X11Grabber();
  X11Grabber(const X11Grabber&) = delete;
  X11Grabber& operator=(const X11Grabber&) = delete;

  // Connects to `displayName` ("" for $DISPLAY) and prepares the region.
  // False with `error` filled when the server lacks something.
  bool open(const std::string& displayName, const CaptureDisplay& region, std::string& error);

  // The connection's descriptor, readable when events arrived.
  int fileDescriptor() const;
  // Reads every event, those already queued included; true when one of them
  // reported drawing somewhere on the screen, a cursor shape change or a
  // layout change. False also when the connection broke.
  bool drainEvents();
  // Takes the screen's damage since the last call and adds the rows of it
  // inside the region to `rows`; true when there were any. A round trip.
  bool takeDamage(ChangedRows& rows);
  bool connectionBroken() const;
  // True when the pointer moved or changed shape since the last grab() and is
  // (or was) inside the region.
  bool cursorChanged();

  // True once after RandR reported a change of the screen's layout.
  bool takeLayoutChanged();
  // The region's display as the server lists it now; nullopt when it is gone.
  std::optional<CaptureDisplay> lookUp();
  // Moves to a new region (same display, new geometry). False when the
  // server refused.
  bool retarget(const CaptureDisplay& region);
  const CaptureDisplay& region() const { return region_; }

  // Reads `rows` of the region again (the rest of the picture is kept from
  // the last grab) and draws the cursor in; the rows the cursor covered and
  // covers now join `rows`, which then names every row that changed. The
  // picture stays valid until the next grab(). False when the server refused
  // (the region is gone); the picture is then to be read whole.
  bool grab(ChangedRows& rows);

  // grab() in two steps, for a caller that works on the picture while the
  // server is still copying it. takeCursor() fetches the pointer and adds the
  // rows it covered and covers now to `rows` (a round trip). read() then reads
  // `rows` in bands of at most `bandRows` rows (even; 0 for one band per span),
  // with at most `ahead` requests at the server (0: all at once), and hands
  // each band to `arrived(top, bottom)` as soon as it is read and has the
  // pointer drawn in: the server copies the next bands meanwhile. Every row of
  // `rows` is in exactly one band, in order. False as for grab(); bands handed
  // on before the failure are then not to be trusted either.
  void takeCursor(ChangedRows& rows);
  using BandHandler = std::function<void(int top, int bottom)>;
  bool read(const ChangedRows& rows, int bandRows, const BandHandler& arrived, int ahead);

  const uint8_t* pixels() const { return pixels_; }
  int width() const { return region_.width; }
  int height() const { return region_.height; }
  int stride() const { return region_.width * 4; }

 private:
  struct CursorImage;
  // The pointer's pixels in rows [top, bottom) of the region.
  void drawCursor(const CursorImage& cursor, int top, int bottom);
  xcb_shm_get_image_cookie_t requestRows(int top, int bottom);
  bool attachMemory(std::string& error);
  void detachMemory();

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  CaptureDisplay region_;
  uint32_t segment_ = 0;
  int shmId_ = -1;
  uint8_t* pixels_ = nullptr;
  uint32_t damage_ = 0;
  uint32_t damageRegion_ = 0;  // XFixes region the damage is moved into
  bool damagePending_ = false;
  RowSpan cursorRows_;  // where the pointer was drawn in the picture
  uint8_t damageEvent_ = 0;
  uint8_t xfixesEvent_ = 0;
  uint8_t randrEvent_ = 0;
  bool layoutChanged_ = false;
  bool cursorShapeChanged_ = true;
  int cursorX_ = -100000, cursorY_ = -100000;
  std::shared_ptr<CursorImage> cursor_;  // from takeCursor(), drawn in by read()
};

}  // namespace tavelo::platform::linux
