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
  EXPECT_EQ(queue->sync([] { return tPrepared; }), 1);
  EXPECT_EQ(queue->sync([] { return tPrepared; }), 2);
  setThreadPreparation(nullptr);
  const int before = gPreparations;
  queue->sync([] {});
  EXPECT_EQ(gPreparations, before);
}

}  // namespace
}  // namespace vernalo::platform
