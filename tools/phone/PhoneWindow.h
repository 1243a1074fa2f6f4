#pragma once
// A plain X window that shows the stand-in's newest picture, scaled to fit,
// and turns mouse use on it into the touches a phone would send: left button
// press, drag and release; right button as the long-press (secondary) click;
// the wheel as a two-finger scroll. Runs on the program's main thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "phone/lib/Picture.h"

struct xcb_connection_t;

namespace tavelo::phone {

class PhoneWindow {
 public:
  PhoneWindow() = default;
  ~PhoneWindow();
  PhoneWindow(const PhoneWindow&) = delete;
  PhoneWindow& operator=(const PhoneWindow&) = delete;

  // Opens the window on $DISPLAY; empty on success, otherwise why not.
  std::string open(int pictureWidth, int pictureHeight);
  // Shows `picture` (resizing the window when its shape changed).
  void show(const Picture& picture);
  // Handles pending events without waiting; false once the window was closed.
  bool pollEvents();

  // Touches to send: pointer(op, button, nx, ny) and scroll(ndx, ndy).
  std::function<void(uint8_t, uint8_t, float, float)> onPointer;
  std::function<void(float, float)> onScroll;

 private:
  void fitTo(int pictureWidth, int pictureHeight);

  xcb_connection_t* conn_ = nullptr;
  uint32_t window_ = 0;
  uint32_t gc_ = 0;
  uint32_t deleteAtom_ = 0;
  uint8_t depth_ = 24;
  int width_ = 0;  // window size
  int height_ = 0;
  int picW_ = 0;
  int picH_ = 0;
  uint32_t maxRequestBytes_ = 0;
  bool leftHeld_ = false;
  bool closed_ = false;
  std::vector<uint32_t> pixels_;
};

}  // namespace tavelo::phone
