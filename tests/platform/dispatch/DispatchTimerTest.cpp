/*
 * Checks when a repeating timer's handler runs, on which queue, and how cancelling or dropping the
 * timer stops it. All but the last test use a manual clock: advancing it makes firings due, and
 * draining the queue lets their handlers finish before a count is read. The last test repeats on
 * real time and so waits on a promise.
 */
#include "platform/dispatch/DispatchTimer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/DispatchSemaphore.hpp"
#include "support/common/ManualClockFixture.hpp"

namespace vernalo::platform {
namespace {

using namespace std::chrono_literals;
using testing::drain;

class DispatchTimerTest : public testing::ManualClockTest {
 protected:
  std::shared_ptr<DispatchQueue> queue = DispatchQueue::create("test.timer");
  std::atomic<int> fires{0};
  // Declared after the queue and the counter because it uses both; members are destroyed in
  // reverse, so this reference goes first.
  std::shared_ptr<DispatchTimer> timer =
      DispatchSource::makeTimer(*queue, 10s, [this] { ++fires; });

  int firesAfter(Clock::Duration step) {
    clock->advance(step);
    drain(*queue);
    return fires.load();
  }
};

TEST_F(DispatchTimerTest, FiresOncePerIntervalPassedAndNotBeforeResume) {
  EXPECT_EQ(firesAfter(30s), 0);
  timer->resume();
  EXPECT_EQ(firesAfter(10s - 1ns), 0);
  EXPECT_EQ(firesAfter(1ns), 1);
  // Intervals count from resume: 10s gave the first firing, and 30s more reaches 20s, 30s and 40s,
  // making 4.
  EXPECT_EQ(firesAfter(30s), 4);
  EXPECT_EQ(firesAfter(5s), 4);
  EXPECT_EQ(firesAfter(5s), 5);
}

TEST_F(DispatchTimerTest, HandlerRunsOnItsQueue) {
  std::promise<std::string> label;
  auto labelled = DispatchTimer::create(*queue, 1s, 0s,
                                        [&] { label.set_value(DispatchQueue::currentLabel()); });
  labelled->resume();
  clock->advance(0s);
  EXPECT_EQ(label.get_future().get(), "test.timer");
  labelled->cancel();
}

TEST_F(DispatchTimerTest, NeverFiresAfterCancellation) {
  timer->resume();
  DispatchSemaphore busy;
  queue->async([&] { busy.wait(); });
  clock->advance(20s);  // two firings queued behind the busy block
  // Cancelled while the queue is still held, so the firings already queued must be dropped when
  // their turn comes.
  timer->cancel();
  busy.signal();
  drain(*queue);
  EXPECT_EQ(fires, 0);
  EXPECT_EQ(firesAfter(1h), 0);
  EXPECT_EQ(clock->pendingCount(), 0U);
}

TEST_F(DispatchTimerTest, CancelFromTheHandlerStopsIt) {
  std::shared_ptr<DispatchTimer> once;
  std::atomic<int> runs{0};
  once = DispatchTimer::create(*queue, 1s, [&] {
    ++runs;
    once->cancel();
  });
  once->resume();
  clock->advance(1s);
  drain(*queue);
  clock->advance(5s);
  drain(*queue);
  EXPECT_EQ(runs, 1);
}

TEST_F(DispatchTimerTest, DroppingTheLastReferenceStopsIt) {
  timer->resume();
  timer.reset();
  EXPECT_EQ(firesAfter(1h), 0);
}

TEST(DispatchTimerSystemClockTest, RepeatsOnTheSystemClock) {
  auto queue = DispatchQueue::create("test.timer-system");
  std::promise<void> third;
  std::atomic<int> count{0};
  auto timer = DispatchTimer::create(*queue, 1ms, [&] {
    // Equality matters: later firings may come before the cancel, and a second set_value would
    // throw.
    if (++count == 3) third.set_value();
  });
  timer->resume();
  EXPECT_EQ(third.get_future().wait_for(30s), std::future_status::ready);
  timer->cancel();
  // Waits out a handler still on the queue, since it refers to these locals.
  queue->sync([] {});
}

}  // namespace
}  // namespace vernalo::platform
