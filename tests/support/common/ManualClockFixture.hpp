#pragma once

// A manual clock for tests, installed as the Clock in force for the life of the object.
//
//   ScopedManualClock clock;           // or derive the fixture from ManualClockTest
//   queue->asyncAfter(1s, work);
//   clock->advance(1s);                // posts `work`
//   drain(*queue);                     // waits until it has run

#include <gtest/gtest.h>

#include <memory>

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/MainLoop.hpp"
#include "platform/dispatch/ManualClock.hpp"

namespace vernalo::testing {

class ScopedManualClock {
 public:
  ScopedManualClock() : clock_(std::make_shared<platform::ManualClock>()) {
    platform::Clock::install(clock_);
  }
  ~ScopedManualClock() { platform::Clock::uninstall(); }
  ScopedManualClock(const ScopedManualClock&) = delete;
  ScopedManualClock& operator=(const ScopedManualClock&) = delete;

  platform::ManualClock* operator->() const { return clock_.get(); }
  platform::ManualClock& operator*() const { return *clock_; }
  const std::shared_ptr<platform::ManualClock>& get() const { return clock_; }

 private:
  std::shared_ptr<platform::ManualClock> clock_;
};

// Waits until every block queued on `queue` before this call has run (a barrier, so concurrent
// queues drain too). Not from a block of `queue` itself.
inline void drain(platform::DispatchQueue& queue) {
  queue.syncBarrier([] {});
}

// Fixture: a dedicated main thread (started once per process) and a manual clock per test.
class ManualClockTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { platform::MainLoop::startThread(); }

  ScopedManualClock clock;
};

}  // namespace vernalo::testing
