// One screenshot frame of the phone window (about 200 views, 390 × 844 points), in its two halves,
// each beside its bare reference in the same run:
//
// - BM_ScreenshotPassVsBareDraw: the main thread's share of a pass (the mask walk, the render at
//   the capped scale, the cover proof) beside drawing the same window into a bitmap of the same
//   size alone (drawHierarchy). Arg: the screen's scale (1, or 3 capped to a 1280-pixel long edge).
// - BM_ScreenshotProcessingVsJpegAlone: the processor's share (downscale to 1280 pixels, hash,
//   personal-data scan of a screen's texts through the verdict cache, mask painting and the JPEG
//   data URI at quality 30, the envelope) beside libjpeg-turbo encoding the shipped frame's bitmap
//   alone. The processing is timed on the processing queue, from the start of the frame's block to
//   its end: the hand-over to that thread and back (a wake-up each way, which a loaded machine
//   stretches) is not processing; "roundtrip_us" reports the frame timed from the caller's side,
//   hand-overs included. What the emitted record is turned into afterwards (serialised, stored) is
//   the store's work, not the frame's: the record is kept and measured untimed. Args: the scale the
//   frame was rendered at and the renderer's long-edge cap: (1, 1280) and (3, 1280) as production
//   renders (591 × 1280 at 3x, nothing left to downscale); (3, 0) an uncapped 1170 × 2532 render,
//   which the processor itself scales to 591 × 1280 (the path of a frame that reaches it larger
//   than its cap). Each frame is handed over as the renderer hands it, a bitmap no one else holds
//   in memory of a frame pool (copied untimed before each call), which the processor's release
//   clears and gives back to the pool. The dedup memory is reset before each frame, so every
//   frame is painted and encoded.
//
// "ratio" = hot / reference.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <vector>

#include "BareJpeg.hpp"
#include "Interleaved.hpp"
#include "PhoneScreen.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Screen.hpp"
#include "platform/ui/graphics/BitmapContext.hpp"
#include "platform/ui/graphics/PixelMemoryPool.hpp"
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

namespace {

using namespace vernalo;
using namespace vernalo::platform;
using vernalo::bench::phoneScreen;

constexpr int kQuality = 30;

// The capture objects of one install in screenshot mode.
struct Install {
  VernaloScreenRecordingTelemetry telemetry;
  VernaloPrivacyPolicy policy{[] {
                                VernaloEffectivePrivacy effective;
                                effective.text = VernaloScreenRecordingTextPrivacy::allow;
                                effective.images = VernaloScreenRecordingImagePrivacy::allow;
                                return effective;
                              },
                              telemetry};
  VernaloMaskRectResolver resolver{policy};
  VernaloOSSignposter signposts;
  VernaloWindowRegistry windows;
  VernaloGraphicsRenderer renderer;
  VernaloScreenshotBackend backend{resolver, renderer, telemetry, signposts, windows, [] {}};
  VernaloUUIDv7 ids;
  VernaloEnvelopeBuilder builder{telemetry, ids,
                                 [] { return VernaloScreenRecordingMode::screenshot; }};
  VernaloScreenRecordingProcessingQueue processing;
  VernaloFrameEncoder encoder{kQuality, telemetry};
  std::shared_ptr<VernaloScreenshotProcessor> processor;
  std::optional<VernaloScreenRecordingEnvelope> emitted;

  explicit Install(std::int64_t maxLongEdgePx)
      : renderer(telemetry, VernaloScreenRecordingMode::screenshot, maxLongEdgePx) {
    processor = VernaloScreenshotProcessor::create(
        {processing, encoder, builder, telemetry, signposts}, 1280,
        {[] { return VernaloEffectivePII{}; },
         [this](VernaloScreenRecordingEnvelope envelope) { emitted = std::move(envelope); }, [] {},
         [](VernaloFrameChangeVerdict) {}});
  }
  ~Install() { Application::shared().reset(); }
};

// Frames handed over as the renderer hands them: in memory of a frame pool, which takes each one
// back (and clears it) when the processor lets it go.
class FramePool {
 public:
  std::shared_ptr<const Image> copy(const Image& frame) {
    auto memory = pool_->take(frame.pixelWidth(), frame.pixelHeight(), frame.scale());
    auto bitmap = BitmapContext::adopting(*memory);
    const PixelView from = frame.pixels();
    std::uint8_t* to = (*bitmap)->data();
    for (int y = 0; y < from.height; ++y) {
      std::memcpy(to + static_cast<std::size_t>(y) * (*bitmap)->stride(),
                  from.data + static_cast<std::size_t>(y) * from.stride,
                  static_cast<std::size_t>(from.width) * 4);
    }
    return std::make_shared<const Image>((*bitmap)->sharedImage());
  }

