// The touch stream from real deliveries on the fixture screens: masking, batching deadlines,
// frustration envelopes, multi-touch, resets and uninstall.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "TouchStreamHarness.hpp"
#include "recording/model/VernaloWireInteger.hpp"

namespace vernalo::testing {
namespace {

using namespace std::chrono_literals;
using platform::Point;
using platform::TouchPhase;
using Kind = VernaloScreenRecordingEnvelopeKind;

// The source values that eventsOfSource() looks for in events of type 3: downs and ups are counted
// under 2, batches of moves under 6.
constexpr int kInteraction = 2;
constexpr int kTouchMove = 6;

// Runs the installed recorder against one login screen. Tests send touches to its window, then
// read the emitted envelopes through take(), which waits for the main and touch queues first and
// leaves the list empty. A take() whose result is dropped therefore marks a starting point: later
// checks see only what came out after it.
class TouchStreamRecorderTest : public TouchStreamTest {
 protected:
  void TearDown() override {
    // The views were made on the main thread, so the fixture's hold on them is dropped there too,
    // before the base uninstalls the recorder.
    onMain([this] { login = {}; });
    TouchStreamTest::TearDown();
  }
  void SetUp() override {
    TouchStreamTest::SetUp();
    onMain([this] {
      login = makeLoginScreen();
      retain(login.window);
      recorder->install();
      // Both points are in window coordinates, as send() takes them. The heading stands for
      // content that may be recorded, the password field for content that may not.
      heading = centreInWindow(*login.heading);
      password = centreInWindow(*login.password);
    });
  }
  // The clock is not advanced between the down and the up, so a test that needs taps apart in time
  // calls advance() between them.
  void tap(Point at) {
    send(login.window, TouchPhase::began, {at});
    send(login.window, TouchPhase::ended, {at});
  }
  // Moves the wall clock only: deadlines on the uptime wait, as when a delivery arrives first.
  void jumpWallClock(std::chrono::milliseconds by) { clock->setNow(clock->now() + by); }

