#pragma once
// Recognizes a drag: it begins once the fingers' centroid has moved `hysteresis` points from where
// it went down, changes with every move after that and ends when fewer than the minimum number of
// fingers remain. Translation and velocity are read in any view's coordinates. A continuous
// gesture: its actions run at began, every changed, and ended or cancelled. Main thread only.

#include <cstddef>
#include <deque>
#include <limits>

#include "vernalo/Export.hpp"
#include "vernalo/platform/dispatch/Clock.hpp"
#include "vernalo/platform/ui/touch/GestureRecognizer.hpp"

namespace vernalo::platform {

class VERNALO_EXPORT PanGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;

  static constexpr double hysteresis = 10;
  // Velocity is measured over the samples of this last stretch of time.
  static constexpr Clock::Duration velocityWindow = std::chrono::milliseconds(100);

  std::size_t minimumNumberOfTouches() const { return minimumTouches_; }
  void setMinimumNumberOfTouches(std::size_t n) { minimumTouches_ = n < 1 ? 1 : n; }
  std::size_t maximumNumberOfTouches() const { return maximumTouches_; }
  void setMaximumNumberOfTouches(std::size_t n) { maximumTouches_ = n; }

  // How far the centroid moved since the fingers went down (or since setTranslation), in points.
  // The same vector in every view without a scale, so `view` only names the coordinate space.
  Point translation(const View* view = nullptr) const;
  void setTranslation(Point translation, const View* view = nullptr);
  // Points per second over the last `velocityWindow`; zero when the fingers rested that long.
  Point velocity(const View* view = nullptr) const;

  void touchesBegan(const TouchSet& touches, const TouchEvent& event) override;
  void touchesMoved(const TouchSet& touches, const TouchEvent& event) override;
  void touchesEnded(const TouchSet& touches, const TouchEvent& event) override;
  void touchesCancelled(const TouchSet& touches, const TouchEvent& event) override;
  void reset() override;

 private:
  struct Sample {
    Clock::Duration time;
    Point centroid;
  };
  void addSample(Clock::Duration time);
  // Keeps the translation continuous when a finger joins or leaves.
  void rebase(Point before);

  std::size_t minimumTouches_ = 1;
  std::size_t maximumTouches_ = std::numeric_limits<std::size_t>::max();
  Point start_;
  bool started_ = false;
  std::deque<Sample> samples_;
  Point velocity_;
};

}  // namespace vernalo::platform
