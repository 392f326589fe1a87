#include "platform/ui/DisplayLink.hpp"

#include <algorithm>
#include <utility>

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/MainLoop.hpp"
#include "platform/ui/MainThreadCheck.hpp"

namespace vernalo::platform {

void runOnMainThread(std::function<void()> block) {
  if (MainLoop::isMainThread()) {
    block();
  } else {
    DispatchQueue::main().async([block = std::move(block)] { block(); });
  }
}

std::shared_ptr<DisplayLink> DisplayLink::make(Target target) {
  return std::make_shared<DisplayLink>(std::move(target));
}

DisplayLink::DisplayLink(Target target) : target_(std::move(target)) {}

DisplayLink::~DisplayLink() {
  if (clock_ && timer_ != 0) clock_->cancel(timer_);
}

Clock::Duration DisplayLink::frameTime(std::int64_t n) {
  // Whole nanoseconds of n / 60 s, so frame 60 falls on exactly one second.
  return Clock::Duration(n * 1'000'000'000LL / kFramesPerSecond);
}

std::int64_t DisplayLink::nextFrameAfter(Clock::Duration uptime) {
  std::int64_t n = uptime.count() * kFramesPerSecond / 1'000'000'000LL;
  while (frameTime(n) <= uptime) ++n;
  return n;
}

Clock::Duration DisplayLink::targetTimestamp() const { return frameTime(nextFrame_); }

void DisplayLink::start() {
  checkMainThread("DisplayLink::start");
  if (running_) return;
  running_ = true;
  clock_ = Clock::shared();
  book(nextFrameAfter(clock_->uptime()));
}

void DisplayLink::invalidate() {
  checkMainThread("DisplayLink::invalidate");
  running_ = false;
  ++generation_;
  if (clock_ && timer_ != 0) clock_->cancel(timer_);
  timer_ = 0;
}

void DisplayLink::book(std::int64_t frame) {
  nextFrame_ = frame;
  std::weak_ptr<DisplayLink> weak = weak_from_this();
  const auto generation = generation_;
  timer_ = clock_->schedule(frameTime(frame), [weak, generation, frame] {
    runOnMainThread([weak, generation, frame] {
      auto link = weak.lock();
      if (link && link->running_ && link->generation_ == generation) link->deliver(frame);
    });
  });
}

void DisplayLink::deliver(std::int64_t frame) {
  auto keep = shared_from_this();  // the target may let go of the link
  timer_ = 0;
  timestamp_ = frameTime(frame);
  ++frames_;
  // The next frame is booked before the target runs, so a target that invalidates stops it.
  // A late frame (a busy main thread) skips to the next boundary instead of catching up.
  book(std::max(frame + 1, nextFrameAfter(clock_->uptime())));
  target_(*this);
}

}  // namespace vernalo::platform
