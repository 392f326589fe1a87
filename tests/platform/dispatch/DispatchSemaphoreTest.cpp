#include "platform/dispatch/DispatchSemaphore.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "platform/dispatch/DispatchGroup.hpp"
#include "platform/dispatch/DispatchQueue.hpp"

namespace vernalo::platform {
namespace {

constexpr int kRounds = 2000;

// A waiter that destroys the semaphore (or group) as soon as its wait returns, while the thread
// that released it may still be inside signal() (or leave()). Each handle lives on the heap, so a
// call that touched it after the release is a use after free (the thread sanitizer reports the
// race every time; the address sanitizer when the timing hits).
TEST(DispatchSemaphoreTest, SignalOutlivesAWaiterThatDestroysTheSemaphore) {
  auto queue = DispatchQueue::create("test.semaphore");
  for (int round = 0; round < kRounds; ++round) {
    auto semaphore = std::make_unique<DispatchSemaphore>();
    queue->async([raw = semaphore.get()] { raw->signal(); });
    // Sometimes the signal comes first and the wait returns without sleeping at all.
    for (int spin = round % 8; spin > 0; --spin) std::this_thread::yield();
    semaphore->wait();
    semaphore.reset();
  }
  queue->sync([] {});
}

TEST(DispatchSemaphoreTest, LeaveOutlivesAWaiterThatDestroysTheGroup) {
  auto queue = DispatchQueue::create("test.group-lifetime");
  for (int round = 0; round < kRounds; ++round) {
    auto group = std::make_unique<DispatchGroup>();
    group->enter();
    queue->async([raw = group.get()] { raw->leave(); });
    group->wait();
    group.reset();
  }
  queue->sync([] {});
}

TEST(DispatchSemaphoreTest, CountsSignalsAndPollsWithoutWaiting) {
  DispatchSemaphore semaphore(1);
  DispatchSemaphore copy = semaphore;  // a handle: both name one semaphore
  EXPECT_TRUE(copy.wait(Clock::Duration::zero()));
  EXPECT_FALSE(semaphore.wait(Clock::Duration::zero()));
  semaphore.signal();
  semaphore.signal();
  EXPECT_TRUE(copy.wait(Clock::Duration::zero()));
  EXPECT_TRUE(semaphore.wait(Clock::Duration::zero()));
  EXPECT_FALSE(copy.wait(Clock::Duration::zero()));
}

}  // namespace
}  // namespace vernalo::platform
