// Gesture recognizers in the touch delivery: who recognizes, who waits, and what the view under
// the finger gets to see.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "platform/ui/View.hpp"
#include "platform/ui/Window.hpp"
#include "platform/ui/touch/PanGestureRecognizer.hpp"
#include "platform/ui/touch/TapGestureRecognizer.hpp"
#include "platform/ui/touch/TouchResponder.hpp"
#include "support/common/TouchTestSupport.hpp"

namespace vernalo::platform {
namespace {

using namespace std::chrono_literals;
using testing::TouchTest;

// A view that handles touches and notes the phases it gets.
class NotingView : public View, public TouchResponder {
 public:
  using View::View;
  void touchesBegan(const TouchSet&, const TouchEvent&) override { note("began"); }
  void touchesMoved(const TouchSet&, const TouchEvent&) override { note("moved"); }
  void touchesEnded(const TouchSet&, const TouchEvent&) override { note("ended"); }
  void touchesCancelled(const TouchSet&, const TouchEvent&) override { note("cancelled"); }
  std::string phases;

 private:
  // Appends to a space-separated log. Just a run of moves folds into one entry; a repeated began
  // or cancelled stays, so a double tap can show up as two of each.
  void note(const char* phase) {
    // Moves are many; one word stands for a run of them.
    if (phase == std::string("moved") && phases.ends_with("moved")) return;
    phases += phases.empty() ? phase : std::string(" ") + phase;
  }
};

// Answers from plain fields that a case's setup may flip. The defaults take the touch, allow the
// beginning and refuse simultaneous recognition, so a case sets just the answer it is about.
class Delegate : public GestureRecognizerDelegate {
 public:
  bool receive = true;
  bool begin = true;
  bool simultaneous = false;
  bool gestureRecognizerShouldReceiveTouch(GestureRecognizer&, const Touch&) override {
    return receive;
  }
  bool gestureRecognizerShouldBegin(GestureRecognizer&) override { return begin; }
  bool gestureRecognizerShouldRecognizeSimultaneously(GestureRecognizer&,
                                                      GestureRecognizer&) override {
    return simultaneous;
  }
};

// The words returned here are matched as text against Case::actions, so changing one means
// changing the table too.
const char* stateName(GestureRecognizerState s) {
  switch (s) {
    case GestureRecognizerState::possible:
      return "possible";
    case GestureRecognizerState::began:
      return "began";
    case GestureRecognizerState::changed:
      return "changed";
    case GestureRecognizerState::ended:
      return "ended";
    case GestureRecognizerState::cancelled:
      return "cancelled";
    case GestureRecognizerState::failed:
      return "failed";
  }
  return "?";
}

// The recognizers' callbacks capture the rig's address, so a rig must stay in place, uncopied, for
// as long as touches or timers can reach them.
struct Rig {
  std::shared_ptr<Window> window;
  std::shared_ptr<NotingView> view;
  std::string actions;
  std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();

