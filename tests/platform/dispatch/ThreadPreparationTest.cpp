#include "platform/dispatch/ThreadPreparation.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/dispatch/DispatchQueue.hpp"

namespace vernalo::platform {
namespace {

thread_local int tPrepared = 0;
std::atomic<int> gPreparations{0};

void countPreparation() {
  ++tPrepared;
  ++gPreparations;
}

TEST(ThreadPreparationTest, RunsOnTheQueuesThreadBeforeEachBlockWhileInstalled) {
  auto queue = DispatchQueue::create("thread.preparation.test", QueueKind::serial, Qos::utility);
  setThreadPreparation(&countPreparation);
  // Serial queues share their threads, so a block may run on a thread prepared before: each block
  // finds its own thread prepared, and every block prepares once.
  int before = gPreparations;
  EXPECT_GE(queue->sync([] { return tPrepared; }), 1);
  EXPECT_GE(queue->sync([] { return tPrepared; }), 1);
  EXPECT_EQ(gPreparations - before, 2);
  setThreadPreparation(nullptr);
  before = gPreparations;
  queue->sync([] {});
  EXPECT_EQ(gPreparations, before);
}

}  // namespace
}  // namespace vernalo::platform
