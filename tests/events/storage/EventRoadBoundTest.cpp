// The event road's memory bound: a host thread of its own waits at the bound for the road to move,
// the main thread and the SDK's queues never do, and the queue behind it is told when the road
// fills so that it stops holding records at its cap.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include <vernalo/Value.hpp>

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

// A text is charged as its JSON writes it, twice: a text of characters the JSON escapes holds
// more than its own size on the way, and its charge says so.
TEST(EventRoadChargeTest, ATextIsChargedAsItsJsonWritesIt) {
  const auto chargeWith = [](std::string text) {
    return EventRoadBound::chargeOf(
        "e", {EventParameter("p", std::make_shared<StringValue>(std::move(text)))});
  };
  const std::int64_t plain = chargeWith(std::string(1000, 'a'));
  EXPECT_GE(plain, 2 * 1000);
  struct Row {
    const char* what;
    char character;
    std::int64_t written;  // bytes each takes in the JSON
  };
  const Row rows[] = {{"quotes", '"', 2},
                      {"backslashes", '\\', 2},
                      {"new lines", '\n', 2},
                      {"other control characters", '\x01', 6},
                      {"bytes of multi-byte characters", '\xc3', 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(chargeWith(std::string(1000, row.character)) - plain, 2 * 1000 * (row.written - 1));
  }
}

}  // namespace
}  // namespace vernalo::testing
