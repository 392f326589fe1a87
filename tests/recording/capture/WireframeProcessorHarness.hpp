#pragma once
// A wireframe processor wired to what an install gives it (processing queue, envelope builder,
// telemetry, signposts, dominance detector, differ), recording every envelope, verdict and
// completion, on a manual clock. Tests call `drain()` before reading what arrived.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "json/Json.hpp"
#include "recording/capture/VernaloEnvelopeBuilder.hpp"
#include "recording/capture/VernaloScreenRecordingProcessingQueue.hpp"
#include "recording/capture/VernaloSwiftUIDominanceDetector.hpp"
#include "recording/capture/VernaloWireframeDiffer.hpp"
#include "recording/capture/VernaloWireframeProcessor.hpp"
#include "recording/control/VernaloScreenRecordingSignposts.hpp"
#include "recording/control/VernaloScreenRecordingTelemetry.hpp"
#include "recording/control/VernaloUUIDv7.hpp"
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

}  // namespace vernalo::testing
