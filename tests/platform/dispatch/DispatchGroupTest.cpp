/*
 * Checks that a DispatchGroup's notifications and waits follow its count of enters and leaves, and
 * that a DispatchSemaphore hands out as many waits as it has signals. The group tests use the
 * manual clock, and drain the queue before reading a counter so that a notification sent too early
 * would show.
 */
#include "platform/dispatch/DispatchGroup.hpp"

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

class DispatchGroupTest : public testing::ManualClockTest {
 protected:
  std::shared_ptr<DispatchQueue> queue = DispatchQueue::create("test.group");
  DispatchGroup group;
};

TEST_F(DispatchGroupTest, NotifiesOnceWhenAllHaveLeft) {
  std::atomic<int> notified{0};
  for (int i = 0; i < 3; ++i) group.enter();
  group.notify(*queue, [&] { ++notified; });
  group.leave();
  group.leave();
  drain(*queue);
  EXPECT_EQ(notified, 0);
  group.leave();
  drain(*queue);
  EXPECT_EQ(notified, 1);
  // The count returns to zero a second time, but the notification was used up by the first.
  group.enter();
  group.leave();
  drain(*queue);
  EXPECT_EQ(notified, 1);
}

TEST_F(DispatchGroupTest, NotifyOnAnEmptyGroupFiresAtOnce) {
  std::promise<void> notified;
  group.notify(*queue, [&] { notified.set_value(); });
  EXPECT_EQ(notified.get_future().wait_for(30s), std::future_status::ready);
}

TEST_F(DispatchGroupTest, AsyncWorkJoinsTheGroup) {
  auto workers = DispatchQueue::create("test.group-workers", QueueKind::concurrent);
  std::atomic<int> done{0};
  for (int i = 0; i < 10; ++i) group.async(*workers, [&] { ++done; });
  // Each async enters the group when called, so the count cannot reach zero before all ten blocks
  // have run.
  group.wait();
  EXPECT_EQ(done, 10);
  EXPECT_EQ(group.count(), 0);
}

TEST_F(DispatchGroupTest, TimedWaitFollowsTheManualClock) {
  group.enter();
  // The waiter works on a copy, which shares its count with the original.
  auto waiter = std::async(std::launch::async, [group = group] { return group.wait(5s); });
  while (clock->pendingCount() == 0) std::this_thread::yield();
  clock->advance(5s);
  EXPECT_FALSE(waiter.get());
  group.leave();
  // The count is zero again, so this returns without the clock having to move.
  EXPECT_TRUE(group.wait(5s));
}

TEST(DispatchSemaphoreTest, CountsSignalsAndWaits) {
  // The first wait takes the initial count of 1; the second finds none and times out.
  DispatchSemaphore semaphore(1);
  EXPECT_TRUE(semaphore.wait(0s));
  EXPECT_FALSE(semaphore.wait(1ms));
  auto queue = DispatchQueue::create("test.semaphore");
  queue->async([semaphore] { semaphore.signal(); });
  semaphore.wait();
}

#ifndef NDEBUG
// Exists only in builds with assertions. The threadsafe style runs the dying statement in a fresh
// process, since forking alone is unreliable once other threads exist.
TEST(DispatchGroupDeathTest, UnmatchedLeaveIsRefusedLoudly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  DispatchGroup group;
  EXPECT_DEATH(group.leave(), "without a matching enter");
}
#endif

}  // namespace
}  // namespace vernalo::platform