  LoginScreen login;
  Point heading;
  Point password;
};

TEST_F(TouchStreamRecorderTest, AFingerDownOnTheSecureFieldYieldsNothingUntilItLifts) {
  send(login.window, TouchPhase::began, {password});
  // A masked touch is still tracked as a finger on the screen, although nothing of it is emitted.
  EXPECT_EQ(onMain([&] { return recorder->activeTouchCount(); }), 1);
  advance(60ms);
  // The finger leaves the secure field for the heading, where a touch that began there would be
  // recorded. The mask found at the down holds for the whole touch, so these samples and the lift
  // stay out as well.
  send(login.window, TouchPhase::moved, {heading});
  advance(60ms);
  send(login.window, TouchPhase::moved, {{heading.x + 5, heading.y}});
  send(login.window, TouchPhase::ended, {heading});
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(activity, 2);  // the down and the up
  EXPECT_EQ(gesturesEnded, 1);
  EXPECT_EQ(onMain([&] { return recorder->activeTouchCount(); }), 0);
}

TEST_F(TouchStreamRecorderTest, AMoveOverAMaskedViewDropsThatSampleOnly) {
  send(login.window, TouchPhase::began, {heading});
  advance(60ms);
  send(login.window, TouchPhase::moved, {password});
  advance(60ms);
  send(login.window, TouchPhase::moved, {{heading.x + 3, heading.y}});
  send(login.window, TouchPhase::ended, {{heading.x + 3, heading.y}});
  const auto envelopes = take();
  const auto moves = eventsOfSource(envelopes, kTouchMove);
  // Three positions were touched, but the one over the password field is missing and the batch
  // holds only heading.x + 3. The down and the up are unaffected, hence two interactions below.
  ASSERT_EQ(moves.size(), 1u);
  ASSERT_EQ(moves[0]["positions"].size(), 1u);
  EXPECT_EQ(moves[0]["positions"][0]["x"], VernaloWireInteger::rounded(heading.x + 3));
  EXPECT_EQ(eventsOfSource(envelopes, kInteraction).size(), 2u);
}

TEST_F(TouchStreamRecorderTest, ABatchClosesAtItsFirstMovePlus500StampedAtThatDeadline) {
  struct Case {
    const char* by;
    bool laterSample;
  };
  // Both rows must give the same event. With the first move at T the batch closes at T + 500, and
  // the sample's offset is T - (T + 500) = -500, whether the closing is noticed at T + 550 by a
  // sample or after T + 600 by the timer.
  for (const Case c : {Case{"a later sample", true}, Case{"the timer", false}}) {
    send(login.window, TouchPhase::began, {heading});
    advance(100ms);
    const std::int64_t firstMoveMs = nowMs();
    send(login.window, TouchPhase::moved, {{heading.x + 1, heading.y}});
    take();
    if (c.laterSample) {
      // Only the wall clock passes the deadline, so the timer cannot have closed the batch and the
      // next move has to do it. That move belongs to a new batch, which is why the closed one has
      // a single position.
      jumpWallClock(550ms);
      send(login.window, TouchPhase::moved, {{heading.x + 2, heading.y}});
    } else {
      pass(600ms);
    }
    const auto moves = eventsOfSource(take(), kTouchMove);
    ASSERT_EQ(moves.size(), 1u) << c.by;
    ASSERT_EQ(moves[0]["positions"].size(), 1u) << c.by;
    EXPECT_EQ(moves[0]["positions"][0]["timeOffset"], -500) << c.by;
    send(login.window, TouchPhase::ended, {heading});
    // A second is longer than a batch stays open, so nothing of this row's moves is left to be
    // counted in the next row.
    pass(1s);
    take();
    (void)firstMoveMs;
  }
}

TEST_F(TouchStreamRecorderTest, TheFlushTimeIsTheDeadlineNotWhenTheTimerRan) {
  send(login.window, TouchPhase::began, {heading});
  advance(100ms);
  const std::int64_t firstMoveMs = nowMs();
  send(login.window, TouchPhase::moved, {{heading.x + 1, heading.y}});
  take();
  // Runs well past the deadline: with the move at 100 ms the event must say 600, not the 2100 the
  // clock shows afterwards.
  pass(2s);
  const auto envelopes = take();
  ASSERT_EQ(envelopes.size(), 1u);
  ASSERT_EQ(envelopes[0].events.size(), 1u);
  EXPECT_EQ(envelopes[0].events[0].timestamp, firstMoveMs + 500);
}

TEST_F(TouchStreamRecorderTest, FrustrationEnvelopesOfADeliveryGoOutBeforeItsTouchEnvelope) {
  const std::int64_t firstTapMs = nowMs();
  tap(heading);
  advance(100ms);
  tap(heading);
  advance(100ms);
  tap(heading);
  // Clears the touch envelopes of the three taps, made at 0, 100 and 200 ms. The rage tap is not
  // reported yet, as its window closes 1000 ms after the first tap.
  take();
  jumpWallClock(1300ms);  // past the rage window's close; its timer has not run yet
  // This down arrives at 1500 ms on the wall clock and finds the rage window closed. The report
  // goes out first and is stamped 1000, the close, so that it does not carry the time of the touch
  // that brought it out.
  send(login.window, TouchPhase::began, {heading});
  const auto envelopes = take();
  ASSERT_EQ(envelopes.size(), 2u);
  EXPECT_EQ(envelopes[0].kind, Kind::frustration);
  EXPECT_EQ(envelopes[1].kind, Kind::touch);
  ASSERT_EQ(envelopes[0].events.size(), 1u);
  const auto& rage = envelopes[0].events[0];
  EXPECT_EQ(rage.type, 5);
  EXPECT_EQ(rage.timestamp, firstTapMs + 1000);
  EXPECT_EQ(rage.data["tag"], "frustration");
  EXPECT_EQ(rage.data["payload"]["kind"], "rage_tap");
  EXPECT_EQ(rage.data["payload"]["count"], 3);
  EXPECT_EQ(envelopes[0].screenRecordingSessionIdOverride, "rec-1");
  EXPECT_EQ(telemetry.counter(VernaloScreenRecordingTelemetry::Metric::frustration,
                              {{"kind", "rage_tap"}}),
            1);
  send(login.window, TouchPhase::ended, {heading});
}

TEST_F(TouchStreamRecorderTest, SignalsOfTwoWindowsGiveOneEnvelopeEachCountedOnce) {
  ListScreen list;
  onMain([&] { list = makeListScreen(); });
  retain(list.window);
  const std::int64_t tapMs = nowMs();
  tap(heading);
  // The session changes between the two taps. Each report must name the session its tap was made
  // in; an id read only when the reports go out would be rec-2 for both.
  onMain([&] { sessionId = "rec-2"; });
  send(list.window, TouchPhase::began, {{195, 400}});
  send(list.window, TouchPhase::ended, {{195, 400}});
  // An unchanged frame 10 ms after the taps comes long before their deadline at 1500 ms, so the
  // take() below must not swallow a dead tap.
  recorder->noteFrameChangeVerdict({false, tapMs + 10});
  take();
  pass(2s);
  const auto envelopes = take();
  // Both taps fall due at the same moment but differ in window and session, which an envelope
  // holds once for all its events, so they cannot share one.
  ASSERT_EQ(envelopes.size(), 2u);
  EXPECT_EQ(envelopes[0].screenRecordingSessionIdOverride, "rec-1");
  EXPECT_EQ(envelopes[1].screenRecordingSessionIdOverride, "rec-2");
  EXPECT_NE(envelopes[0].windowId, envelopes[1].windowId);
  for (const auto& envelope : envelopes) {
    EXPECT_EQ(envelope.kind, Kind::frustration);
    ASSERT_EQ(envelope.events.size(), 1u);
    EXPECT_EQ(envelope.events[0].timestamp, tapMs + 1500);
    EXPECT_EQ(envelope.events[0].data["payload"]["kind"], "dead_tap");
  }
  EXPECT_EQ(telemetry.counter(VernaloScreenRecordingTelemetry::Metric::frustration,
                              {{"kind", "dead_tap"}}),
            2);
}

TEST_F(TouchStreamRecorderTest, AMultiTouchDeliverySharesOneTimestampAndTheCountFollowsTheFingers) {
  send(login.window, TouchPhase::began, {heading, {heading.x + 60, heading.y}});
  auto envelopes = take();
  ASSERT_EQ(envelopes.size(), 1u);
  ASSERT_EQ(envelopes[0].events.size(), 2u);
  EXPECT_EQ(envelopes[0].events[0].timestamp, envelopes[0].events[1].timestamp);
  EXPECT_EQ(onMain([&] { return recorder->activeTouchCount(); }), 2);
  send(login.window, TouchPhase::ended, {heading});
  EXPECT_EQ(onMain([&] { return recorder->activeTouchCount(); }), 1);
  EXPECT_EQ(gesturesEnded, 0);
  // Only the last finger's lift ends the gesture: gesturesEnded is still 0 with one finger left
  // and becomes 1 when the count reaches 0.
  send(login.window, TouchPhase::ended, {});
  EXPECT_EQ(onMain([&] { return recorder->activeTouchCount(); }), 0);
  EXPECT_EQ(gesturesEnded, 1);
}

TEST_F(TouchStreamRecorderTest, AfterAResetAFingerThatWasDownLiftsWithItsOldPointerId) {
  send(login.window, TouchPhase::began, {heading});
  EXPECT_EQ(onMain([&] { return recorder->nextPointerId(); }), 1);
  onMain([&] { recorder->resetForNewScreenRecordingSession(); });
  send(login.window, TouchPhase::ended, {heading});
  // The counter reads 1 after the down and again after the reset and the lift; it moves to 2 only
  // with the next tap. The reset does not lose the touch either, as both its down and its up are
  // emitted.
  EXPECT_EQ(onMain([&] { return recorder->nextPointerId(); }), 1);
  EXPECT_EQ(eventsOfSource(take(), kInteraction).size(), 2u);
  tap(heading);
  EXPECT_EQ(onMain([&] { return recorder->nextPointerId(); }), 2);
}

TEST_F(TouchStreamRecorderTest, ACapturePassAttachesAWindowTheNotificationsMissedButNoKeyboard) {
  auto quiet = onMain([] { return platform::Window::make(); });  // never shown: no notification
  auto keyboard = onMain([] { return platform::KeyboardWindow::make(); });
  retain(quiet);
  retain(keyboard);
  onMain([&] {
    // The observer exists only while the recorder is installed; after uninstall() the pointer is
    // null.
    const auto& observer = *recorder->windowObserver();
    EXPECT_TRUE(observer.ours(*quiet).empty());
    recorder->ensureAttached(quiet);
    // Attaching again must change nothing, since a second recognizer on the window would make the
    // count below 2.
    recorder->ensureAttached(quiet);
    recorder->ensureAttached(keyboard);
    EXPECT_EQ(observer.ours(*quiet).size(), 1u);
    EXPECT_TRUE(observer.ours(*keyboard).empty());
  });
}

TEST_F(TouchStreamRecorderTest, UninstallDiscardsAnOpenBatchAndPendingFrustration) {
  send(login.window, TouchPhase::began, {heading});
  advance(100ms);
  send(login.window, TouchPhase::moved, {{heading.x + 1, heading.y}});
  recorder->noteFrameChangeVerdict({false, nowMs()});
  take();
  // The batch opened by the move is still waiting for its 500 ms here, and the 3 s that follow
  // would bring it out if it survived. The base TearDown uninstalls once more, so uninstall() has
  // to bear being called twice.
  onMain([&] { recorder->uninstall(); });
  pass(3s);
  EXPECT_TRUE(take().empty());
  onMain([&] {
    EXPECT_EQ(recorder->windowObserver(), nullptr);
    // The window lives on after the uninstall, so the recorder's recognizers must be gone from it.
    // Recognizers of other kinds may stay: the cast gives null for them.
    for (const auto& recognizer : platform::gestureRecognizers(*login.window)) {
      EXPECT_EQ(dynamic_cast<VernaloTouchObservingGestureRecognizer*>(recognizer.get()), nullptr);
    }
  });
}

}  // namespace
}  // namespace vernalo::testing
