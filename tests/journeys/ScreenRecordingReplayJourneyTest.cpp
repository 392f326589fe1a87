// Wireframe recordings as a player replays them, from what the collection service received: the
// list screen is recorded in wireframe mode while it scrolls and its rows change, and a trip to
// the background and back makes the next full snapshot. Every mutation received, applied to the
// last full snapshot, must rebuild exactly the next full snapshot.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "journeys/RecordingJourney.hpp"
#include "platform/ui/Application.hpp"
#include "support/common/FixtureScreens.hpp"
#include "support/recording/WireframeReplay.hpp"

namespace vernalo::testing {
namespace {

using namespace std::chrono_literals;
using test::TestCollector;

class ScreenRecordingReplayJourney : public RecordingJourney {
 protected:
  void SetUp() override {
    onMain([this] { screen = makeListScreen(); });
  }
  void TearDown() override {
    onMain([this] {
      screen = {};
      platform::Application::shared().reset();
    });
  }

  // Changes the screen on the main thread and marks the list for layout, as a host lays out what
  // it changed (the platform lays out only views so marked, and a layout is what asks for a
  // capture), then lets the throttled pass that follows run.
  void change(const std::function<void()>& make) {
    onMain([&] {
      make();
      screen.list->setNeedsLayout();
    });
    advance(400ms);
  }

  ListScreen screen;
};

TEST_F(ScreenRecordingReplayJourney, TheReceivedMutationsRebuildEachNextFullSnapshot) {
  TestCollector collector;
  startRecording(collector, "replay", R"("mode":"Wireframe")");

  change([this] { screen.list->setContentOffset({0, 300}); });
  change([this] { screen.titles[6]->setText("Renamed"); });
  change([this] { screen.titles[6]->setText(std::nullopt); });
  toBackgroundAndBack();
  change([this] {
    auto row = screen.titles[7]->superview();
    row->insertSubviewAbove(screen.titles[7], *row->subviews()[1]);
  });
  change([this] { screen.titles[8]->superview()->addSubview(screen.titles[9]); });
  change([this] { screen.list->setContentOffset({0, 0}); });
  toBackgroundAndBack();
  ASSERT_TRUE(deliverAndStop());

  WireframeReplay replay;
  std::size_t rebuilt = 0;
  for (const auto& event : receivedRecordingEvents(collector)) {
    if (event.mode != "wireframe") continue;
    if (event.type == 2 && replay.started() && replay.mutationsSinceFull() > 0) {
      EXPECT_EQ(replay.tree(), event.data["wireframes"][0])
          << "full snapshot at " << event.timestamp;
      ++rebuilt;
    }
    replay.apply(event.type, event.data);
  }
  // Both trips to the background follow changes: at least their two full snapshots were rebuilt.
  EXPECT_GE(rebuilt, 2U);
}

}  // namespace
}  // namespace vernalo::testing
