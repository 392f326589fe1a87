#pragma once
// A wireframe processor wired to what an install gives it (processing queue, envelope builder,
// telemetry, signposts, dominance detector, differ), recording every envelope, verdict and
// completion, on a manual clock. Tests call `drain()` before reading what arrived. And the same
// with the walk and backend before it (WireframeCaptureHarness), for passes over whole windows.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/Json.hpp"
#include "platform/ui/Window.hpp"
#include "recording/capture/VernaloEnvelopeBuilder.hpp"
#include "recording/capture/VernaloScreenRecordingProcessingQueue.hpp"
#include "recording/capture/VernaloSwiftUIDominanceDetector.hpp"
#include "recording/capture/VernaloWireframeBackend.hpp"
#include "recording/capture/VernaloWireframeDiffer.hpp"
#include "recording/capture/VernaloWireframeProcessor.hpp"
#include "recording/capture/VernaloWireframeWalker.hpp"
#include "recording/control/VernaloScreenRecordingSignposts.hpp"
#include "recording/control/VernaloScreenRecordingTelemetry.hpp"
#include "recording/control/VernaloUUIDv7.hpp"
#include "recording/control/VernaloWindowRegistry.hpp"
#include "recording/privacy/VernaloPrivacyPolicy.hpp"
#include "support/common/ManualClockFixture.hpp"

namespace vernalo::testing {

// Signposts that write nothing, so the suite's output stays readable.
struct SilentSignposts final : VernaloScreenRecordingSignposting {
  VernaloSignpostInterval begin(VernaloScreenRecordingTelemetry::PassStage stage) const override {
    return {stage, {}};
  }
  void end(const VernaloSignpostInterval& /*interval*/) const override {}
};

class WireframeProcessorHarness : public ::testing::Test {
 protected:
  using Metric = VernaloScreenRecordingTelemetry::Metric;

  void drain() { vernalo::testing::drain(*queue.queue()); }

  // Every event of every envelope emitted so far, in order.
  std::vector<VernaloScreenRecordingEvent> events() const {
    std::vector<VernaloScreenRecordingEvent> out;
    for (const auto& envelope : emitted)
      out.insert(out.end(), envelope.events.begin(), envelope.events.end());
    return out;
  }
  std::vector<std::int64_t> types(const VernaloScreenRecordingEnvelope& envelope) const {
    std::vector<std::int64_t> out;
    for (const auto& event : envelope.events) out.push_back(event.type);
    return out;
  }
  std::int64_t forced(const char* reason) const {
    return telemetry.counter(Metric::keyframeForced, {{"reason", reason}});
  }

  ScopedManualClock clock;
  VernaloScreenRecordingTelemetry telemetry;
  VernaloUUIDv7 uuids;
  VernaloEnvelopeBuilder builder{telemetry, uuids,
                                 [] { return VernaloScreenRecordingMode::wireframe; }};
  int releases = 0;  // freed-memory releases, on the processing queue; read after drain()
  VernaloScreenRecordingProcessingQueue queue{[this] { ++releases; }};
  SilentSignposts signposts;
  int mismatches = 0;  // processing queue; read after drain()
  VernaloSwiftUIDominanceDetector dominance{0.6, 3, [this] { ++mismatches; }};
  VernaloWireframeDiffer differ;
  VernaloEffectivePII pii;  // changed only between drains
  std::vector<VernaloScreenRecordingEnvelope> emitted;
  std::vector<VernaloFrameChangeVerdict> verdicts;
  int completions = 0;
  VernaloWireframeProcessor processor{
      {queue, builder, telemetry, signposts, dominance, differ},
      80,
      {[this] { return pii; },
       [this](VernaloScreenRecordingEnvelope envelope) { emitted.push_back(std::move(envelope)); },
       [this] { ++completions; },
       [this](VernaloFrameChangeVerdict verdict) { verdicts.push_back(verdict); }}};
};

// The processor behind the walk and backend of an install in wireframe mode, over a policy of the
// test's `privacy` (text and images allowed unless the test says otherwise).
class WireframeCaptureHarness : public WireframeProcessorHarness {
 protected:
  using ForcedReason = VernaloScreenRecordingTelemetry::ForcedReason;

  // One pass over the key window, laid out first; the envelopes it emitted.
  std::vector<VernaloScreenRecordingEnvelope> pass(const std::shared_ptr<platform::Window>& window,
                                                   std::optional<ForcedReason> forced = {}) {
    window->layoutIfNeeded();
    now += 100;
    auto capture = backend.acquire(window, {now, "Screen", forced, "session-1", std::nullopt});
    EXPECT_TRUE(capture);
    const std::size_t before = emitted.size();
    if (capture) processor.process(std::move(*capture));
    drain();
    return {emitted.begin() + static_cast<std::ptrdiff_t>(before), emitted.end()};
  }

  VernaloEffectivePrivacy privacy{VernaloScreenRecordingTextPrivacy::allow,
                                  VernaloScreenRecordingImagePrivacy::allow,
                                  {},
                                  {},
                                  {},
                                  {},
                                  {}};
  VernaloPrivacyPolicy policy{[this] { return privacy; }, telemetry};
  VernaloWireframeWalker walker{policy, VernaloNodeRecorderRegistry::standard(), telemetry};
  VernaloWindowRegistry windows;
  VernaloWireframeBackend backend{walker, telemetry, windows};
  std::int64_t now = 1'700'000'000'000;
};

}  // namespace vernalo::testing
