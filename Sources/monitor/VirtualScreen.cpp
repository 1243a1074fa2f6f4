/*
 * Offers the desktop a monitor whose modes are the three preset sizes, then switches by looking up
 * the listed mode that fits a preset. create() has to succeed before apply() can do anything. Both
 * the offered modes and the preset table take their widths from modeWidth(), and apply() compares
 * sizes exactly, so the two must stay in step.
 */
#include "monitor/VirtualScreen.h"

#include <algorithm>
#include <cstdio>

#include "base/Log.h"
#include "base/QueueCheck.h"

namespace tavelo {

VirtualScreen::VirtualScreen(std::shared_ptr<platform::Displays> displays, DispatchQueuePtr queue)
    : displays_(std::move(displays)), queue_(std::move(queue)) {}

bool VirtualScreen::create(double newAspect) {
  TAVELO_CHECK_ON(queue_);
  // An existing monitor keeps its shape; newAspect is then ignored.
  if (display) return true;
  aspect = newAspect;
  int64_t w540 = modeWidth(aspect, 540);
  int64_t w720 = modeWidth(aspect, 720);
  int64_t w1080 = modeWidth(aspect, 1080);

  // The largest pixel sizes are those of the presets at their density: 540
  // and 720 points at double density, 1080 points at single density.
  platform::VirtualDisplayDescriptor descriptor;
  descriptor.queue = queue_;
  descriptor.name = monitorName;
  // At the default aspect the widths are 1170, 1560 and 2340 points, so this is max(2340, 3120,
  // 2340) = 3120, and the height below is 1440.
  descriptor.maxPixelsWide = static_cast<uint32_t>(std::max({2 * w540, 2 * w720, w1080}));
  descriptor.maxPixelsHigh = static_cast<uint32_t>(std::max({1080, 1440, 1080}));
  // Scaled by the aspect so the physical shape matches the pixels: about 145 by 67 at the default.
  descriptor.widthMillimeters = 67 * aspect;
  descriptor.heightMillimeters = 67;
  descriptor.serialNum = 1;
  // Only reported: the owner decides what to do with an ended monitor.
  descriptor.onTermination = [] { NSLog("Tavelo: monitor virtual dihentikan sistem"); };

  auto created = displays_->createVirtualDisplay(descriptor);
  platform::VirtualDisplaySettings settings;
  settings.hiDPI = true;
  settings.modes = {{w540, 540, 60}, {w720, 720, 60}, {w1080, 1080, 60}};
  // The null test must come first, as the other two use the pointer. ID 0 counts as failure
  // because ScreenKeeper reads it as no monitor.
  if (!created || !created->applySettings(settings) || created->displayID() == 0) {
    NSLog("Tavelo: gagal membuat monitor virtual");
    return false;  // `created` goes out of scope here: the monitor goes away
  }
  display = std::move(created);
  char line[128];
  std::snprintf(line, sizeof line, "Tavelo: monitor virtual dibuat, id %u, rasio %.3f",
                display->displayID(), aspect);
  NSLog(line);
  return true;
}

bool VirtualScreen::apply(const Preset& preset) {
  TAVELO_CHECK_ON(queue_);
  if (!display) return false;
  uint32_t id = display->displayID();
  auto modes = displays_->copyAllDisplayModes(id);
  if (!modes) return false;
  // Tells densities apart: a 1170-point preset at double density matches only a mode 2340 pixels
  // wide, not one of equal point size at single density.
  int64_t pixelWidth = preset.hiDPI ? 2 * preset.width : preset.width;
  std::string size = std::to_string(preset.width) + "x" + std::to_string(preset.height);
  for (const auto& mode : *modes) {
    if (mode.width == preset.width && mode.height == preset.height &&
        mode.pixelWidth == pixelWidth) {
      int32_t status = displays_->setDisplayMode(id, mode);
      NSLog("Tavelo: mode " + preset.key + " " + size + " -> " + std::to_string(status));
      // The first match decides; a nonzero status ends the attempt without trying later modes.
      return status == 0;
    }
  }
  NSLog("Tavelo: mode " + preset.key + " " + size + " belum tersedia");
  return false;
}

}  // namespace tavelo
