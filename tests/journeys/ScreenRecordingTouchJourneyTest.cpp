// Touches through the whole SDK, as the collection service receives them: taps on a label that
// does nothing come back as a rage tap and as dead taps, in the order a player must show them
// (by time; a rage tap before the dead taps due with it, dead taps in the order of their taps),
// and a fling of the list gives one scroll event carrying the offset where the list came to rest.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "journeys/RecordingJourney.hpp"
#include "platform/ui/Application.hpp"
#include "recording/model/VernaloWireInteger.hpp"
#include "support/common/FixtureScreens.hpp"

namespace vernalo::testing {
namespace {

using namespace std::chrono_literals;
using platform::Point;
using platform::TouchPhase;
using test::TestCollector;

constexpr std::int64_t kFrustration = 5;
constexpr int kScroll = 3;

void touch(const std::shared_ptr<platform::Window>& window, TouchPhase phase, Point at) {
  onMain([&] { platform::Application::shared().sendTouches(window, phase, {at}); });
}

class ScreenRecordingTouchJourney : public RecordingJourney {
 protected:
  void TearDown() override {
    onMain([this] {
      login = {};
      list = {};
      platform::Application::shared().reset();
    });
  }

  LoginScreen login;
  ListScreen list;
};

// The frustration events received, as "<kind>@<ms after `originMs`>:<payload>".
std::vector<std::string> frustrations(const TestCollector& collector, std::int64_t originMs) {
  std::vector<std::string> found;
  for (const auto& event : receivedRecordingEvents(collector)) {
    if (event.type != kFrustration || event.data.value("tag", "") != "frustration") continue;
    found.push_back(event.data["payload"].value("kind", "?") + "@" +
                    std::to_string(event.timestamp - originMs) + ":" +
                    event.data["payload"].dump());
  }
  return found;
}

TEST_F(ScreenRecordingTouchJourney, RageAndDeadTapsArriveInTheirOrder) {
  // One frustration event: its kind, when after the first tap, and the tap it is placed at.
  struct Expected {
    const char* kind;
    std::int64_t atMs;
    int tap;
  };
  struct Case {
    const char* name;
    std::string settings;
    std::chrono::milliseconds betweenTaps;
    std::vector<Expected> expected;
  };
  const Case cases[]{
      {"taps 100 ms apart: the rage tap when its window closes, each dead tap 1.5 s after its tap",
       "",
       100ms,
       {{"rage_tap", 1000, 0},
        {"dead_tap", 1500, 0},
        {"dead_tap", 1600, 1},
        {"dead_tap", 1700, 2}}},
      {"taps at once, with a rage window as long as the dead-tap wait: the rage tap first",
       R"(,"frustrationRageWindowMs":1500)",
       0ms,
       {{"rage_tap", 1500, 0},
        {"dead_tap", 1500, 0},
        {"dead_tap", 1500, 1},
        {"dead_tap", 1500, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    onMain([this] { login = makeLoginScreen(); });
    TestCollector collector;
    startRecording(collector, "frustration", R"("mode":"Screenshot")" + c.settings);
    // Three taps on the heading, each 5 points right of the last: within one rage radius.
    const Point heading = onMain([this] { return centreInWindow(*login.heading); });
    std::vector<Point> taps;
    for (int i = 0; i < 3; ++i)
      taps.push_back({std::round(heading.x) + 5 * i, std::round(heading.y)});
    const std::int64_t firstTapMs = nowMs();
    for (const auto& at : taps) {
      if (&at != &taps.front()) advance(c.betweenTaps);
      touch(login.window, TouchPhase::began, at);
      touch(login.window, TouchPhase::ended, at);
    }
    advance(3s);
    ASSERT_TRUE(deliverAndStop());

    std::vector<std::string> expected;
    for (const auto& e : c.expected) {
      nlohmann::json payload{{"kind", e.kind},
                             {"x", VernaloWireInteger::rounded(taps[e.tap].x)},
                             {"y", VernaloWireInteger::rounded(taps[e.tap].y)}};
      if (std::string(e.kind) == "rage_tap") payload["count"] = 3;
      expected.push_back(std::string(e.kind) + "@" + std::to_string(e.atMs) + ":" + payload.dump());
    }
    EXPECT_EQ(frustrations(collector, firstTapMs), expected);
    onMain([this] {
      login = {};
      platform::Application::shared().reset();
    });
  }
}

TEST_F(ScreenRecordingTouchJourney, AFlingGivesOneScrollEventWithTheSettledOffset) {
  onMain([this] { list = makeListScreen(); });
  TestCollector collector;
  startRecording(collector, "fling", R"("mode":"Wireframe")");

  // A quick upward swipe that lifts while moving, so the content glides on.
  Point finger{195, 600};
  touch(list.window, TouchPhase::began, finger);
  for (int i = 0; i < 10; ++i) {
    advance(16ms);
    finger.y -= 30;
    touch(list.window, TouchPhase::moved, finger);
  }
  touch(list.window, TouchPhase::ended, finger);
  ASSERT_TRUE(onMain([this] { return list.list->isDecelerating(); }));
  advance(6s);
  ASSERT_FALSE(onMain([this] { return list.list->isDecelerating(); }));
  const Point offset = onMain([this] { return list.list->contentOffset(); });
  ASSERT_TRUE(deliverAndStop());

  std::vector<nlohmann::json> scrolls;
  for (const auto& event : receivedRecordingEvents(collector)) {
    if (event.type == 3 && event.data.value("source", -1) == kScroll) scrolls.push_back(event.data);
  }
  ASSERT_EQ(scrolls.size(), 1U);
  EXPECT_GT(offset.y, 300);
  EXPECT_EQ(scrolls[0]["x"], VernaloWireInteger::rounded(offset.x));
  EXPECT_EQ(scrolls[0]["y"], VernaloWireInteger::rounded(offset.y));
}

}  // namespace
}  // namespace vernalo::testing