 private:
  std::shared_ptr<PixelMemoryPool> pool_ = PixelMemoryPool::create();
};

void BM_ScreenshotPassVsBareDraw(benchmark::State& state) {
  Screen::main().setScale(static_cast<double>(state.range(0)));
  Install install(1280);
  const auto window = phoneScreen();
  const double scale = install.renderer.renderScale(*window);
  const Rect bounds = window->bounds();
  auto bitmap = std::move(*BitmapContext::create(static_cast<int>(bounds.width() * scale),
                                                 static_cast<int>(bounds.height() * scale), scale));
  std::size_t masks = 0;
  vernalo::bench::interleaved(
      state, 1,
      [&] {
        const auto capture = install.backend.acquire(window, VernaloCaptureContext{});
        masks = capture ? capture->screenshot()->maskRects.size() : 0;
        benchmark::DoNotOptimize(masks);
      },
      [&] {
        bitmap->clear();
        GraphicsContext::Pushed pushed(bitmap->context());
        const bool drawn = window->drawHierarchy(bounds, false);
        benchmark::DoNotOptimize(drawn);
      });
  state.counters["views"] = vernalo::bench::countViews(*window);
  state.counters["pixels"] = static_cast<double>(bitmap->pixelWidth()) * bitmap->pixelHeight();
  state.counters["masks"] = static_cast<double>(masks);
  Screen::main().setScale(1);
}
BENCHMARK(BM_ScreenshotPassVsBareDraw)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ScreenshotProcessingVsJpegAlone(benchmark::State& state) {
  Screen::main().setScale(static_cast<double>(state.range(0)));
  Install install(state.range(1) > 0 ? state.range(1) : 1 << 20);
  const auto window = phoneScreen();
  const auto capture = install.backend.acquire(window, VernaloCaptureContext{});
  if (!capture) {
    state.SkipWithError("no capture");
    return;
  }
  auto shot = std::get<VernaloRawCapture::Screenshot>(capture->payload);
  for (int i = 0; i < 12; ++i) {
    shot.textCandidates.push_back(
        {Rect{{16, 240.0 + 40 * i}, {300, 20}}, "Order " + std::to_string(1000 + i) + " shipped"});
  }
  shot.textCandidates.push_back({Rect{{16, 760}, {300, 20}}, "Receipt to ada@example.com"});
  // The bitmap the processor encodes: the frame at the capped size.
  const double factor = 1280.0 / std::max(shot.image->pixelWidth(), shot.image->pixelHeight());
  const auto shipped =
      factor < 1 ? VernaloScreenshotProcessor::downscale(*shot.image, factor) : shot.image;
  vernalo::bench::BareJpeg bare(shipped->pixels(), kQuality);
  VernaloRawCapture::Screenshot fresh;
  FramePool framePool;
  std::chrono::steady_clock::duration roundtrip{};
  std::int64_t frames = 0;
  vernalo::bench::interleavedPrepared(
      state, 1,
      [&] {
        fresh = shot;
        fresh.image = framePool.copy(*shot.image);
      },
      [&] {
        using Clock = std::chrono::steady_clock;
        const auto& queue = install.processing.queue();
        // Untimed: forgetting the last frame, so that this one is painted and encoded.
        install.processor->resetDedupOnForeground();
        // The queue's thread holds at the gate until the frame's block is queued behind it, so the
        // two stamps enclose that block alone, run back to back on the processing thread.
        std::binary_semaphore gate(0);
        Clock::time_point begun;
        Clock::time_point ended;
        const auto called = Clock::now();
        queue->async([&] {
          gate.acquire();
          begun = Clock::now();
        });
        install.processor->process(VernaloRawCapture{std::move(fresh)});
        queue->async([&] { ended = Clock::now(); });
        gate.release();
        queue->sync([] {});
        roundtrip += Clock::now() - called;
        ++frames;
        return Clock::duration(ended - begun);
      },
      [&] {
        const auto size = bare();
        benchmark::DoNotOptimize(size);
      });
  state.counters["pixels_in"] =
      static_cast<double>(shot.image->pixelWidth()) * shot.image->pixelHeight();
  state.counters["pixels_out"] =
      static_cast<double>(shipped->pixelWidth()) * shipped->pixelHeight();
  state.counters["masks"] = static_cast<double>(shot.maskRects.size());
  state.counters["event_bytes"] =
      install.emitted ? static_cast<double>(install.emitted->events.back().data.dump().size()) : 0;
  if (frames > 0) {
    const double roundtripUs =
        std::chrono::duration<double, std::micro>(roundtrip).count() / static_cast<double>(frames);
    state.counters["roundtrip_us"] = roundtripUs;
    state.counters["roundtrip_ratio"] = roundtripUs / state.counters["reference_us"];
  }
  // Mean milliseconds of each processing stage, from the install's own histograms.
  for (const char* stage : {"downscale", "pii_scan", "composite", "encode"}) {
    const auto values =
        install.telemetry.histogram(VernaloScreenRecordingTelemetry::Metric::passDurationMs,
                                    {{"mode", "screenshot"}, {"stage", stage}});
    if (values && values->count > 0)
      state.counters[std::string(stage) + "_ms"] = values->sum / values->count;
  }
  Screen::main().setScale(1);
}
BENCHMARK(BM_ScreenshotProcessingVsJpegAlone)
    ->ArgNames({"scale", "cap"})
    ->Args({1, 1280})
    ->Args({3, 1280})
    ->Args({3, 0})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace
