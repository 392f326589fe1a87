#pragma once
// Recognizes taps: the required number of fingers go down and lift without moving further than
// `allowableMovement`, the required number of times, each next tap beginning within
// `maximumTapInterval` of the previous lift. A discrete gesture: it ends in recognized (its actions
// run once) or fails. Main thread only.

#include <memory>
#include <vector>

#include "vernalo/Export.hpp"
#include "vernalo/platform/dispatch/Clock.hpp"
#include "vernalo/platform/ui/touch/GestureRecognizer.hpp"

namespace vernalo::platform {

class VERNALO_EXPORT TapGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  ~TapGestureRecognizer() override;

  int numberOfTapsRequired() const { return tapsRequired_; }
  void setNumberOfTapsRequired(int taps) { tapsRequired_ = taps < 1 ? 1 : taps; }
  int numberOfTouchesRequired() const { return touchesRequired_; }
  void setNumberOfTouchesRequired(int touches) { touchesRequired_ = touches < 1 ? 1 : touches; }
  // How far (points) a finger may move from where it went down.
  static constexpr double allowableMovement = 10;
  // How long after a lift the next tap may begin.
  static constexpr Clock::Duration maximumTapInterval = std::chrono::milliseconds(350);

  void touchesBegan(const TouchSet& touches, const TouchEvent& event) override;
  void touchesMoved(const TouchSet& touches, const TouchEvent& event) override;
  void touchesEnded(const TouchSet& touches, const TouchEvent& event) override;
  void reset() override;
  bool awaitsMoreTouches() const override { return awaitingNextTap_; }

 private:
  void cancelNextTapTimer();

  int tapsRequired_ = 1;
  int touchesRequired_ = 1;
  int tapsSeen_ = 0;
  std::size_t mostTouchesThisTap_ = 0;
  bool awaitingNextTap_ = false;
  std::vector<std::pair<std::weak_ptr<Touch>, Point>> starts_;
  // The deadline that fails the gesture when no next tap comes.
  Clock::TimerId nextTapTimer_ = 0;
  std::weak_ptr<Clock> timerClock_;
};

}  // namespace vernalo::platform
