/*
 * Each request updates main's state first, runs its work on the displays queue and posts the
 * outcome back to main. Those tasks hold the screen strongly but the keeper weakly, so the keeper
 * may go away while one runs. The generation number taken along on the way out decides on return
 * whether the outcome still counts.
 */
#include "monitor/ScreenKeeper.h"

#include "base/QueueCheck.h"

namespace tavelo {

std::shared_ptr<ScreenKeeper> ScreenKeeper::create(std::shared_ptr<platform::Displays> displays,
                                                   DispatchQueuePtr mainQueue,
                                                   DispatchQueuePtr displaysQueue) {
  return std::shared_ptr<ScreenKeeper>(
      new ScreenKeeper(std::move(displays), std::move(mainQueue), std::move(displaysQueue)));
}

ScreenKeeper::ScreenKeeper(std::shared_ptr<platform::Displays> displays, DispatchQueuePtr mainQueue,
                           DispatchQueuePtr displaysQueue)
    : main_(std::move(mainQueue)),
      displaysQueue_(std::move(displaysQueue)),
      screen_(std::make_shared<VirtualScreen>(std::move(displays), displaysQueue_)) {}

ScreenKeeper::~ScreenKeeper() {
  // A monitor destroyed elsewhere would wait for the desktop there, beside a
  // switch that may still run on the displays queue.
  displaysQueue_->sync([screen = screen_] { screen->display.reset(); });
}

bool ScreenKeeper::hasMonitor() const {
  TAVELO_CHECK_ON(main_);
  return hasMonitor_;
}

uint32_t ScreenKeeper::displayID() const {
  TAVELO_CHECK_ON(main_);
  return displayID_;
}

double ScreenKeeper::aspect() const {
  TAVELO_CHECK_ON(main_);
  return aspect_;
}

std::vector<ScreenKeeper::Preset> ScreenKeeper::presets() const {
  TAVELO_CHECK_ON(main_);
  return Preset::table(aspect_);
}

bool ScreenKeeper::switching() const {
  TAVELO_CHECK_ON(main_);
  return switching_;
}

void ScreenKeeper::create(double aspect, Made done) {
  TAVELO_CHECK_ON(main_);
  // `done` is dropped uncalled here, so a caller cannot count on a report.
  if (hasMonitor_) return;
  // Set before the monitor exists, so that a second create() is turned away and apply() can
  // already queue behind the creation.
  hasMonitor_ = true;
  aspect_ = aspect;
  uint64_t generation = ++generation_;
  displaysQueue_->async([screen = screen_, aspect, main = main_, weak = weak_from_this(),
                         generation, done = std::move(done)]() mutable {
    uint32_t id = screen->create(aspect) ? screen->display->displayID() : 0;
    main->async([weak, generation, id, done = std::move(done)] {
      auto self = weak.lock();
      // After create, release, create the count is 3; the first creation returns with 1 and must
      // not overwrite the state of the second.
      if (!self || self->generation_ != generation) return;
      // A failed creation clears the flag, so create() can be tried again, even from within
      // `done`.
      self->hasMonitor_ = id != 0;
      self->displayID_ = id;
      done(id);
    });
  });
}

void ScreenKeeper::apply(const Preset& preset, Switched done) {
  TAVELO_CHECK_ON(main_);
  if (!hasMonitor_) return;
  // Overwrites a waiting preset but keeps its callback: with A running, asking for B and then C
  // applies only C and reports its result to both.
  queuedPreset_ = preset;
  queuedDone_.push_back(std::move(done));
  if (!switching_) startSwitch();
}

void ScreenKeeper::startSwitch() {
  switching_ = true;
  Preset preset = *queuedPreset_;
  queuedPreset_.reset();
  displaysQueue_->async([screen = screen_, preset, main = main_, weak = weak_from_this(),
                         generation = generation_, done = std::move(queuedDone_)]() mutable {
    bool applied = screen->apply(preset);
    main->async([weak, generation, applied, done = std::move(done)]() mutable {
      if (auto self = weak.lock()) self->switchEnded(generation, applied, std::move(done));
    });
  });
  // Callbacks added from here on belong to the next switch.
  queuedDone_.clear();
}

void ScreenKeeper::switchEnded(uint64_t generation, bool applied, std::vector<Switched> done) {
  TAVELO_CHECK_ON(main_);
  // Cleared before the callbacks run, so that one calling apply() can start a switch itself. It is
  // cleared for a stale generation too, since a preset queued for a newer monitor may be waiting
  // for this slot.
  switching_ = false;
  if (generation == generation_) {
    for (auto& fn : done) fn(applied);
  }
  // The reports above may have asked for another switch already.
  if (!switching_ && queuedPreset_) startSwitch();
}

void ScreenKeeper::forget() {
  hasMonitor_ = false;
  displayID_ = 0;
  // Makes reports still on their way stale. switching_ stays as it is, because a running switch
  // still ends in switchEnded().
  ++generation_;
  queuedPreset_.reset();
  queuedDone_.clear();
}

void ScreenKeeper::release() {
  TAVELO_CHECK_ON(main_);
  if (!hasMonitor_) return;
  forget();
  displaysQueue_->async([screen = screen_] { screen->display.reset(); });
}

void ScreenKeeper::releaseNow() {
  TAVELO_CHECK_ON(main_);
  forget();
  // Runs even when hasMonitor_ is false: an earlier release() may have only queued its removal,
  // and this waits behind it.
  displaysQueue_->sync([screen = screen_] { screen->display.reset(); });
}

}  // namespace tavelo
