/*
 * Checks a timer that calls back once when 180 seconds pass without a new record. Most tests move
 * a manual clock and drain the main queue, logging the second of each callback in `firedAt_`; one
 * passes in its own time source and scheduler to run the work items by hand.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "platform/dispatch/DispatchQueue.hpp"
#include "recording/control/VernaloQuietPeriodTimer.hpp"
#include "support/common/ManualClockFixture.hpp"

namespace vernalo {
namespace {

using namespace std::chrono_literals;
using testing::drain;

class QuietPeriodTimerTest : public testing::ManualClockTest {
 protected:
  // Seconds since the test began, on the manual clock.
  double elapsed() const { return std::chrono::duration<double>(clock->uptime() - start_).count(); }
  // Advances in steps of one second, letting the main queue run what fell due.
  void advanceTo(double seconds) {
    auto& main = platform::DispatchQueue::main();
    // Small steps keep the logged time exact: an item due at 180 runs when the clock shows 180. A
    // single jump to 400 would log 400.
    while (elapsed() < seconds) {
      clock->advance(1s);
      drain(main);
    }
  }
  std::shared_ptr<VernaloQuietPeriodTimer> makeTimer() {
    return VernaloQuietPeriodTimer::create(VernaloQuietPeriodTimer::kQuietPeriodSeconds,
                                           platform::DispatchQueue::main(),
                                           [this] { firedAt_.push_back(elapsed()); });
  }

  // Read when the fixture is built, so elapsed time starts at zero whatever the clock shows.
  platform::Clock::Duration start_ = clock->uptime();
  std::vector<double> firedAt_;
};

TEST_F(QuietPeriodTimerTest, OneRecordFiresOnceAfterTheQuietPeriod) {
  auto timer = makeTimer();
  timer->noteRecord();
  advanceTo(179);
  EXPECT_TRUE(firedAt_.empty());
  // Runs well past a second period, to 400, to show that one record does not fire again at 360.
  advanceTo(400);
  EXPECT_EQ(firedAt_, std::vector<double>{180});
}

TEST_F(QuietPeriodTimerTest, ALaterRecordPushesTheDeadlineBack) {
  auto timer = makeTimer();
  timer->noteRecord();
  advanceTo(100);
  timer->noteRecord();
  advanceTo(279);
  EXPECT_TRUE(firedAt_.empty());
  advanceTo(600);
  // The second record at 100 moves the deadline to 100 + 180 = 280; the first one, at 180, passed
  // in silence.
  EXPECT_EQ(firedAt_, std::vector<double>{280});
}

TEST_F(QuietPeriodTimerTest, StopForgetsTheRecordAndANewOneStartsAfresh) {
  auto timer = makeTimer();
  timer->noteRecord();
  advanceTo(10);
  timer->stop();
  advanceTo(20);
  timer->noteRecord();
  advanceTo(199);
  EXPECT_TRUE(firedAt_.empty());
  advanceTo(500);
  // Counted from the new record, 20 + 180 = 200. The forgotten record would have fired at 180.
  EXPECT_EQ(firedAt_, std::vector<double>{200});
}

TEST_F(QuietPeriodTimerTest, StopWithoutANewRecordFiresNothing) {
  auto timer = makeTimer();
  timer->noteRecord();
  advanceTo(10);
  timer->stop();
  advanceTo(400);
  EXPECT_TRUE(firedAt_.empty());
}

TEST_F(QuietPeriodTimerTest, NoTimeLeftFiresAndStaleItemsDoNothing) {
  double now = 0;
  std::vector<std::shared_ptr<platform::DispatchWorkItem>> items;
  int fired = 0;
  auto timer = VernaloQuietPeriodTimer::create(
      180, platform::DispatchQueue::main(), [&] { ++fired; }, [&] { return now; },
      [&](double, std::shared_ptr<platform::DispatchWorkItem> item) { items.push_back(item); });
  timer->noteRecord();
  ASSERT_EQ(items.size(), 1u);
  now = 180;  // exactly the period: remaining 0 fires
  items[0]->perform();
  EXPECT_EQ(fired, 1);
  items[0]->perform();  // an old generation
  EXPECT_EQ(fired, 1);
}

TEST_F(QuietPeriodTimerTest, AReleasedTimerNeverFires) {
  auto timer = makeTimer();
  timer->noteRecord();
  // Released without a stop, with its item still booked: the item must neither keep the timer
  // alive nor call back for it.
  timer.reset();
  advanceTo(400);
  EXPECT_TRUE(firedAt_.empty());
}

}  // namespace
}  // namespace vernalo
