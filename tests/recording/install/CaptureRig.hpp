#pragma once
// An integration over a test sandbox with a key window to record: installs on cached settings, runs
// capture passes through the live install's scheduler, sends the host to the background and back,
// and counts the record files of given recordings and the passes and frames of each mode.

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>

#include "IntegrationRig.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/ViewController.hpp"
#include "platform/ui/Window.hpp"

namespace vernalo::testing {

class CaptureRig : public IntegrationRig {
 public:
  using Mode = VernaloScreenRecordingMode;
  using Telemetry = VernaloScreenRecordingTelemetry;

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
  // A new integration installed with nothing cached: it records on the defaults.
  void installFresh() {
    {
      std::lock_guard guard(mutex);
      cached.reset();
    }
    makeIntegration();
    install();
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

}  // namespace vernalo::testing
