// The frame processing queue: its blocks run in order on a thread of the batch scheduling class,
// so that a frame handed over from the main thread does not take the main thread's core, and the
// queue keeps working for whoever holds it after its owner goes.

#include <gtest/gtest.h>
#include <sched.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "recording/capture/VernaloScreenRecordingProcessingQueue.hpp"

namespace vernalo {
namespace {

struct Seen {
  int policy = -1;
  std::thread::id thread;
  std::string label;
};

Seen seenFrom(platform::DispatchQueue& queue) {
  return queue.sync([] {
    return Seen{::sched_getscheduler(0), std::this_thread::get_id(),
                platform::DispatchQueue::currentLabel()};
  });
}

TEST(ProcessingQueueTest, BlocksRunInOrderOnABatchClassThreadAndStillRunAfterTheOwnerGoes) {
  auto owner = std::make_unique<VernaloScreenRecordingProcessingQueue>();
  const std::shared_ptr<platform::DispatchQueue> queue = owner->queue();
  std::vector<int> order;
  for (int i = 0; i < 100; ++i) queue->async([&order, i] { order.push_back(i); });
  const Seen seen = seenFrom(*queue);
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
  EXPECT_EQ(seen.policy, SCHED_BATCH);
  EXPECT_TRUE(owner->servedInBatchClass());
  EXPECT_NE(seen.thread, std::this_thread::get_id());
  EXPECT_EQ(seen.label, VernaloScreenRecordingProcessingQueue::kLabel);
  EXPECT_EQ(::sched_getscheduler(0), SCHED_OTHER);  // the caller's class is its own

  // The owner goes: what is queued still runs, and so does what a holder queues later.
  bool ran = false;
  queue->async([&ran] { ran = true; });
  owner.reset();
  const Seen later = seenFrom(*queue);
  EXPECT_TRUE(ran);
  EXPECT_EQ(later.label, VernaloScreenRecordingProcessingQueue::kLabel);
}

}  // namespace
}  // namespace vernalo