  template <class R>
  std::shared_ptr<R> add(View& on, const std::string& name) {
    auto r = std::make_shared<R>([this, name](GestureRecognizer& g) {
      const std::string entry = name + ":" + stateName(g.state());
      // Folds repeats, so the many changed reports of a drag leave one "pan:changed". The
      // comparison looks at the tail of the log, so no recognizer's name should be the ending of
      // another's in the same case.
      if (!actions.ends_with(entry)) actions += actions.empty() ? entry : " " + entry;
    });
    addGestureRecognizer(on, r);
    // Returned so that a setup can go on to configure the recognizer in the same expression.
    return r;
  }
};

enum class Gesture { tap, doubleTap, drag };

struct Case {
  const char* name;
  std::function<void(Rig&)> setup;
  Gesture gesture;
  const char* actions;  // the recognizers' actions, name:state, repeats folded
  const char* phases;   // what the view saw
};

class RecognizerCaseTest : public TouchTest, public ::testing::WithParamInterface<Case> {};

TEST_P(RecognizerCaseTest, RecognizersAndTheViewSeeWhatTheirSettingsSay) {
  const Case& c = GetParam();
  Rig rig;
  rig.window = Window::make(Rect{{0, 0}, {300, 300}});
  rig.window->makeKeyAndVisible();
  rig.view = std::make_shared<NotingView>(Rect{{50, 50}, {200, 200}});
  rig.window->addSubview(rig.view);
  // Setup dereferences the window and the view, so both must exist by now, and the recognizers
  // must be attached before the first touch goes down.
  c.setup(rig);

  // The centre of the view, which spans 50 to 250 on both axes. A drag ends at x = 200, still over
  // the view, so leaving its bounds plays no part in the results.
  const Point p{150, 150};
  auto tap = [&] {
    send(rig.window, TouchPhase::began, {p});
    clock->advance(50ms);
    send(rig.window, TouchPhase::ended, {p});
  };
  switch (c.gesture) {
    case Gesture::tap:
      tap();
      break;
    case Gesture::doubleTap:
      tap();
      clock->advance(100ms);
      tap();
      break;
    case Gesture::drag: {
      send(rig.window, TouchPhase::began, {p});
      // Five steps of 10 points, 16 ms apart: x goes 160, 170, up to 200. The touch then ends
      // where the last move left it.
      for (int i = 1; i <= 5; ++i) {
        clock->advance(16ms);
        send(rig.window, TouchPhase::moved, {{p.x + 10.0 * i, p.y}});
      }
      send(rig.window, TouchPhase::ended, {{p.x + 50, p.y}});
      break;
    }
  }
  // Whatever waits for a next tap gives up.
  clock->advance(1s);
  EXPECT_EQ(rig.actions, c.actions);
  EXPECT_EQ(rig.view->phases, c.phases);
  // Whether the gesture was recognized, failed or refused, the window must have let go of its
  // touch by the end.
  EXPECT_EQ(TouchDelivery::touchesDown(*rig.window), 0u);
}

// A single-tap recogniser that waits for a double-tap one to fail.
void singleWaitsForDouble(Rig& r) {
  auto single = r.add<TapGestureRecognizer>(*r.view, "single");
  auto twice = r.add<TapGestureRecognizer>(*r.view, "double");
  twice->setNumberOfTapsRequired(2);
  // With this link one tap yields "single:ended" once the double has given up, and two taps yield
  // "double:ended" alone.
  single->requireToFail(twice);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecognizerCaseTest,
    ::testing::Values(
        Case{"ATapCancelsTheViewsTouch",
             [](Rig& r) { r.add<TapGestureRecognizer>(*r.view, "tap"); }, Gesture::tap, "tap:ended",
             "began cancelled"},
        Case{"ATapThatLeavesTheViewAlone",
             [](Rig& r) {
               // The recognizer still reports; the difference is that the view's touch runs on to
               // ended instead of being cancelled.
               r.add<TapGestureRecognizer>(*r.view, "tap")->setCancelsTouchesInView(false);
             },
             Gesture::tap, "tap:ended", "began ended"},
        Case{"ADragIsNoTap", [](Rig& r) { r.add<TapGestureRecognizer>(*r.view, "tap"); },
             Gesture::drag, "", "began moved ended"},
        Case{"APanHidesADelayedTouchFromTheView",
             [](Rig& r) {
               // The touch is held back while the pan is undecided. The drag makes the pan begin,
               // so the view sees nothing at all, not even a cancel.
               r.add<PanGestureRecognizer>(*r.view, "pan")->setDelaysTouchesBegan(true);
             },
             Gesture::drag, "pan:began pan:changed pan:ended", ""},
        Case{"AFailedPanReleasesTheDelayedTouch",
             [](Rig& r) {
               // Same setting, but a tap does not move, so the pan fails and the view gets the
               // held began, followed by ended.
               r.add<PanGestureRecognizer>(*r.view, "pan")->setDelaysTouchesBegan(true);
             },
             Gesture::tap, "", "began ended"},
        Case{"TheSingleTapWaitsForTheDoubleToFail", singleWaitsForDouble, Gesture::tap,
             "single:ended", "began cancelled"},
        Case{"TheDoubleTapWinsOverTheSingle", singleWaitsForDouble, Gesture::doubleTap,
             "double:ended", "began began cancelled cancelled"},
        Case{"ADelegateKeepsTheTouchAway",
             [](Rig& r) {
               r.delegate->receive = false;
               r.add<TapGestureRecognizer>(*r.view, "tap")->setDelegate(r.delegate);
             },
             Gesture::tap, "", "began ended"},
        Case{"ADelegateRefusesTheBeginning",
             [](Rig& r) {
               // Unlike the refusal of the touch above, this one comes when the tap is about to be
               // recognized. The view's touch must survive it uncancelled.
               r.delegate->begin = false;
               r.add<TapGestureRecognizer>(*r.view, "tap")->setDelegate(r.delegate);
             },
             Gesture::tap, "", "began ended"},
        Case{"TheViewsTapPreventsTheWindows",
             [](Rig& r) {
               r.add<TapGestureRecognizer>(*r.view, "viewTap");
               r.add<TapGestureRecognizer>(*r.window, "windowTap");
             },
             Gesture::tap, "viewTap:ended", "began cancelled"},
        Case{"ADelegateLetsBothRecognize",
             [](Rig& r) {
               r.delegate->simultaneous = true;
               r.add<TapGestureRecognizer>(*r.view, "viewTap");
               // One delegate on one of the two recognizers is enough to let both through. The
               // view's touch is still cancelled just once.
               r.add<TapGestureRecognizer>(*r.window, "windowTap")->setDelegate(r.delegate);
             },
             Gesture::tap, "viewTap:ended windowTap:ended", "began cancelled"},
        Case{"ABeganPanPreventsATap",
             [](Rig& r) {
               // The pan sits on the window, yet it stops the view's tap and cancels the view's
               // touch. No "moved" is expected because the pan begins on the first 10-point step.
               r.add<PanGestureRecognizer>(*r.window, "pan");
               r.add<TapGestureRecognizer>(*r.view, "tap");
             },
             Gesture::drag, "pan:began pan:changed pan:ended", "began cancelled"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TouchTest, TwoFingersAreTwoTouchesAndAPanFollowsTheirCentre) {
  auto window = Window::make(Rect{{0, 0}, {300, 300}});
  window->makeKeyAndVisible();
  auto pan = std::make_shared<PanGestureRecognizer>();
  pan->setMinimumNumberOfTouches(2);
  addGestureRecognizer(*window, pan);
  auto watcher = std::make_shared<testing::WatchingRecognizer>();
  addGestureRecognizer(*window, watcher);

  send(window, TouchPhase::began, {{100, 100}, {200, 100}});
  EXPECT_EQ(TouchDelivery::touchesDown(*window), 2u);
  clock->advance(20ms);
  // Both fingers go down 40 points in 20 ms: the centre moves from (150, 100) to (150, 140), and
  // 40 / 0.02 s gives the velocity of 2000 points per second.
  send(window, TouchPhase::moved, {{100, 140}, {200, 140}});
  EXPECT_EQ(pan->state(), GestureRecognizerState::began);
  EXPECT_EQ(pan->translation(), (Point{0, 40}));
  EXPECT_EQ(pan->location(nullptr), (Point{150, 140}));
  EXPECT_EQ(pan->velocity(), (Point{0, 2000}));
  // An empty point list ends both touches, as the count of zero below confirms.
  send(window, TouchPhase::ended, {});
  EXPECT_EQ(TouchDelivery::touchesDown(*window), 0u);

  // Two touches in three phases make six entries, in pairs: 0 and 1 began, 2 and 3 moved, 4 and 5
  // ended. Each finger must keep the same touch object throughout.
  ASSERT_EQ(watcher->seen.size(), 6u);
  EXPECT_NE(watcher->seen[0].touch, watcher->seen[1].touch);
  EXPECT_EQ(watcher->seen[2].touch, watcher->seen[0].touch);
  EXPECT_EQ(watcher->seen[5].touch, watcher->seen[1].touch);
}

TEST_F(TouchTest, StepsWithoutATouchDownAndWithoutAWindowAreIgnored) {
  auto window = Window::make(Rect{{0, 0}, {300, 300}});
  window->makeKeyAndVisible();
  auto watcher = std::make_shared<testing::WatchingRecognizer>();
  addGestureRecognizer(*window, watcher);
  send(window, TouchPhase::moved, {{10, 10}});
  send(window, TouchPhase::ended, {{10, 10}});
  // The window above is key and has a watcher, so a touch wrongly routed to it for want of a
  // window would be seen below.
  send(nullptr, TouchPhase::began, {{10, 10}});
  EXPECT_TRUE(watcher->seen.empty());
}

}  // namespace
}  // namespace vernalo::platform
