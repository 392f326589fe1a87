/*
 * Gives a test the whole path of a screenshot: the backend turns a window into a raw capture,
 * `run` passes it to the processor, and the processor's callbacks store what comes out. The
 * privacy levels and the PII settings are plain fields read through lambdas, so a test sets them
 * before a capture and needs no rebuilt objects. The application and the main screen are shared by
 * the process, so each test resets them.
 */
#pragma once
// One screenshot-mode install's capture objects, wired as the composition root wires them, for
// the screenshot suites: privacy policy, mask walk, renderer, backend, processing queue, encoder,
// envelope builder and processor, on a manual clock. What the processor emits and reports is
// collected; `run` hands a capture over and waits until the processing queue has handled it.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Application.hpp"
#include "platform/ui/Screen.hpp"
#include "recording/capture/VernaloEnvelopeBuilder.hpp"
#include "recording/capture/VernaloFrameEncoder.hpp"
#include "recording/capture/VernaloGraphicsRenderer.hpp"
#include "recording/capture/VernaloScreenRecordingProcessingQueue.hpp"
#include "recording/capture/VernaloScreenshotBackend.hpp"
#include "recording/capture/VernaloScreenshotProcessor.hpp"
#include "recording/control/VernaloScreenRecordingSignposts.hpp"
#include "recording/control/VernaloUUIDv7.hpp"
#include "recording/control/VernaloWindowRegistry.hpp"
#include "recording/privacy/VernaloMaskRectResolver.hpp"
#include "recording/privacy/VernaloPrivacyPolicy.hpp"
#include "support/common/ManualClockFixture.hpp"
#include "support/recording/EnvelopeFrame.hpp"

namespace vernalo::testing {

class ScreenshotRig : public ::testing::Test {
 protected:
  using Telemetry = VernaloScreenRecordingTelemetry;

  ScreenshotRig() {
    // Set after `policy` is constructed, which works because its lambda reads `effective` when
    // called.
    effective.text = VernaloScreenRecordingTextPrivacy::allow;
    effective.images = VernaloScreenRecordingImagePrivacy::allow;
  }
  void SetUp() override { platform::Application::shared().reset(); }
  void TearDown() override {
    // Drained first, since the processor's callbacks write into members of this rig that are about
    // to be destroyed.
    if (processor) drain(*processing.queue());
    platform::Application::shared().reset();
    // Tests change the scale of the shared screen, to 2 or 3 for instance; left so, it would carry
    // over into the next test.
    platform::Screen::main().setScale(1);
  }

  // The processor over the rig's neighbours (made on first use; `stages` replace production).
  VernaloScreenshotProcessor& processorWith(
      std::int64_t maxLongEdgePx = 1280,
      std::optional<VernaloScreenshotFrameStages> stages = std::nullopt) {
    // Each call replaces the processor, and later runs use the new one until the next call.
    processor = VernaloScreenshotProcessor::create(
        {processing, encoder, builder, telemetry, signposts}, maxLongEdgePx,
        {[this] { return pii; },
         [this](VernaloScreenRecordingEnvelope envelope) {
           // The lock lets callbacks append while another thread holds the results.
           const std::lock_guard lock(mutex);
           emitted.push_back(std::move(envelope));
         },
         [this] {
           const std::lock_guard lock(mutex);
           ++completed;
         },
         [this](VernaloFrameChangeVerdict verdict) {
           const std::lock_guard lock(mutex);
           verdicts.push_back(verdict);
         }},
        std::move(stages));
    return *processor;
  }

  void run(VernaloRawCapture capture) {
    // A processor made earlier with other limits or stages is kept; only a missing one gets the
    // defaults.
    if (!processor) processorWith();
    processor->process(std::move(capture));
    // After this returns, the test can read this capture's results.
    drain(*processing.queue());
  }

  // The count is a running total, so to judge one pass, compare the values before and after it.
  std::int64_t dropped(const char* reason) const {
    return telemetry.counter(Telemetry::Metric::framesDropped,
                             {{"mode", "screenshot"}, {"reason", reason}});
  }

  // Declaration order matters from here on: later members are initialised from earlier ones, as
  // `resolver` is from `policy`.
  ScopedManualClock clock;
  Telemetry telemetry;
  VernaloUUIDv7 ids;
  VernaloEnvelopeBuilder builder{telemetry, ids,
                                 [] { return VernaloScreenRecordingMode::screenshot; }};
  VernaloEffectivePrivacy effective;
  VernaloEffectivePII pii;
  VernaloPrivacyPolicy policy{[this] { return effective; }, telemetry};
  VernaloMaskRectResolver resolver{policy};
  VernaloOSSignposter signposts;
  VernaloWindowRegistry windows;
  VernaloGraphicsRenderer renderer{telemetry, VernaloScreenRecordingMode::screenshot, 2000};
  int followUpsRequested = 0;
  VernaloScreenshotBackend backend{resolver,  renderer, telemetry,
                                   signposts, windows,  [this] { ++followUpsRequested; }};
  VernaloScreenRecordingProcessingQueue processing;
  VernaloFrameEncoder encoder{30, telemetry};
  std::shared_ptr<VernaloScreenshotProcessor> processor;

  std::mutex mutex;
  // Results pile up over runs; a test that wants one capture's envelope clears this first.
  std::vector<VernaloScreenRecordingEnvelope> emitted;
  std::vector<VernaloFrameChangeVerdict> verdicts;
  int completed = 0;
};

}  // namespace vernalo::testing
