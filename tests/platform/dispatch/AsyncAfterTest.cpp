/*
 * Checks delayed blocks, work items, timed waits and the two clocks behind them. The fixture tests
 * run on a manual clock: time moves only when a test calls advance, and drain then waits for the
 * queue, so a count of zero means the block did not run rather than not yet. The ClockTest cases
 * work without the fixture, and the last two use the system clock and its scheduler thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <vector>

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/DispatchSemaphore.hpp"
#include "platform/dispatch/DispatchWorkItem.hpp"
#include "platform/dispatch/SystemClock.hpp"
#include "support/common/Eventually.hpp"
#include "support/common/ManualClockFixture.hpp"

namespace vernalo::platform {
namespace {

using namespace std::chrono_literals;
using testing::drain;

class AsyncAfterTest : public testing::ManualClockTest {
 protected:
  // One test compares the label that a notification sees with this one.
  std::shared_ptr<DispatchQueue> queue = DispatchQueue::create("test.after");
};

TEST_F(AsyncAfterTest, FiresExactlyWhenTheClockPassesTheDeadline) {
  std::atomic<int> runs{0};
  queue->asyncAfter(5s, [&] { ++runs; });
  // One nanosecond short of the deadline, so the next step lands exactly on it.
  clock->advance(5s - 1ns);
  drain(*queue);
  EXPECT_EQ(runs, 0);
  clock->advance(1ns);
  drain(*queue);
  EXPECT_EQ(runs, 1);
  // Moves far past the deadline to show that the block does not repeat.
  clock->advance(1h);
  drain(*queue);
  EXPECT_EQ(runs, 1);
}

TEST_F(AsyncAfterTest, FiresInDeadlineOrderWithTheClockAtEachDeadline) {
  std::vector<std::pair<int, Clock::Duration>> seen;
  auto start = clock->uptime();
  // The time noted here is when the queue got to the block, and the clock may have moved on by
  // then. So only the order of the tags is checked, and firedAt records the clock's reading at
  // each deadline.
  auto note = [&](int tag) { seen.emplace_back(tag, clock->uptime() - start); };
  queue->asyncAfter(3s, [&] { note(3); });
  queue->asyncAfter(1s, [&] { note(1); });
  queue->asyncAfter(2s, [&] { note(2); });
  queue->asyncAfter(2s, [&] { note(22); });  // equal deadlines keep their order
  std::vector<Clock::Duration> firedAt;
  // What the clock reads while it fires: each deadline in turn.
  for (auto delay : {1s, 2s, 3s}) {
    clock->schedule(start + delay, [&] { firedAt.push_back(clock->uptime() - start); });
  }
  // A single jump over all the deadlines, which must still stop at each one.
  clock->advance(10s);
  drain(*queue);
  ASSERT_EQ(seen.size(), 4U);
  EXPECT_EQ(seen[0].first, 1);
  EXPECT_EQ(seen[1].first, 2);
  EXPECT_EQ(seen[2].first, 22);
  EXPECT_EQ(seen[3].first, 3);
  EXPECT_EQ(firedAt, (std::vector<Clock::Duration>{1s, 2s, 3s}));
  EXPECT_EQ(clock->uptime() - start, 10s);
}

TEST_F(AsyncAfterTest, NeverRunsAfterCancellation) {
  std::atomic<int> runs{0};
  // Cancelled before the deadline.
  auto early = queue->asyncAfter(1s, [&] { ++runs; });
  early->cancel();
  EXPECT_EQ(clock->pendingCount(), 0U);  // the deadline and its captures are gone
  // Cancelled after falling due, while waiting behind a busy block.
  DispatchSemaphore busy;
  // Keeps the serial queue occupied, so the late item falls due but cannot start.
  queue->async([&] { busy.wait(); });
  auto late = queue->asyncAfter(1s, [&] { ++runs; });
  clock->advance(1s);
  // Must come before the signal, or the item could run first.
  late->cancel();
  busy.signal();
  drain(*queue);
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(late->isCancelled());
  // A cancelled item counts as finished, so even a poll succeeds.
  EXPECT_TRUE(late->wait(0s));
}

TEST_F(AsyncAfterTest, WorkItemNotifiesAndWaits) {
  auto item = DispatchWorkItem::create([] {});
  std::promise<std::string> notified;
  // Registered before the item is scheduled, so the notification cannot miss its end.
  item->notify(*queue, [&] { notified.set_value(DispatchQueue::currentLabel()); });
  queue->asyncAfter(1s, item);
  clock->advance(1s);
  item->wait();
  EXPECT_EQ(notified.get_future().get(), "test.after");
}

TEST_F(AsyncAfterTest, TimedWaitsTimeOutOnTheManualClock) {
  DispatchSemaphore never;
  EXPECT_FALSE(never.wait(0s));  // a poll returns at once, without the clock moving
  auto waiter = std::async(std::launch::async, [&] { return never.wait(30s); });
  // The wait must have set its deadline before the clock moves. Had the clock advanced first, the
  // deadline would lie 30 s further on and the waiter would never return.
  ASSERT_TRUE(testing::eventually([&] { return clock->pendingCount() == 1; }));
  clock->advance(30s);
  EXPECT_FALSE(waiter.get());
}

TEST_F(AsyncAfterTest, WallTimeMovesWithUptimeAndSetNowFiresNothing) {
  auto wall = clock->now();
  std::atomic<int> runs{0};
  queue->asyncAfter(1s, [&] { ++runs; });
  // Shifts the wall clock only. Deadlines count uptime, which has not moved, so nothing falls due.
  clock->setNow(wall + 24h);
  drain(*queue);
  EXPECT_EQ(runs, 0);
  clock->advance(2s);
  drain(*queue);
  EXPECT_EQ(runs, 1);
  // The jump and the advance add up, because advance moves both readings.
  EXPECT_EQ(clock->now(), wall + 24h + 2s);
}

TEST(ClockTest, InstallAndUninstallSwapTheClockInForce) {
  auto manual = std::make_shared<ManualClock>();
  Clock::install(manual);
  EXPECT_EQ(Clock::shared(), manual);
  // The installed clock is shared by the whole process, so it has to be taken out again before
  // other tests run.
  Clock::uninstall();
  EXPECT_EQ(Clock::shared(), SystemClock::instance());
}

TEST(ClockTest, SystemClockServesDeadlinesOnItsSchedulerThread) {
  auto queue = DispatchQueue::create("test.system-after");
  std::promise<void> fired;
  queue->asyncAfter(2ms, [&] { fired.set_value(); });
  // The 30 s only bound a failure; the block is due after 2 ms.
  EXPECT_EQ(fired.get_future().wait_for(30s), std::future_status::ready);
  auto system = SystemClock::instance();
  auto before = system->uptime();
  EXPECT_LE(before, system->uptime());
}

TEST(ClockTest, SystemClockFiresDueDeadlinesInDeadlineThenSchedulingOrder) {
  auto system = SystemClock::instance();
  // Holds the scheduler thread, so every deadline below is due before the first of them fires.
  DispatchSemaphore release;
  std::promise<void> holding;
  system->schedule(system->uptime(), [&] {
    holding.set_value();
    release.wait();
  });
  // Goes on only once the scheduler thread is inside the holding block.
  holding.get_future().wait();
  std::vector<int> order;  // touched only on the scheduler thread
  // Far enough back that even the last deadline, base + 4 s, is already 6 s past.
  auto base = system->uptime() - 10s;
  // Scheduled out of order on purpose; 2 and 22 share a deadline, so their scheduling order
  // decides.
  for (auto [tag, offset] : {std::pair{3, 3s}, {1, 1s}, {2, 2s}, {22, 2s}}) {
    system->schedule(base + offset, [&order, tag = tag] { order.push_back(tag); });
  }
  std::promise<void> done;
  // Has the latest deadline, so once it has fired the four before it are done and the vector can
  // be read here.
  system->schedule(base + 4s, [&] { done.set_value(); });
  release.signal();
  auto finished = done.get_future();
  ASSERT_EQ(finished.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 22, 3}));
}

}  // namespace
}  // namespace vernalo::platform
