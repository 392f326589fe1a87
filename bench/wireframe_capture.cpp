// Wireframe capture cost per frame: the walk of a window, the serialization of its tree and the
// diff against the previous tree, beside copying the same node tree (the least any pass that keeps
// a baseline must do). Two windows: the phone window shared by the UI benchmarks (about 200 views)
// and a list of 1,000 views in which one label's text changes every frame. Goal: at most 1 ms per
// frame for 1,000 views. Walk, serialization and diff together bound a frame from above; between
// keyframes the processor walks and diffs only, and serializes the whole tree for full snapshots.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "Interleaved.hpp"
#include "PhoneScreen.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/controls/Label.hpp"
#include "recording/capture/VernaloWireframeDiffer.hpp"
#include "recording/capture/VernaloWireframeSerializer.hpp"
#include "recording/capture/VernaloWireframeWalker.hpp"
#include "recording/privacy/VernaloPrivacyPolicy.hpp"

namespace {

using namespace vernalo;
using platform::Color;
using platform::Rect;

struct Capture {
  VernaloScreenRecordingTelemetry telemetry;
  VernaloEffectivePrivacy privacy{VernaloScreenRecordingTextPrivacy::maskInputs,
                                  VernaloScreenRecordingImagePrivacy::maskAll,
                                  {},
                                  {},
                                  {},
                                  {},
                                  {}};
  VernaloPrivacyPolicy policy{[this] { return privacy; }, telemetry};
  VernaloWireframeWalker walker{policy, VernaloNodeRecorderRegistry::standard(), telemetry};
  VernaloWireframeSerializer serializer;
  VernaloWireframeDiffer differ;
  VernaloNodeAttributes previous;

  // One frame: walk, serialize, diff; the tree becomes the next frame's baseline.
  void frame(platform::Window& window) {
    auto [root, stats] = walker.capture(window);
    benchmark::DoNotOptimize(serializer.json(root));
    benchmark::DoNotOptimize(differ.diff(previous, root));
    previous = std::move(root);
  }

  // One frame as the processor makes it between keyframes: walk and diff; the tree is serialized
  // whole only for a full snapshot, which a changed root calls for.
  void incrementalFrame(platform::Window& window) {
    auto [root, stats] = walker.capture(window);
    const VernaloWireframeDiffOutcome outcome = differ.diff(previous, root);
    if (outcome.kind == VernaloWireframeDiffOutcome::Kind::rootReplaced)
      benchmark::DoNotOptimize(serializer.json(root));
    benchmark::DoNotOptimize(outcome);
    previous = std::move(root);
  }
};

// 100 rows of a container, a coloured badge and 8 labels: 1,000 views under the window.
std::shared_ptr<platform::Window> thousandViews(std::shared_ptr<platform::Label>& changing) {
  platform::Application::shared().reset();
  auto window = platform::Window::make(Rect{{0, 0}, {390, 844}});
  window->makeKeyAndVisible();
  for (int row = 0; row < 100; ++row) {
    auto cell = platform::View::make({{0, row * 8.0}, {390, 8}});
    window->addSubview(cell);
    auto badge = platform::View::make({{2, 1}, {6, 6}});
    badge->setBackgroundColor(std::make_shared<const Color>(Color::systemBlue()));
    cell->addSubview(badge);
    for (int i = 0; i < 8; ++i) {
      auto label = platform::Label::make({{10 + i * 47.0, 0}, {45, 8}},
                                         "Cell " + std::to_string(row) + "." + std::to_string(i));
      cell->addSubview(label);
      if (row == 50 && i == 4) changing = label;
    }
  }
  return window;
}

void BM_PhoneWindowWireframeVsTreeCopy(benchmark::State& state) {
  auto window = vernalo::bench::phoneScreen();
  Capture capture;
  capture.frame(*window);
  const VernaloNodeAttributes tree = capture.previous;
  vernalo::bench::interleaved(
      state, 20, [&] { capture.frame(*window); },
      [&] { benchmark::DoNotOptimize(VernaloNodeAttributes(tree)); });
  state.counters["views"] = vernalo::bench::countViews(*window);
}
BENCHMARK(BM_PhoneWindowWireframeVsTreeCopy)->Unit(benchmark::kMicrosecond);

// Frames of the 1,000-view window, each after its changing label's text flips, made by `step`.
void thousandViewsOneChangedLabel(benchmark::State& state,
                                  void (Capture::*step)(platform::Window&)) {
  std::shared_ptr<platform::Label> changing;
  auto window = thousandViews(changing);
  Capture capture;
  capture.frame(*window);
  const VernaloNodeAttributes tree = capture.previous;
  int frame = 0;
  vernalo::bench::interleaved(
      state, 20,
      [&] {
        changing->setText(++frame % 2 ? "Changed" : "Cell 50.4");
        (capture.*step)(*window);
      },
      [&] { benchmark::DoNotOptimize(VernaloNodeAttributes(tree)); });
  state.counters["views"] = vernalo::bench::countViews(*window);
}

void BM_ThousandViewsOneChangedLabelVsTreeCopy(benchmark::State& state) {
  thousandViewsOneChangedLabel(state, &Capture::frame);
}
BENCHMARK(BM_ThousandViewsOneChangedLabelVsTreeCopy)->Unit(benchmark::kMicrosecond);

// The same frames as the processor handles them between keyframes (no full serialization).
void BM_ThousandViewsIncrementalFrameVsTreeCopy(benchmark::State& state) {
  thousandViewsOneChangedLabel(state, &Capture::incrementalFrame);
}
BENCHMARK(BM_ThousandViewsIncrementalFrameVsTreeCopy)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// The three steps of a 1,000-view frame apart, each beside the same tree copy.
enum class Step { walk, serialize, diff };

void BM_ThousandViewsStepVsTreeCopy(benchmark::State& state) {
  const auto step = static_cast<Step>(state.range(0));
  std::shared_ptr<platform::Label> changing;
  auto window = thousandViews(changing);
  Capture capture;
  capture.frame(*window);
  const VernaloNodeAttributes before = capture.previous;
  changing->setText("Changed");
  const VernaloNodeAttributes after = capture.walker.capture(*window).root;
  vernalo::bench::interleaved(
      state, 20,
      [&] {
        switch (step) {
          case Step::walk:
            benchmark::DoNotOptimize(capture.walker.capture(*window));
            break;
          case Step::serialize:
            benchmark::DoNotOptimize(capture.serializer.json(after));
            break;
          case Step::diff:
            benchmark::DoNotOptimize(capture.differ.diff(before, after));
            break;
        }
      },
      [&] { benchmark::DoNotOptimize(VernaloNodeAttributes(before)); });
}
BENCHMARK(BM_ThousandViewsStepVsTreeCopy)
    ->ArgName("walk0_serialize1_diff2")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
