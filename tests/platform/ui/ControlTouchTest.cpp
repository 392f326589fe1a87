// Touches injected on a window reach the window's watching recognizer and the control under the
// finger, which turns them into its events.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/ui/Window.hpp"
#include "platform/ui/controls/Button.hpp"
#include "platform/ui/controls/ValueControls.hpp"
#include "support/common/FixtureScreens.hpp"
#include "support/common/TouchTestSupport.hpp"

namespace vernalo::platform {
namespace {

using testing::TouchTest;
using testing::WatchingRecognizer;

// One finger's course over the button and how often each event must fire. With no moves the finger
// lifts where it went down.
struct Path {
  const char* name;
  // Offsets from the button's centre: where the finger goes down, moves, and lifts.
  std::vector<Point> moves;
  TouchPhase last;  // ended or cancelled
  int upInside;
  int upOutside;
  int cancels;
};

// The fixture already derives from the test base, so the parameter is mixed in through the
// interface alone.
class ButtonTouchTest : public TouchTest, public ::testing::WithParamInterface<Path> {};

TEST_P(ButtonTouchTest, TheWindowWatcherSeesEveryPhaseAndTheButtonFiresAsThePathSays) {
  const Path& path = GetParam();
  auto login = vernalo::testing::makeLoginScreen();
  auto watcher = std::make_shared<WatchingRecognizer>();
  addGestureRecognizer(*login.window, watcher);
  // Indexing the map gives 0 for an event that was never sent, so the checks below also prove
  // absence.
  std::map<ControlEvents, int> events;
  // One action takes all events and counts each under the event it was passed, not under the mask
  // it was registered with.
  login.signIn->addAction(ControlEvents::allEvents,
                          [&](Control&, ControlEvents event) { ++events[event]; });

  const Point centre = vernalo::testing::centreInWindow(*login.signIn);
  auto at = [&](Point offset) { return Point{centre.x + offset.x, centre.y + offset.y}; };
  send(login.window, TouchPhase::began, {centre});
  EXPECT_TRUE(login.signIn->isHighlighted());
  for (const Point move : path.moves) send(login.window, TouchPhase::moved, {at(move)});
  // The touch ends at the last place it moved to, so the final phase itself brings no new
  // position.
  send(login.window, path.last, {path.moves.empty() ? centre : at(path.moves.back())});

  EXPECT_FALSE(login.signIn->isHighlighted());
  EXPECT_EQ(events[ControlEvents::touchDown], 1);
  EXPECT_EQ(events[ControlEvents::touchUpInside], path.upInside);
  // The primary action goes with a lift inside, hence the same expected count.
  EXPECT_EQ(events[ControlEvents::primaryActionTriggered], path.upInside);
  EXPECT_EQ(events[ControlEvents::touchUpOutside], path.upOutside);
  EXPECT_EQ(events[ControlEvents::touchCancel], path.cancels);

  // One touch object through every phase, seen by the window's watcher in order.
  ASSERT_EQ(watcher->seen.size(), path.moves.size() + 2);
  // Two moves give four entries: began, moved, moved and the last phase. The size check before
  // this also guarantees that front and back exist.
  EXPECT_EQ(watcher->seen.front().phase, TouchPhase::began);
  EXPECT_EQ(watcher->seen.back().phase, path.last);
  for (const auto& seen : watcher->seen) EXPECT_EQ(seen.touch, watcher->seen.front().touch);
  // A watcher that only looks on never leaves its initial state, and the button still gets its
  // events.
  EXPECT_EQ(watcher->state(), GestureRecognizerState::possible);
  EXPECT_EQ(TouchDelivery::touchesDown(*login.window), 0u);
}

// The place of the lift decides, not the way there: a drag 200 points down that returns to (2, 1)
// still counts as inside, while one that ends 200 points down counts as outside. The names become
// part of the test names, so they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Paths, ButtonTouchTest,
    ::testing::Values(Path{"TapInPlace", {}, TouchPhase::ended, 1, 0, 0},
                      Path{"WobbleInside", {{5, 3}, {-4, 2}}, TouchPhase::ended, 1, 0, 0},
                      Path{"DragFarAway", {{0, 60}, {0, 200}}, TouchPhase::ended, 0, 1, 0},
                      Path{"DragOutAndBack", {{0, 200}, {2, 1}}, TouchPhase::ended, 1, 0, 0},
                      Path{"SystemCancels", {{1, 1}}, TouchPhase::cancelled, 0, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Both controls feed one counter, so it reads 1 after the switch and 2 after the segments.
TEST_F(TouchTest, ValueControlsChangeByTouchAndSayValueChangedOnce) {
  auto tabs = vernalo::testing::makeTabsScreen();
  auto login = vernalo::testing::makeLoginScreen();
  int changes = 0;
  auto count = [&](Control&, ControlEvents) { ++changes; };
  login.rememberMe->addAction(ControlEvents::valueChanged, count);
  tabs.segments->addAction(ControlEvents::valueChanged, count);

  // A tap on the switch turns it off.
  const Point knob = vernalo::testing::centreInWindow(*login.rememberMe);
  send(login.window, TouchPhase::began, {knob});
  send(login.window, TouchPhase::ended, {knob});
  EXPECT_FALSE(login.rememberMe->isOn());
  EXPECT_EQ(changes, 1);

  // A tap on the first segment selects it; a second tap there changes nothing.
  const auto frames = tabs.segments->segmentFrames();
  // With no target view the point comes out in window coordinates, which the sent touches use.
  const Point first = tabs.segments->convertPointTo(frames[0].center(), nullptr);
  // The first round selects segment 0 and raises the count from 1 to 2; the second finds it
  // selected and must leave the count at 2.
  for (int i = 0; i < 2; ++i) {
    // Puts a second of the fixture's clock before each tap, so the two do not fall at the same
    // moment.
    clock->advance(std::chrono::seconds(1));
    send(tabs.window, TouchPhase::began, {first});
    send(tabs.window, TouchPhase::ended, {first});
  }
  EXPECT_EQ(tabs.segments->selectedSegmentIndex(), 0);
  EXPECT_EQ(changes, 2);
}

TEST_F(TouchTest, ADisabledButtonSendsNothing) {
  auto login = vernalo::testing::makeLoginScreen();
  login.signIn->setEnabled(false);
  int fired = 0;
  // Listening for all events means that a count of 0 rules out touch down as well as the lift.
  login.signIn->addAction(ControlEvents::allEvents, [&](Control&, ControlEvents) { ++fired; });
  const Point centre = vernalo::testing::centreInWindow(*login.signIn);
  send(login.window, TouchPhase::began, {centre});
  send(login.window, TouchPhase::ended, {centre});
  EXPECT_EQ(fired, 0);
}

TEST_F(TouchTest, AnActionThatSendsTouchesOfItsOwnIsServedInTurn) {
  auto login = vernalo::testing::makeLoginScreen();
  int fired = 0;
  const Point knob = vernalo::testing::centreInWindow(*login.rememberMe);
  // This runs while the outer touch's last phase is being delivered, and sends a whole second tap
  // on the same window from there. The inner tap must still switch the other control off, fire
  // this action no second time and leave no touch down.
  login.signIn->addAction(ControlEvents::touchUpInside, [&](Control&, ControlEvents) {
    ++fired;
    send(login.window, TouchPhase::began, {knob});
    send(login.window, TouchPhase::ended, {knob});
  });
  const Point centre = vernalo::testing::centreInWindow(*login.signIn);
  send(login.window, TouchPhase::began, {centre});
  send(login.window, TouchPhase::ended, {centre});
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(login.rememberMe->isOn());
  EXPECT_EQ(TouchDelivery::touchesDown(*login.window), 0u);
}

}  // namespace
}  // namespace vernalo::platform
