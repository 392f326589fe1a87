#pragma once
// A touch stream recorder wired as the install wires it (envelope builder, telemetry, window
// registry, touch queue, the touch mask probe over a privacy policy) with callbacks that record
// what it emits and signals, on a dedicated main thread with the manual clock.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "recording/capture/VernaloEnvelopeBuilder.hpp"
#include "recording/capture/VernaloEpochMillis.hpp"
#include "recording/capture/VernaloScreenRecordingTouchQueue.hpp"
#include "recording/capture/VernaloTouchStreamRecorder.hpp"
#include "recording/privacy/VernaloPrivacyPolicy.hpp"
#include "recording/privacy/VernaloTouchMaskProbe.hpp"
#include "support/common/FixtureScreens.hpp"
#include "support/common/TouchTestSupport.hpp"

namespace vernalo::testing {

class TouchStreamTest : public platform::testing::MainThreadTouchTest {
 protected:
  void SetUp() override {
    MainThreadTouchTest::SetUp();
    // Non-owning handles: the fixture owns the builder and the telemetry and outlives the recorder.
    recorder = VernaloTouchStreamRecorder::make(
        borrowed(builder), borrowed(telemetry), registry, touchQueue,
        platform::NotificationCenter::defaultCenter(), callbacks());
  }
  void TearDown() override {
    onMain([this] { recorder->uninstall(); });
    settle();
    recorder.reset();
    MainThreadTouchTest::TearDown();
  }

  VernaloTouchStreamRecorder::Callbacks callbacks() {
    VernaloTouchStreamRecorder::Callbacks c;
    c.screenRecordingSessionId = [this] { return sessionId; };
    c.frustrationSettings = [this] {
      std::lock_guard lock(mutex);
      return settings;
    };
    c.emit = [this](VernaloScreenRecordingEnvelope envelope) {
      std::lock_guard lock(mutex);
      emitted.push_back(std::move(envelope));
    };
    c.onActivity = [this] { ++activity; };
    c.onGestureEnded = [this] { ++gesturesEnded; };
    c.isTouchMasked = [this](const platform::Window& window, platform::Point point) {
      ++maskProbes;
      return probe.suppressesInWindow(window, point);
    };
    return c;
  }

  // Lets the main queue and the touch queue finish what is queued.
  void settle() {
    onMain([] {});
    drain(*touchQueue.queue());
  }
  // advance() and then the touch queue's work.
  void pass(platform::Clock::Duration d) {
    advance(d);
    settle();
  }
  std::vector<VernaloScreenRecordingEnvelope> take() {
    settle();
    std::lock_guard lock(mutex);
    return std::exchange(emitted, {});
  }
  std::int64_t nowMs() const { return epochMillisNow(); }
  // A handle on `object` that owns nothing.
  template <class T>
  static std::shared_ptr<T> borrowed(T& object) {
    return {std::shared_ptr<void>(), &object};
  }

  VernaloScreenRecordingTelemetry telemetry;
  VernaloUUIDv7 ids;
  VernaloEnvelopeBuilder builder{telemetry, ids,
                                 [] { return VernaloScreenRecordingMode::screenshot; }};
  VernaloWindowRegistry registry;
  VernaloScreenRecordingTouchQueue touchQueue;
  VernaloEffectivePrivacy effective;
  VernaloPrivacyPolicy policy{[this] { return effective; }, telemetry};
  VernaloTouchMaskProbe probe{policy};

  std::mutex mutex;
  VernaloFrustrationSettings settings;
  std::vector<VernaloScreenRecordingEnvelope> emitted;
  std::optional<std::string> sessionId = "rec-1";
  int activity = 0;
  int gesturesEnded = 0;
  int maskProbes = 0;
  std::shared_ptr<VernaloTouchStreamRecorder> recorder;
};

// The data of every event of `envelopes` with the given incremental source, in order.
inline std::vector<json::Json> eventsOfSource(
    const std::vector<VernaloScreenRecordingEnvelope>& envelopes, int source) {
  std::vector<json::Json> found;
  for (const auto& envelope : envelopes) {
    for (const auto& event : envelope.events) {
      if (event.type == 3 && event.data.value("source", -1) == source) found.push_back(event.data);
    }
  }
  return found;
}

}  // namespace vernalo::testing
