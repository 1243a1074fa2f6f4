/*
 * Draws decoded pictures in an X window through XCB and turns mouse events on it into touch
 * callbacks. open() connects, sizes the window through fitTo() and maps it; show() scales a
 * picture into pixels_ and uploads that buffer; pollEvents() drains the event queue, divides
 * positions by the window size and calls onPointer and onScroll. Drawing and input share the size
 * that fitTo() sets, so a touch is a fraction of the picture at whatever scale it is shown. open()
 * has to succeed before the other two are used.
 */
#include "PhoneWindow.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "link/Wire.h"

namespace tavelo::phone {

namespace {

// The window is at most this big; bigger pictures are shown scaled down.
constexpr int kMaxWindowWidth = 1280;
constexpr int kMaxWindowHeight = 900;
// One wheel click scrolls by this fraction of the phone screen.
constexpr float kWheelStep = 0.02f;

}  // namespace

PhoneWindow::~PhoneWindow() {
  // A connection that failed in open() is not null either and still has to be disconnected to free
  // it. The server drops the window and graphics context together with the connection.
  if (conn_ != nullptr) xcb_disconnect(conn_);
}

// Takes the smallest of three scales, with 1.0 among them so that small pictures are not enlarged.
// A 1080x2400 picture gets min(1, 1.185, 0.375) = 0.375 and so a 405x900 window. Both sides must
// be above zero, as they are divisors; the max with 1 keeps a very thin picture from giving a
// window side of 0, which X rejects.
void PhoneWindow::fitTo(int pw, int ph) {
  picW_ = pw;
  picH_ = ph;
  double scale = std::min(
      {1.0, static_cast<double>(kMaxWindowWidth) / pw, static_cast<double>(kMaxWindowHeight) / ph});
  width_ = std::max(1, static_cast<int>(pw * scale));
  height_ = std::max(1, static_cast<int>(ph * scale));
  pixels_.assign(static_cast<size_t>(width_) * height_, 0);
}

std::string PhoneWindow::open(int pw, int ph) {
  int screenNumber = 0;
  conn_ = xcb_connect(nullptr, &screenNumber);
  // xcb_connect returns an object even on failure, so the error state has to be asked for instead
  // of testing for null.
  if (xcb_connection_has_error(conn_) != 0) {
    const char* d = std::getenv("DISPLAY");
    return std::string("cannot open a window: no X display at \"") + (d ? d : "") + "\"";
  }
  const xcb_setup_t* setup = xcb_get_setup(conn_);
  auto it = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&it);
  xcb_screen_t* screen = it.data;
  depth_ = screen->root_depth;
  // XCB gives this limit in units of four bytes.
  maxRequestBytes_ = xcb_get_maximum_request_length(conn_) * 4;
  fitTo(pw, ph);
  window_ = xcb_generate_id(conn_);
  uint32_t values[2] = {screen->black_pixel, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS |
                                                 XCB_EVENT_MASK_BUTTON_RELEASE |
                                                 XCB_EVENT_MASK_BUTTON_MOTION};
  xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0,
                    static_cast<uint16_t>(width_), static_cast<uint16_t>(height_), 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  const char* title = "Tavelo phone stand-in";
  xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(std::strlen(title)), title);
  // Waits for the server's reply. A failed request gives 0, which is no valid atom, and the reply
  // is ours to free.
  auto atom = [&](const char* name) -> uint32_t {
    auto cookie = xcb_intern_atom(conn_, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(conn_, cookie, nullptr);
    uint32_t a = r ? r->atom : 0;
    std::free(r);
    return a;
  };
  uint32_t protocols = atom("WM_PROTOCOLS");
  deleteAtom_ = atom("WM_DELETE_WINDOW");
  // Joining this protocol makes the window manager send a message on close, which pollEvents()
  // turns into closed_. Without it the manager would usually cut the whole connection.
  if (protocols != 0 && deleteAtom_ != 0) {
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window_, protocols, XCB_ATOM_ATOM, 32, 1,
                        &deleteAtom_);
  }
  gc_ = xcb_generate_id(conn_);
  xcb_create_gc(conn_, gc_, window_, 0, nullptr);
  xcb_map_window(conn_, window_);
  xcb_flush(conn_);
  return {};
}

