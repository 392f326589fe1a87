// A layout pass of the phone window (every view marked for layout, then layoutIfNeeded) with screen
// recording's redraw publisher installed and feeding the capture scheduler's layout trigger, beside
// the same pass without them. Each call runs kPasses passes; the hot side installs the publisher
// before them and uninstalls it after, so the reference runs with no recording hook at all.
// "ratio" = with recording / without; the goal is at most 1.1 (per layer layout: one main-thread
// check, one slot read, one callback). Both sides run on a started main loop, as in a host, through
// one main-queue sync per call (the main-thread check is a thread-id compare only once a loop
// runs).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "Interleaved.hpp"
#include "PhoneScreen.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/MainLoop.hpp"
#include "platform/runtime/MethodHooks.hpp"
#include "platform/ui/Application.hpp"
#include "recording/control/VernaloCaptureScheduler.hpp"
#include "recording/control/VernaloPublisherSlots.hpp"
#include "recording/control/VernaloRedrawPublisher.hpp"
#include "recording/control/VernaloScreenRecordingSignposts.hpp"
#include "recording/control/VernaloScreenRecordingSwizzler.hpp"
#include "recording/control/VernaloScreenRecordingTelemetry.hpp"
#include "recording/control/VernaloTimeBank.hpp"

namespace {

using namespace vernalo;
using namespace vernalo::platform;

constexpr int kPasses = 50;

void markForLayout(View& view) {
  view.setNeedsLayout();
  for (const auto& child : view.subviews()) markForLayout(*child);
}

void layoutPasses(Window& window) {
  for (int i = 0; i < kPasses; ++i) {
    markForLayout(window);
    window.layoutIfNeeded();
  }
}

void BM_LayoutWithRedrawPublisherVsWithout(benchmark::State& state) {
  MainLoop::startThread();
  auto& main = DispatchQueue::main();
  std::shared_ptr<Window> window;
  main.sync([&] { window = bench::phoneScreen(); });
  VernaloScreenRecordingSwizzler hooks(MethodHooks::shared());
  VernaloPublisherSlots slots;
  VernaloTimeBank bank(100, 100);
  VernaloScreenRecordingTelemetry telemetry;
  VernaloOSSignposter signposts;
  std::int64_t captures = 0;
  auto scheduler = VernaloCaptureScheduler::create(
      1000, bank, telemetry, VernaloScreenRecordingMode::wireframe, [] { return true; },
      [&](auto) {
        ++captures;
        return VernaloCaptureOutcome::skipped;
      },
      signposts);
  std::int64_t redraws = 0;
  VernaloRedrawPublisher publisher(hooks, slots, [&] {
    ++redraws;
    scheduler->signal(VernaloTriggerSource::layout);
  });
  bench::interleaved(
      state, 1,
      [&] {
        main.sync([&] {
          publisher.install();
          layoutPasses(*window);
          publisher.uninstall();
        });
      },
      [&] { main.sync([&] { layoutPasses(*window); }); });
  main.sync([&] {
    state.counters["views"] = bench::countViews(*window);
    scheduler->stop();
    window.reset();
    Application::shared().reset();
  });
  state.counters["redraws_per_pass"] =
      static_cast<double>(redraws) / (static_cast<double>(state.iterations()) * kPasses);
  state.counters["captures"] = static_cast<double>(captures);
}
BENCHMARK(BM_LayoutWithRedrawPublisherVsWithout)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace
