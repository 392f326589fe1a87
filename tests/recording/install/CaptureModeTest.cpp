// The capture mode of an install's recording sessions: the first session records in the mode of
// the settings the install was built on, and a session that starts after an answer asking for the
// other mode records in that mode (its capture passes, its records).

#include <gtest/gtest.h>

#include <string>

#include "CaptureRig.hpp"
#include "support/common/Eventually.hpp"

namespace vernalo::testing {
namespace {

class CaptureModeTest : public CaptureRig {};

TEST_F(CaptureModeTest, TheFirstSessionRecordsInTheModeOfTheSettingsInstalledOn) {
  for (const Mode mode : {Mode::wireframe, Mode::screenshot}) {
    SCOPED_TRACE(label(mode));
    cache(mode);
    makeIntegration();
    install();
    const auto live = integration->live();
    ASSERT_TRUE(live);
    EXPECT_EQ(live->captureMode(), mode);
    EXPECT_EQ(live->gate().sessionMode(), mode);
    pass();
    const auto other = mode == Mode::wireframe ? Mode::screenshot : Mode::wireframe;
    EXPECT_GT(passes(mode), 0);
    EXPECT_GT(frames(mode), 0);
    EXPECT_EQ(passes(other), 0);
    EXPECT_EQ(frames(other), 0);
    stopAndSettle();
    integration.reset();
  }
}

// Wireframes asked for while a screenshot session is open end it at once: a new session begins in
// wireframes. Screenshots asked for while a wireframe session is open wait for the next session.
TEST_F(CaptureModeTest, ASwitchToWireframesBeginsAWireframeSessionAtOnceTheOtherWayWaits) {
  for (const Mode asked : {Mode::wireframe, Mode::screenshot}) {
    SCOPED_TRACE(label(asked));
    const auto before = asked == Mode::wireframe ? Mode::screenshot : Mode::wireframe;
    cache(before);
    makeIntegration();
    install();
    const auto live = integration->live();
    ASSERT_TRUE(live);
    const auto first = live->sessionIdentity().current();
    integration->noteConfigResponseArrived(asking(asked), 0);
    EXPECT_EQ(live->latestConfig().mode, asked);
    settleMain();
    const Mode now = asked == Mode::wireframe ? asked : before;
    EXPECT_EQ(live->captureMode(), now);
    EXPECT_EQ(live->gate().sessionMode(), now);
    EXPECT_EQ(live->sessionIdentity().current() != first, asked == Mode::wireframe);
    // The new session's passes run in wireframes (its first waits for the throttle of the pass
    // the screenshot session ran at the start); the open wireframe session's stay in wireframes.
    EXPECT_TRUE(eventually([&] {
      pass();
      return passes(now) > 0;
    }));
    if (asked == Mode::screenshot) {
      EXPECT_EQ(passes(asked), 0);
    }
    backgroundAndBack();
    EXPECT_EQ(live->captureMode(), asked);
    EXPECT_EQ(live->gate().sessionMode(), asked);
    pass();
    EXPECT_GT(passes(asked), 0);
    EXPECT_GT(frames(asked), 0);
    stopAndSettle();
    integration.reset();
  }
}

// A fresh install (nothing cached) records its first session in screenshots. When the first answer
// turns recording off or asks for wireframes, the records of that session are deleted from the
// buffer and the queue, wherever a flush had put them, and counted; an answer that keeps
// screenshots keeps them.
TEST_F(CaptureModeTest, AFirstAnswerDeletesTheEarlyRecordsItWouldNotHaveCaptured) {
  struct Case {
    const char* name;
    VernaloScreenRecordingSettings answer;
    bool kept;
  };
  auto off = asking(Mode::screenshot);
  off.enabled = false;
  const Case cases[]{{"wireframes", asking(Mode::wireframe), false},
                     {"recording off", off, false},
                     {"screenshots", asking(Mode::screenshot), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    installFresh();
    const auto live = integration->live();
    ASSERT_TRUE(live);
    const auto first = live->sessionIdentity().current();
    ASSERT_TRUE(first);
    // Two records of the first session: one flushed to the queue by a trip to the background
    // (the session it closes is the first), one buffered by the session the return begins.
    pass();
    backgroundAndBack();
    const auto second = live->sessionIdentity().current();
    pass();
    // A record is written once its host-state sample is taken, which a loaded machine may leave
    // to a later round of the queues than settle() lets run.
    ASSERT_TRUE(eventually([&] {
      settle();
      return recordsOf({*first, *second}) >= 2U;
    }));
    const auto before = recordsOf({*first, *second});
    integration->noteConfigResponseArrived(c.answer, 0);
    const auto dropped = [&] {
      return live->telemetry().counter(Telemetry::Metric::framesDropped,
                                       {{"mode", "screenshot"}, {"reason", "gate"}});
    };
    // The judgement's own count: the gate's count above also takes a frame that was still on its
    // way when the trip to the background changed the session, which a loaded machine may leave.
    const auto judgedLooser = [&] {
      return live->telemetry().counter(Telemetry::Metric::recordsDropped,
                                       {{"reason", "looser_privacy"}});
    };
    if (c.kept) {
      settle(3);
      EXPECT_GE(recordsOf({*first, *second}), before);
      EXPECT_EQ(judgedLooser(), 0);
    } else {
      EXPECT_TRUE(eventually([&] {
        settle();
        return recordsOf({*first, *second}) == 0U && dropped() > 0 && judgedLooser() > 0;
      }));
    }
    // Upload is open again once they are gone.
    EXPECT_TRUE(eventually([&] { return live->gate().uploadAllowed(); }));
    stopAndSettle();
    integration.reset();
  }
}

}  // namespace
}  // namespace vernalo::testing
