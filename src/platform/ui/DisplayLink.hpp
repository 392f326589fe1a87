#pragma once
// A display link: calls its target once per display frame (60 frames a second of the clock in
// force), on the main thread, until invalidated. Frames fall on whole sixtieths of a second of the
// clock's uptime, so advancing a manual clock by one second delivers 60 frames.
//
// The link holds its target; the clock holds the link only weakly (a link nobody keeps stops).
// start/invalidate: main thread.

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/dispatch/Clock.hpp"

namespace vernalo::platform {

class DisplayLink : public std::enable_shared_from_this<DisplayLink> {
 public:
  static constexpr int kFramesPerSecond = 60;

  using Target = std::function<void(DisplayLink& link)>;
  static std::shared_ptr<DisplayLink> make(Target target);
  explicit DisplayLink(Target target);
  ~DisplayLink();
  DisplayLink(const DisplayLink&) = delete;
  DisplayLink& operator=(const DisplayLink&) = delete;

  // Starts delivering frames (from the next frame boundary on). Running already: nothing.
  void start();
  // Stops for good; a frame already on its way is not delivered.
  void invalidate();
  bool isRunning() const { return running_; }
  // The uptime of the frame being delivered, and of the next one.
  Clock::Duration timestamp() const { return timestamp_; }
  Clock::Duration targetTimestamp() const;
  std::uint64_t frameCount() const { return frames_; }

  // The uptime of frame `n` (n / 60 s).
  static Clock::Duration frameTime(std::int64_t n);
  // The first frame boundary strictly after `uptime`.
  static std::int64_t nextFrameAfter(Clock::Duration uptime);

 private:
  void book(std::int64_t frame);
  void deliver(std::int64_t frame);

  Target target_;
  std::shared_ptr<Clock> clock_;
  Clock::TimerId timer_ = 0;
  bool running_ = false;
  std::uint64_t generation_ = 0;
  Clock::Duration timestamp_{};
  std::int64_t nextFrame_ = 0;
  std::uint64_t frames_ = 0;
};

// Runs `block` on the main thread: at once when called there, else posted to the main queue.
void runOnMainThread(std::function<void()> block);

}  // namespace vernalo::platform
