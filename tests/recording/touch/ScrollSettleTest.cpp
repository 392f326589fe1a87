// Where a scroll ended, on the list screen: polls every 100 ms after the last finger lifts, one
// scroll event with the offset of the scroll view that moved furthest.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "TouchStreamHarness.hpp"
#include "recording/model/VernaloWireInteger.hpp"

namespace vernalo::testing {
namespace {

using namespace std::chrono_literals;
using platform::Point;
using platform::TouchPhase;

// Plays swipes and taps on a list screen under a clock the tests advance, then looks for scroll
// events in what the recorder hands over. Lifting the finger starts the polling; it ends once two
// polls in a row see the same offset, or at the 50th poll. The tests therefore let enough time
// pass for either end before they count events. Views and the recorder are touched through onMain,
// while time is advanced from the test's own thread.
constexpr int kScroll = 3;

class ScrollSettleTest : public TouchStreamTest {
 protected:
  // The reverse of SetUp: the screen's views are released on the main thread before the base
  // fixture is taken down.
  void TearDown() override {
    onMain([this] { screen = {}; });
    TouchStreamTest::TearDown();
  }
  // The base goes first because the recorder belongs to it.
  void SetUp() override {
    TouchStreamTest::SetUp();
    onMain([this] {
      screen = makeListScreen();
      retain(screen.window);
      recorder->install();
    });
  }
  // A quick upward swipe from `finger` that lifts while moving, so the content glides on.
  void fling(const std::shared_ptr<platform::Window>& window, Point finger) {
    // Ten moves of 30 points, 16 ms apart, carry the finger 300 points up in 160 ms. No time
    // passes between the last move and the lift, so the list still has speed when it is let go.
    send(window, TouchPhase::began, {finger});
    for (int i = 0; i < 10; ++i) {
      advance(16ms);
      finger.y -= 30;
      send(window, TouchPhase::moved, {finger});
    }
    send(window, TouchPhase::ended, {finger});
  }
  // Takes the events out of the recorder, so a second call returns only what came since. Keep the
  // result if it is needed twice.
  std::vector<json::Json> scrolls() { return eventsOfSource(take(), kScroll); }

  ListScreen screen;
};

TEST_F(ScrollSettleTest, ATapReportsNothing) {
  const Point finger{195, 400};
  send(screen.window, TouchPhase::began, {finger});
  send(screen.window, TouchPhase::ended, {finger});
  // Polling starts even for a tap, since only later offsets can show whether something scrolled.
  EXPECT_TRUE(onMain([&] { return recorder->settleObserver()->isPolling(); }));
  pass(1s);
  EXPECT_TRUE(scrolls().empty());
  EXPECT_FALSE(onMain([&] { return recorder->settleObserver()->hasCandidates(); }));
}

TEST_F(ScrollSettleTest, AFlingGivesOneScrollEventWithTheSettledOffsetAfterTwoEqualPolls) {
  fling(screen.window, {195, 600});
  ASSERT_TRUE(onMain([&] { return screen.list->isDecelerating(); }));
  // The first 10 ms step at which the list is found at rest, so it can be up to 10 ms late.
  std::optional<std::int64_t> restMs;
  std::vector<json::Json> seen;
  std::vector<std::int64_t> times;
  for (int step = 0; step < 600; ++step) {
    advance(10ms);
    if (!restMs && !onMain([&] { return screen.list->isDecelerating(); })) restMs = nowMs();
    for (const auto& envelope : take()) {
      for (const auto& event : envelope.events) {
        // The default of -1 skips events that have no source.
        if (event.data.value("source", -1) != kScroll) continue;
        seen.push_back(event.data);
        times.push_back(event.timestamp);
      }
    }
  }
  ASSERT_TRUE(restMs.has_value());
  ASSERT_EQ(seen.size(), 1u);
  const Point offset = onMain([&] { return screen.list->contentOffset(); });
  // The finger itself travelled 300 points, so a larger offset shows that the glide was included.
  EXPECT_GT(offset.y, 300);
  EXPECT_EQ(seen[0]["x"], VernaloWireInteger::rounded(offset.x));
  EXPECT_EQ(seen[0]["y"], VernaloWireInteger::rounded(offset.y));
  EXPECT_EQ(seen[0]["id"], 0);
  // The poll after the rest still sees a change; the next one sees the same offset again.
  EXPECT_GT(times[0], *restMs);
  // Two polls of 100 ms. If the list rests 30 ms after a poll, the next poll comes 70 ms later and
  // sees the change, and the one at 170 ms sees no further change and reports.
  EXPECT_LE(times[0], *restMs + 200);
}

TEST_F(ScrollSettleTest, NestedListsReportTheOneThatMoved) {
  std::shared_ptr<platform::ScrollView> inner;
  Point centre;
  onMain([&] {
    inner = platform::ScrollView::make({20, 100, 350, 300});
    inner->setContentSize({350, 3000});
    screen.list->addSubview(inner);
    centre = centreInWindow(*inner);
  });
  // Starts 100 points below the centre, inside the inner list, whose half height is 150. The swipe
  // ends above its top edge but still belongs to it.
  fling(screen.window, {centre.x, centre.y + 100});
  pass(6s);
  const auto found = scrolls();
  ASSERT_EQ(found.size(), 1u);
  onMain([&] {
    EXPECT_EQ(screen.list->contentOffset().y, 0);
    EXPECT_GT(inner->contentOffset().y, 0);
    EXPECT_EQ(found[0]["y"], VernaloWireInteger::rounded(inner->contentOffset().y));
  });
}

TEST_F(ScrollSettleTest, AScrollStillMovingAfter50PollsIsReportedAtThe50th) {
  const Point finger{195, 400};
  send(screen.window, TouchPhase::began, {finger});
  send(screen.window, TouchPhase::ended, {finger});
  const std::int64_t liftMs = nowMs();
  std::optional<std::int64_t> reportedAt;
  double offsetThen = 0;
  std::vector<json::Json> found;
  for (int step = 1; step <= 600; ++step) {
    advance(10ms);
    auto more = scrolls();
    if (!more.empty() && !reportedAt) {
      reportedAt = nowMs();
      // Read before this step moves the content again, so it is the offset the poll saw: 499 at
      // step 500.
      offsetThen = onMain([&] { return screen.list->contentOffset().y; });
    }
    found.insert(found.end(), more.begin(), more.end());
    // Something keeps moving the content between polls.
    onMain([&] { screen.list->setContentOffset({0, static_cast<double>(step)}); });
  }
  ASSERT_EQ(found.size(), 1u);
  // 50 polls of 100 ms. The loop runs another second to show that no second event follows.
  EXPECT_EQ(reportedAt, liftMs + 5000);
  EXPECT_EQ(found[0]["y"], VernaloWireInteger::rounded(offsetThen));
}

}  // namespace
}  // namespace vernalo::testing
