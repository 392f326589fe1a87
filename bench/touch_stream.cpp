// The main thread's share of the touch stream: one gesture on the sign-in screen (a finger down on
// the heading, eight moves, a lift: ten deliveries through Application::sendTouches) with the
// recorder's recognizer on the window, beside the same gesture on a second, identical window that
// carries no recognizer of the recorder. The recorder's clock moves 60 ms per reading, so every
// move survives thinning and is probed for masking: per delivery the hot side adds a pointer-id
// lookup, the keep rule, one mask probe, one window-key lookup and one hand-off to the touch queue
// (whose batching and envelopes run on their own thread and are not timed here). A second run
// answers the mask question without the probe, to tell the probe's share from the recorder's;
// "handoff_us" is the bare dispatch of one empty block onto the idle touch queue, per delivery.
// "hot_us" and "reference_us" are per gesture; "delivery_extra_us" = (hot - reference) / 10. Both
// sides are timed in turn within each iteration, as bench/Interleaved.hpp does.
// Runs on the process's initial thread, which is the main thread while no main loop runs.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "Interleaved.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/ui/Application.hpp"
#include "recording/capture/VernaloEnvelopeBuilder.hpp"
#include "recording/capture/VernaloScreenRecordingTouchQueue.hpp"
#include "recording/capture/VernaloTouchStreamRecorder.hpp"
#include "recording/privacy/VernaloPrivacyPolicy.hpp"
#include "recording/privacy/VernaloTouchMaskProbe.hpp"
#include "support/common/FixtureScreens.hpp"

namespace {

using namespace vernalo;
using namespace vernalo::platform;

constexpr int kMoves = 8;
constexpr int kDeliveries = kMoves + 2;

void gesture(const std::shared_ptr<Window>& window, Point start) {
  auto& application = Application::shared();
  application.sendTouches(window, TouchPhase::began, {start});
  for (int i = 1; i <= kMoves; ++i) {
    application.sendTouches(window, TouchPhase::moved, {{start.x + i, start.y}});
  }
  application.sendTouches(window, TouchPhase::ended, {{start.x + kMoves, start.y}});
}

void BM_TouchDeliveriesWithRecorderVsWithout(benchmark::State& state) {
  auto recorded = testing::makeLoginScreen();
  auto plain = testing::makeLoginScreen();
  const Point start = testing::centreInWindow(*recorded.heading);

  auto telemetry = std::make_shared<VernaloScreenRecordingTelemetry>();
  VernaloUUIDv7 ids;
  auto builder = std::make_shared<VernaloEnvelopeBuilder>(
      *telemetry, ids, [] { return VernaloScreenRecordingMode::screenshot; });
  VernaloWindowRegistry registry;
  VernaloScreenRecordingTouchQueue touchQueue;
  VernaloEffectivePrivacy effective;
  VernaloPrivacyPolicy policy([&effective] { return effective; }, *telemetry);
  VernaloTouchMaskProbe probe(policy);
  std::atomic<std::int64_t> clockMs{1'700'000'000'000};
  std::atomic<std::int64_t> envelopes{0};
  std::int64_t probes = 0;

  VernaloTouchStreamRecorder::Callbacks callbacks;
  callbacks.screenRecordingSessionId = [] { return std::optional<std::string>("rec-bench"); };
  callbacks.emit = [&envelopes](VernaloScreenRecordingEnvelope) { ++envelopes; };
  const bool probing = state.range(0) != 0;
  callbacks.isTouchMasked = [&](const Window& window, Point point) {
    ++probes;
    return probing && probe.suppressesInWindow(window, point);
  };
  callbacks.now = [&clockMs] { return clockMs += 60; };  // main thread and touch queue
  auto recorder =
      VernaloTouchStreamRecorder::make(builder, telemetry, registry, touchQueue,
                                       NotificationCenter::defaultCenter(), std::move(callbacks));
  recorder->install();
  // The reference window keeps only the app's own recognizers.
  for (const auto& ours : recorder->windowObserver()->ours(*plain.window)) {
    removeGestureRecognizer(*plain.window, *ours);
  }

  // As bench::interleaved, with the touch queue drained between the two sides (untimed): a host's
  // touches come at most every few milliseconds, so the queue's work never piles up behind them.
  using Clock = std::chrono::steady_clock;
  Clock::duration hotTime{};
  Clock::duration referenceTime{};
  Clock::duration handoffTime{};
  for (auto _ : state) {
    const auto hotStart = Clock::now();
    gesture(recorded.window, start);
    hotTime += Clock::now() - hotStart;
    touchQueue.queue()->sync([] {});
    const auto referenceStart = Clock::now();
    gesture(plain.window, start);
    referenceTime += Clock::now() - referenceStart;
    // The bare hand-off: one empty block per delivery onto the idle touch queue.
    const auto handoffStart = Clock::now();
    for (int i = 0; i < kDeliveries; ++i) touchQueue.queue()->async([] {});
    handoffTime += Clock::now() - handoffStart;
    touchQueue.queue()->sync([] {});
  }
  const double calls = static_cast<double>(state.iterations());
  vernalo::bench::report(state, 1, hotTime, referenceTime);
  state.counters["delivery_extra_us"] =
      (state.counters["hot_us"] - state.counters["reference_us"]) / kDeliveries;
  state.counters["handoff_us"] =
      std::chrono::duration<double, std::micro>(handoffTime).count() / calls / kDeliveries;
  state.counters["probes_per_delivery"] =
      static_cast<double>(probes) / (static_cast<double>(state.iterations()) * kDeliveries);

  recorder->uninstall();
  touchQueue.queue()->sync([] {});
  recorder.reset();
  Application::shared().reset();
}
// Argument 1: the real mask probe; 0: a probe that answers "not masked" at once, which leaves the
// recorder's own bookkeeping.
BENCHMARK(BM_TouchDeliveriesWithRecorderVsWithout)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
