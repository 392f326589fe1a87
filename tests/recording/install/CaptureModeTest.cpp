// The capture mode of an install's recording sessions: the first session records in the mode of
// the settings the install was built on, and a session that starts after an answer asking for the
// other mode records in that mode (its capture passes, its records).

#include <gtest/gtest.h>

#include "IntegrationRig.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/ViewController.hpp"
#include "platform/ui/Window.hpp"

namespace vernalo::testing {
namespace {

using Mode = VernaloScreenRecordingMode;
using Telemetry = VernaloScreenRecordingTelemetry;

class CaptureModeTest : public IntegrationRig {
 public:
  void SetUp() override {
    onMain([this] {
      window_ = platform::Window::make(platform::Rect{0, 0, 390, 844});
      window_->setRootViewController(platform::ViewController::make());
      window_->makeKeyAndVisible();
    });
  }
  void TearDown() override {
    IntegrationRig::TearDown();
    onMain([this] { window_.reset(); });
  }

  static VernaloScreenRecordingSettings asking(Mode mode) {
    VernaloScreenRecordingSettings settings;
    settings.mode = mode;
    return settings;
  }
  // The cached settings the next install is built on.
  void cache(Mode mode) {
    SdkSettings settings;
    settings.screenRecording = asking(mode).toJson();
    std::lock_guard guard(mutex);
    cached = settings;
  }
  void install() {
    onMain([this] { integration->install(); });
  }
  // The host goes to the background and comes back, as the application's notifications say.
  void backgroundAndBack() {
    onMain([this] {
      center.post(platform::Application::kDidEnterBackgroundNotification);
      center.post(platform::Application::kDidBecomeActiveNotification);
    });
    settleMain();
  }
  // Runs one capture pass through the live install's scheduler and lets its processing finish.
  void pass() {
    onMain([this] { integration->live()->scheduler().signal(VernaloTriggerSource::newScreen); });
    settleMain();
    processing.queue()->sync([] {});
    settleMain();
  }
  // The passes the live install's scheduler ran in `mode`.
  std::int64_t passes(Mode mode) const {
    const auto values = integration->live()->telemetry().histogram(
        Telemetry::Metric::passDurationMs,
        {{"mode", label(mode)}, {"stage", rawValue(Telemetry::PassStage::acquire)}});
    return values ? values->count : 0;
  }
  // The frames the live install's processors made in `mode`.
  std::int64_t frames(Mode mode) const {
    return integration->live()->telemetry().counter(Telemetry::Metric::framesCaptured,
                                                    {{"mode", label(mode)}});
  }

 private:
  std::shared_ptr<platform::Window> window_;
};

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

TEST_F(CaptureModeTest, ASessionStartedAfterAnAnswerAskingForTheOtherModeRecordsInIt) {
  for (const Mode asked : {Mode::wireframe, Mode::screenshot}) {
    SCOPED_TRACE(label(asked));
    const auto before = asked == Mode::wireframe ? Mode::screenshot : Mode::wireframe;
    cache(before);
    makeIntegration();
    install();
    const auto live = integration->live();
    ASSERT_TRUE(live);
    integration->noteConfigResponseArrived(asking(asked), 0);
    EXPECT_EQ(live->latestConfig().mode, asked);
    // The open session keeps its mode until it ends.
    pass();
    EXPECT_EQ(live->captureMode(), before);
    EXPECT_GT(passes(before), 0);
    EXPECT_EQ(passes(asked), 0);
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

}  // namespace
}  // namespace vernalo::testing
