// A fresh install (no settings stored) records from its start with the defaults, screenshots,
// before the collection service has said anything. When the service's first answer asks for
// wireframes, the screenshots taken before it never leave the device: the service receives no
// screenshot, only the wireframes of the session the answer began.

#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "core/storage/Storage.hpp"
#include "journeys/RecordingJourney.hpp"
#include "platform/ui/Application.hpp"
#include "recording/capture/VernaloFrameEncoder.hpp"
#include "support/common/FixtureScreens.hpp"

namespace vernalo::testing {
namespace {

using test::ScriptedAnswer;
using test::TestCollector;

class ScreenRecordingFreshInstallJourney : public ::testing::Test {
 protected:
  void SetUp() override {
    onMain([this] { screen = makeLoginScreen(); });
  }
  void TearDown() override {
    onMain([this] {
      screen = {};
      platform::Application::shared().reset();
    });
  }

  LoginScreen screen;
};

TEST_F(ScreenRecordingFreshInstallJourney, AFirstAnswerAskingForWireframesSendsNoScreenshot) {
  // Nothing stored by an earlier run: the install records on the defaults.
  Storage::remove(StorageKey::lastKnownSdkSettings);
  TestCollector collector;
  collector.answer("/sdk/sessions",
                   ScriptedAnswer::reply(200, answerRecording("fresh", R"("mode":"Wireframe")"))
                       .heldUntilReleased());
  auto started = std::make_shared<std::promise<SdkStartState>>();
  auto outcome = started->get_future();
  const SdkConfiguration config("key-fresh", collector.baseUrl(), std::nullopt, std::nullopt,
                                LogLevel::error);
  VernaloHost::onMainThread([config, started] {
    Vernalo::shared().start(config, std::nullopt,
                            [started](SdkStartState state) { started->set_value(state); });
  });
  // A screenshot taken and stored while the answer is held.
  ASSERT_TRUE(eventually([&collector] { return !collector.requestsTo("/sdk/sessions").empty(); },
                         kJourneyWait));
  const auto live = VernaloSdk::process().recording().integration()->live();
  ASSERT_TRUE(live);
  EXPECT_EQ(live->gate().sessionMode(), VernaloScreenRecordingMode::screenshot);
  Vernalo::shared().requestScreenRecordingCapture();
  ASSERT_TRUE(
      eventually([&] { return recordFilesOf(laneOf(collector, "key-fresh")) > 0; }, kJourneyWait));

  collector.releaseHeld();
  ASSERT_EQ(outcome.wait_for(kJourneyWait), std::future_status::ready);
  ASSERT_EQ(outcome.get(), SdkStartState::success);
  // The answer begins a session in wireframes, which records the screen.
  ASSERT_TRUE(eventually(
      [&live] { return live->gate().sessionMode() == VernaloScreenRecordingMode::wireframe; },
      kJourneyWait));
  Vernalo::shared().requestScreenRecordingCapture();
  ASSERT_TRUE(eventually(
      [&live] {
        return live->telemetry().counter(VernaloScreenRecordingTelemetry::Metric::framesCaptured,
                                         {{"mode", "wireframe"}}) > 0;
      },
      kJourneyWait));
  // Upload opens once the screenshots are deleted (behind their pending writes).
  ASSERT_TRUE(eventually([&live] { return live->gate().uploadAllowed(); }, kJourneyWait));
  ASSERT_TRUE(stopAndWait());

  const auto events = receivedRecordingEvents(collector);
  EXPECT_FALSE(events.empty());
  for (const auto& event : events) EXPECT_EQ(event.mode, "wireframe");
  for (const auto& request : collector.requests()) {
    EXPECT_EQ(request.body.find(VernaloFrameEncoder::kDataUriPrefix), std::string::npos)
        << "a screenshot sent to " << request.path;
  }
}

}  // namespace
}  // namespace vernalo::testing
