// The capture mode of an install's recording sessions: the first session records in the mode of
// the settings the install was built on, and a session that starts after an answer asking for the
// other mode records in that mode (its capture passes, its records).

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>

#include "IntegrationRig.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/ViewController.hpp"
#include "platform/ui/Window.hpp"
#include "support/common/Eventually.hpp"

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
  // The record files of the recordings `ids` anywhere under the record folder.
  std::size_t recordsOf(std::initializer_list<std::string> ids) const {
    std::size_t count = 0;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root() / "screenrecording", error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      const auto name = it->path().filename().string();
      for (const auto& id : ids) count += it->is_regular_file() && name.starts_with(id + "_");
    }
    return count;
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
    {
      std::lock_guard guard(mutex);
      cached.reset();
    }
    makeIntegration();
    install();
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
    if (c.kept) {
      settle(3);
      EXPECT_GE(recordsOf({*first, *second}), before);
      EXPECT_EQ(dropped(), 0);
    } else {
      EXPECT_TRUE(eventually([&] {
        settle();
        return recordsOf({*first, *second}) == 0U && dropped() > 0;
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
