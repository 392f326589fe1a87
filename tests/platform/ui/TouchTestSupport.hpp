#pragma once
// What the touch and control suites share: a recognizer that only watches, and a fixture with a
// manual clock that leaves no window or gesture behind.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/ui/Application.hpp"
#include "platform/ui/touch/GestureRecognizer.hpp"
#include "platform/ui/touch/TouchDelivery.hpp"
#include "support/common/ManualClockFixture.hpp"

namespace vernalo::platform::testing {

// Sees every touch of every phase, never recognizes, prevents, cancels or delays anything.
class WatchingRecognizer : public GestureRecognizer {
 public:
  struct Seen {
    TouchPhase phase;
    const Touch* touch;
    Point location;
  };

  WatchingRecognizer() {
    setCancelsTouchesInView(false);
    setDelaysTouchesBegan(false);
    setDelaysTouchesEnded(false);
  }
  void touchesBegan(const TouchSet& touches, const TouchEvent& event) override {
    GestureRecognizer::touchesBegan(touches, event);
    note(touches);
  }
  void touchesMoved(const TouchSet& touches, const TouchEvent& event) override {
    GestureRecognizer::touchesMoved(touches, event);
    note(touches);
  }
  void touchesEnded(const TouchSet& touches, const TouchEvent& event) override {
    GestureRecognizer::touchesEnded(touches, event);
    note(touches);
  }
  void touchesCancelled(const TouchSet& touches, const TouchEvent& event) override {
    GestureRecognizer::touchesCancelled(touches, event);
    note(touches);
  }
  bool canPrevent(const GestureRecognizer&) const override { return false; }
  bool canBePrevented(const GestureRecognizer&) const override { return false; }

  std::vector<Seen> seen;

 private:
  void note(const TouchSet& touches) {
    for (const auto& t : touches) seen.push_back({t->phase(), t.get(), t->locationInWindow()});
  }
};

class TouchTest : public ::testing::Test {
 protected:
  void SetUp() override { Application::shared().reset(); }
  void TearDown() override {
    TouchDelivery::reset();
    Application::shared().reset();
  }
  void send(const std::shared_ptr<Window>& window, TouchPhase phase, std::vector<Point> points) {
    Application::shared().sendTouches(window, phase, points);
  }

  vernalo::testing::ScopedManualClock clock;
};

}  // namespace vernalo::platform::testing
