// Screen time: what is sent when a screen is replaced, disappears or the app leaves the foreground,
// how inactive time is left out, and the record an earlier process left behind.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <vernalo/catalogue/ScreenEvents.hpp>

#include "monitors/screens/ScreenFixture.hpp"

namespace vernalo::testing {
namespace {

using namespace std::chrono_literals;
using State = platform::Application::State;
using ::testing::UnorderedElementsAreArray;

class ScreenTimeTest : public ScreenTest {
 public:
  // The host logs a screen view through the facade, on the main thread.
  void show(const std::string& screenClass, const std::string& screenName) {
    onMain([&] { log(VernaloEventOtherScreenView(screenClass, screenName, {})); });
  }
  void wait(std::chrono::milliseconds span) { clock->advance(span); }
};

struct TimingCase {
  const char* what;
  std::function<void(ScreenTimeTest&, ScreenTimeTracker&)> steps;
  std::vector<SentEvent> expected;
};

TEST_F(ScreenTimeTest, TheTimeOfAScreenIsSentWhenItEnds) {
  const std::vector<TimingCase> cases = {
      {"replaced after 12.7 s: whole seconds only",
       [](ScreenTimeTest& t, ScreenTimeTracker&) {
         t.show("AViewController", "A");
         t.wait(12700ms);
         t.show("BViewController", "B");
       },
       {screenView("AViewController", "A"), screenTime("AViewController", "A", 12000),
        screenView("BViewController", "B")}},
      {"60 s inactive between two active 5 s are not counted",
       [](ScreenTimeTest& t, ScreenTimeTracker&) {
         t.show("AViewController", "A");
         t.wait(5s);
         t.becomes(State::inactive);
         t.wait(60s);
         t.becomes(State::active);
         t.wait(5s);
         t.show("BViewController", "B");
       },
       {screenView("AViewController", "A"), screenTime("AViewController", "A", 10000),
        screenView("BViewController", "B")}},
      {"the same class again restarts its timing and sends nothing",
       [](ScreenTimeTest& t, ScreenTimeTracker&) {
         t.show("AViewController", "A");
         t.wait(5s);
         t.show("AViewController", "A");
         t.wait(3s);
         t.show("BViewController", "B");
       },
       {screenView("AViewController", "A"), screenView("AViewController", "A"),
        screenTime("AViewController", "A", 3000), screenView("BViewController", "B")}},
      {"another class disappearing changes nothing",
       [](ScreenTimeTest& t, ScreenTimeTracker& tracker) {
         t.show("AViewController", "A");
         t.wait(4s);
         t.onMain([&] { tracker.trackScreenDisappear("XViewController"); });
         t.wait(2s);
         t.onMain([&] { tracker.trackScreenDisappear("AViewController"); });
       },
       {screenView("AViewController", "A"), screenTime("AViewController", "A", 6000)}},
      {"a screen without a name is sent as Unknown, under a second as 0",
       [](ScreenTimeTest& t, ScreenTimeTracker&) {
         t.show("ViewController", "");
         t.wait(900ms);
         t.show("BViewController", "B");
       },
       {screenView("ViewController", ""), screenTime("ViewController", "Unknown", 0),
        screenView("BViewController", "B")}},
      {"a wall-clock change adds nothing",
       [](ScreenTimeTest& t, ScreenTimeTracker&) {
         t.show("AViewController", "A");
         t.wait(2s);
         t.clock->setNow(t.clock->now() + 3h);
         t.wait(1s);
         t.show("BViewController", "B");
       },
       {screenView("AViewController", "A"), screenTime("AViewController", "A", 3000),
        screenView("BViewController", "B")}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    collector.clearRequests();
    auto tracker = makeTracker();
    row.steps(*this, *tracker);
    EXPECT_THAT(sent(row.expected.size()), UnorderedElementsAreArray(row.expected));
  }
}

TEST_F(ScreenTimeTest, TheBackgroundSendsTheScreenAtOnceAndTheForegroundResumesTheTopOne) {
  auto tracker = makeTracker([] {
    return ScreenTimeTracker::Screen{"CartViewController", "CartViewController"};
  });
  show("AViewController", "A");
  wait(7s);
  becomes(State::inactive);
  becomes(State::background);
  EXPECT_THAT(sent(2), UnorderedElementsAreArray({screenView("AViewController", "A"),
                                                  screenTime("AViewController", "A", 7000)}));
  wait(30s);
  becomes(State::inactive);  // leaving the background: the top controller is current, no view
  becomes(State::active);
  wait(4s);
  show("BViewController", "B");
  EXPECT_THAT(sent(4),
              UnorderedElementsAreArray(
                  {screenView("AViewController", "A"), screenTime("AViewController", "A", 7000),
                   screenTime("CartViewController", "CartViewController", 4000),
                   screenView("BViewController", "B")}));
}

TEST_F(ScreenTimeTest, AScreenViewLoggedOnAWorkerChangesTheTrackerOnlyOnTheMainThread) {
  auto tracker = makeTracker();
  std::promise<void> release;
  std::promise<void> held;
  platform::DispatchQueue::main().async([&] {
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  std::thread worker([&] { log(VernaloEventOtherScreenView("AViewController", "A", {})); });
  worker.join();
  EXPECT_EQ(tracker->currentScreenClass(), std::nullopt) << "the main thread is busy";
  release.set_value();
  std::optional<std::string> current;
  onMain([&] { current = tracker->currentScreenClass(); });
  EXPECT_EQ(current, "AViewController");
}

struct StoredCase {
  const char* what;
  platform::PropertyDictionary record;
  bool sent;
};

TEST_F(ScreenTimeTest, AStoredRecordIsSentOnceWhenCompleteAndLeftOtherwise) {
  const std::vector<StoredCase> cases = {
      {"complete",
       {{"screenClass", "HomeViewController"},
        {"screenName", "Home"},
        {"totalDuration", 42.9},
        {"backgroundTime", platform::PropertyDate{1.7e9}}},
       true},
      {"duration as text",
       {{"screenClass", "H"}, {"screenName", "H"}, {"totalDuration", "42"}},
       false},
      {"duration as integer",
       {{"screenClass", "H"}, {"screenName", "H"}, {"totalDuration", std::int64_t{42}}},
       false},
      {"no name", {{"screenClass", "H"}, {"totalDuration", 42.0}}, false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    collector.clearRequests();
    const int before = logged.load();
    defaults->set(ScreenTimeTracker::kScreenTimeKey, row.record);
    makeTracker();
    makeTracker();  // a later start finds nothing more to send
    const auto expected = row.sent ? std::vector{screenTime("HomeViewController", "Home", 42000)}
                                   : std::vector<SentEvent>{};
    EXPECT_EQ(logged.load() - before, static_cast<int>(expected.size()));
    EXPECT_THAT(sent(expected.size()), UnorderedElementsAreArray(expected));
    EXPECT_EQ(defaults->contains(ScreenTimeTracker::kScreenTimeKey), !row.sent);
  }
  defaults->set(ScreenTimeTracker::kScreenTimeKey, "not a record");
  makeTracker();
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(defaults->contains(ScreenTimeTracker::kScreenTimeKey));
}

}  // namespace
}  // namespace vernalo::testing
