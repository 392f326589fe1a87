// Touch-queue work that is already running when the recorder's owner lets go of it: the running
// step holds the recorder, so the envelope builder and the telemetry it goes on to use must still
// be there. Each case stops a step inside the frustration settings it asks for, while the step
// holds the recorder; the owner then uninstalls it and releases the parts as an install does (the
// recorder first, then the builder, then the telemetry), and the step goes on.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>

#include "TouchStreamHarness.hpp"
#include "support/common/Eventually.hpp"

namespace vernalo::testing {
namespace {

using namespace std::chrono_literals;
using platform::Point;
using platform::TouchPhase;
using Kind = VernaloScreenRecordingEnvelopeKind;
using Telemetry = VernaloScreenRecordingTelemetry;

// Holds the first call of the settings after arm() until the test lets it go.
struct Pause {
  std::atomic<bool> armed{false};
  std::promise<void> reached;
  std::promise<void> letGo;
  std::shared_future<void> released = letGo.get_future().share();

  void at() {
    if (!armed.exchange(false)) return;
    reached.set_value();
    released.wait();
  }
};

enum class Step {
  delivery,  // a touch-down's delivery asks the settings, then builds its touch envelope
  verdict,   // an unchanged frame past a tap's deadline reports it as a dead tap
  timer,     // the frustration timer reports a dead tap at its deadline
};

struct Case {
  const char* name;
  Step step;
  Kind emitted;  // what the step hands on once it goes on
};

class TouchStreamLifetime : public TouchStreamTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    TouchStreamTest::SetUp();
    onMain([this] {
      login = makeLoginScreen();
      retain(login.window);
      heading = centreInWindow(*login.heading);
    });
  }
  void TearDown() override {
    onMain([this] { login = {}; });
    TouchStreamTest::TearDown();
  }

  LoginScreen login;
  Point heading;
};

TEST_P(TouchStreamLifetime, WorkRunningWhenTheOwnerLetsGoFindsItsNeighbours) {
  const auto& c = GetParam();
  auto pause = std::make_shared<Pause>();
  auto made = callbacks();
  made.frustrationSettings = [pause, inner = made.frustrationSettings] {
    pause->at();
    return inner();
  };

  // What an install owns. Each is allocated apart from its shared count (not by make_shared), so
  // that its memory goes with its last owner even while the test watches it through a weak handle.
  std::shared_ptr<Telemetry> ownTelemetry(new Telemetry);
  std::shared_ptr<VernaloEnvelopeBuilder> ownBuilder(new VernaloEnvelopeBuilder(
      *ownTelemetry, ids, [] { return VernaloScreenRecordingMode::screenshot; }));
  auto owned = VernaloTouchStreamRecorder::make(ownBuilder, ownTelemetry, registry, touchQueue,
                                                platform::NotificationCenter::defaultCenter(),
                                                std::move(made));
  const std::weak_ptr<VernaloTouchStreamRecorder> recorderGone = owned;
  const std::weak_ptr<VernaloEnvelopeBuilder> builderGone = ownBuilder;
  const std::weak_ptr<Telemetry> telemetryGone = ownTelemetry;
  onMain([&] { owned->install(); });

  const std::int64_t tapMs = nowMs();
  if (c.step != Step::delivery) {
    send(login.window, TouchPhase::began, {heading});
    send(login.window, TouchPhase::ended, {heading});
    owned->noteFrameChangeVerdict({false, tapMs + 10});
    take();
  }
  // Past the rage window's close, so that the next firing of the timer is the dead tap's.
  if (c.step == Step::timer) pass(1200ms);
  pause->armed = true;
  switch (c.step) {
    case Step::delivery:
      send(login.window, TouchPhase::began, {heading});
      break;
    case Step::verdict:
      owned->noteFrameChangeVerdict({false, tapMs + 2000});
      break;
    case Step::timer:
      advance(800ms);
      break;
  }
  ASSERT_EQ(pause->reached.get_future().wait_for(10s), std::future_status::ready)
      << "the step never asked for the settings";

  onMain([&] {
    owned->uninstall();
    owned.reset();
    ownBuilder.reset();
    ownTelemetry.reset();
  });
  pause->letGo.set_value();

  // Everything goes once the work that used it has run, and nothing is kept past it.
  EXPECT_TRUE(eventually([&] {
    return recorderGone.expired() && builderGone.expired() && telemetryGone.expired();
  })) << "left: recorder "
      << !recorderGone.expired() << ", builder " << !builderGone.expired() << ", telemetry "
      << !telemetryGone.expired();
  const auto envelopes = take();
  ASSERT_EQ(envelopes.size(), 1u);
  EXPECT_EQ(envelopes[0].kind, c.emitted);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, TouchStreamLifetime,
    ::testing::Values(Case{"ADeliveryBuildsItsTouchEnvelope", Step::delivery, Kind::touch},
                      Case{"AVerdictReportsADeadTap", Step::verdict, Kind::frustration},
                      Case{"TheTimerReportsADeadTap", Step::timer, Kind::frustration}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vernalo::testing
