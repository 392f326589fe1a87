#pragma once
// What the touch suites share: a recognizer that only watches, and fixtures with a manual clock
// that leave no window or gesture behind: one on the process's initial thread, one on a dedicated
// main thread for code whose main-queue timers must run.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/MainLoop.hpp"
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

// The UI work of each test runs on a dedicated main thread through onMain(), so blocks and timers
// on the main queue run as they would in an app; the test thread only waits. advance() moves the
// manual clock on the main thread in small steps and lets each step's main-queue work run before
// the next, so a repeating main-queue timer sees the clock as it stood at each of its deadlines.
class MainThreadTouchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { MainLoop::startThread(); }
  template <class F>
  static auto onMain(F&& fn) {
    return DispatchQueue::main().sync(std::forward<F>(fn));
  }
  void SetUp() override {
    onMain([] { Application::shared().reset(); });
  }
  void TearDown() override {
    onMain([this] {
      TouchDelivery::reset();
      Application::shared().reset();
      retained.clear();
    });
  }
  // Keeps `object` until the test ends and releases it on the main thread (views must not be
  // destroyed elsewhere): a test that keeps its windows here may let its own copies go anywhere.
  void retain(std::shared_ptr<void> object) { retained.push_back(std::move(object)); }
  static void send(const std::shared_ptr<Window>& window, TouchPhase phase,
                   std::vector<Point> points) {
    onMain([&] { Application::shared().sendTouches(window, phase, points); });
  }
  void advance(Clock::Duration total, Clock::Duration step = std::chrono::milliseconds(10)) {
    for (Clock::Duration done{}; done < total; done += step) {
      const Clock::Duration now = std::min(step, total - done);
      onMain([&] { clock->advance(now); });
      onMain([] {});
    }
  }

  vernalo::testing::ScopedManualClock clock;
  std::vector<std::shared_ptr<void>> retained;
};

}  // namespace vernalo::platform::testing