void PhoneWindow::show(const Picture& picture) {
  if (conn_ == nullptr || picture.empty()) return;
  if (picture.width != picW_ || picture.height != picH_) {
    fitTo(picture.width, picture.height);
    uint32_t size[2] = {static_cast<uint32_t>(width_), static_cast<uint32_t>(height_)};
    xcb_configure_window(conn_, window_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
  }
  for (int row = 0; row < height_; ++row) {
    // Nearest-neighbour sampling in integers. With 900 rows showing 2400, row 899 reads source row
    // 899 * 2400 / 900 = 2397; since row stays below height_, the result stays below picH_.
    int sy = row * picH_ / height_;
    for (int col = 0; col < width_; ++col) {
      Rgb p = picture.rgbAt(col * picW_ / width_, sy);
      pixels_[static_cast<size_t>(row) * width_ + col] = (static_cast<uint32_t>(p.r) << 16) |
                                                         (static_cast<uint32_t>(p.g) << 8) |
                                                         static_cast<uint32_t>(p.b);
    }
  }
  // Strips small enough for one request each.
  size_t rowBytes = static_cast<size_t>(width_) * 4;
  // The 64 bytes leave room for the request header. With a limit of 262140 bytes and rows of 405 *
  // 4 = 1620 bytes, 161 rows fit, so 900 rows go out as five full strips and one of 95.
  int rowsPer = std::max<int>(1, static_cast<int>((maxRequestBytes_ - 64) / rowBytes));
  for (int row = 0; row < height_; row += rowsPer) {
    int rows = std::min(rowsPer, height_ - row);
    xcb_put_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, static_cast<uint16_t>(width_),
                  static_cast<uint16_t>(rows), 0, static_cast<int16_t>(row), 0, depth_,
                  static_cast<uint32_t>(rows * rowBytes),
                  reinterpret_cast<const uint8_t*>(&pixels_[static_cast<size_t>(row) * width_]));
  }
  xcb_flush(conn_);
}

bool PhoneWindow::pollEvents() {
  if (conn_ == nullptr) return false;
  // A lost connection ends the caller's loop the same way as a closed window.
  if (xcb_connection_has_error(conn_) != 0) return false;
  while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) {
    // Dragging with a button held can report positions outside the window, even negative ones,
    // hence the clamp to 0..1.
    auto fraction = [&](int x, int y, float& nx, float& ny) {
      nx = std::clamp(static_cast<float>(x) / static_cast<float>(width_), 0.0f, 1.0f);
      ny = std::clamp(static_cast<float>(y) / static_cast<float>(height_), 0.0f, 1.0f);
    };
    float nx = 0, ny = 0;
    // The top bit marks events sent by another client. The window manager's close message carries
    // it, so it has to be masked off before the comparison.
    switch (e->response_type & 0x7f) {
      case XCB_BUTTON_PRESS: {
        auto* b = reinterpret_cast<xcb_button_press_event_t*>(e);
        fraction(b->event_x, b->event_y, nx, ny);
        if (b->detail == 1) {
          leftHeld_ = true;
          if (onPointer) onPointer(wire::kPointerPress, wire::kButtonPrimary, nx, ny);
        } else if (b->detail == 3) {
          if (onPointer) onPointer(wire::kPointerPress, wire::kButtonSecondary, nx, ny);
        } else if (b->detail >= 4 && b->detail <= 7 && onScroll) {
          if (onPointer) onPointer(wire::kPointerMove, wire::kButtonPrimary, nx, ny);
          float s = (b->detail == 4 || b->detail == 6) ? -kWheelStep : kWheelStep;
          if (b->detail <= 5)
            onScroll(0, s);
          else
            onScroll(s, 0);
        }
        break;
      }
      case XCB_BUTTON_RELEASE: {
        auto* b = reinterpret_cast<xcb_button_release_event_t*>(e);
        fraction(b->event_x, b->event_y, nx, ny);
        if (b->detail == 1) {
          leftHeld_ = false;
          if (onPointer) onPointer(wire::kPointerRelease, wire::kButtonPrimary, nx, ny);
        } else if (b->detail == 3) {
          if (onPointer) onPointer(wire::kPointerRelease, wire::kButtonSecondary, nx, ny);
        }
        break;
      }
      case XCB_MOTION_NOTIFY: {
        auto* m = reinterpret_cast<xcb_motion_notify_event_t*>(e);
        fraction(m->event_x, m->event_y, nx, ny);
        // The event mask asks for motion with any button down, so leftHeld_ keeps a drag with the
        // right button from being sent as a touch move.
        if (leftHeld_ && onPointer) onPointer(wire::kPointerMove, wire::kButtonPrimary, nx, ny);
        break;
      }
      case XCB_CLIENT_MESSAGE: {
        auto* c = reinterpret_cast<xcb_client_message_event_t*>(e);
        if (c->data.data32[0] == deleteAtom_) closed_ = true;
        break;
      }
      default:
        break;
    }
    std::free(e);
  }
  return !closed_;
}

}  // namespace tavelo::phone
