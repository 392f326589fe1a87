// The event road's memory bound: a host thread of its own waits at the bound for the road to move,
// the main thread and the SDK's queues never do, and the queue behind it is told when the road
// fills so that it stops holding records at its cap.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "events/storage/EventRoadBound.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "support/common/ManualClockFixture.hpp"

namespace vernalo::testing {
namespace {

class EventRoadBoundTest : public ManualClockTest {};

TEST_F(EventRoadBoundTest, AHostThreadWaitsAtTheBoundUntilAnEarlierEventLeaves) {
  std::atomic<int> fills{0};
  EventRoadBound road(1000, [&] { ++fills; });
  auto first = road.ticket(600, true);
  EXPECT_TRUE(road.hasRoom());
  auto second = road.ticket(600, true);  // passes the bound: admitted, the road is full now
  EXPECT_FALSE(road.hasRoom());
  EXPECT_EQ(fills.load(), 1);

  std::promise<void> entered;
  std::thread host([&] {
    road.enter(100, true);
    entered.set_value();
  });
  auto done = entered.get_future();
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
      << "a host thread must wait while the road is at its bound";
  first.reset();  // an earlier event was answered
  EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  host.join();
  EXPECT_EQ(road.bytes(), 700);
  road.leave(100);
  second.reset();
  EXPECT_EQ(road.bytes(), 0);
}

TEST_F(EventRoadBoundTest, TheMainThreadAndTheSdksQueuesNeverWait) {
  EventRoadBound road(1000);
  auto full = road.ticket(1000, false);
  ASSERT_FALSE(road.hasRoom());
  // What the event service asks: only a thread outside every queue may wait.
  const auto callerMayWait = [] { return platform::DispatchQueue::current() == nullptr; };
  std::atomic<bool> mainMayWait{true};
  platform::DispatchQueue::main().sync([&] { mainMayWait = callerMayWait(); });
  EXPECT_FALSE(mainMayWait.load());
  auto queue = platform::DispatchQueue::create("test.road");
  std::atomic<bool> queueMayWait{true};
  queue->sync([&] {
    queueMayWait = callerMayWait();
    road.enter(10, queueMayWait);  // returns at once
  });
  EXPECT_FALSE(queueMayWait.load());
  EXPECT_EQ(road.bytes(), 1010);
  road.leave(10);
}

}  // namespace
}  // namespace vernalo::testing
