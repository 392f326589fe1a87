// The frame of a screenshot pass after rendering: the phone window (about 200 views, 390 × 844
// points) drawn once at scale 1 and at scale 3 (1170 × 2532 pixels), then hashed (the 32 × 32 grey
// rendering and its average hash) and turned into a JPEG data URI at quality 30 (JPEG, Base64,
// the URI, the size on the telemetry), beside the bare reference of libjpeg-turbo encoding the
// same bitmap alone. "ratio" = (hash + data URI) / bare JPEG. Rendering is measured by ui_render.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "BareJpeg.hpp"
#include "Interleaved.hpp"
#include "PhoneScreen.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Window.hpp"
#include "platform/ui/graphics/BitmapContext.hpp"
#include "platform/ui/graphics/GraphicsContext.hpp"
#include "recording/capture/VernaloFrameEncoder.hpp"
#include "recording/capture/VernaloFrameHasher.hpp"
#include "recording/control/VernaloScreenRecordingTelemetry.hpp"

namespace {

using namespace vernalo::platform;
using vernalo::VernaloFrameEncoder;
using vernalo::VernaloFrameHasher;
using vernalo::VernaloScreenRecordingTelemetry;
using vernalo::bench::countViews;
using vernalo::bench::phoneScreen;

constexpr int kQuality = 30;

// The phone window drawn once into a bitmap of `scale` pixels per point.
struct RenderedFrame {
  std::shared_ptr<Window> window;
  std::unique_ptr<BitmapContext> bitmap;

  explicit RenderedFrame(double scale) : window(phoneScreen()) {
    const Rect bounds = window->bounds();
    bitmap = std::move(*BitmapContext::create(static_cast<int>(bounds.width() * scale),
                                              static_cast<int>(bounds.height() * scale), 1));
    GraphicsContext::Pushed pushed(bitmap->context());
    bitmap->context().scale(scale, scale);
    window->drawHierarchy(bounds, false);
  }
  ~RenderedFrame() { Application::shared().reset(); }
};

void BM_FrameHashedAndEncodedVsJpegAlone(benchmark::State& state) {
  const RenderedFrame frame(static_cast<double>(state.range(0)));
  const PixelView pixels = frame.bitmap->pixels();
  VernaloScreenRecordingTelemetry telemetry;
  const VernaloFrameEncoder encoder(kQuality, telemetry);
  vernalo::bench::BareJpeg bare(pixels, kQuality);
  std::size_t uriBytes = 0;
  unsigned long jpegBytes = 0;
  vernalo::bench::interleaved(
      state, 1,
      [&] {
        const auto hash = VernaloFrameHasher::hash(pixels);
        benchmark::DoNotOptimize(hash);
        const auto uri = encoder.encodeDataUri(pixels);
        uriBytes = uri ? uri->size() : 0;
        benchmark::DoNotOptimize(uriBytes);
      },
      [&] {
        jpegBytes = bare();
        benchmark::DoNotOptimize(jpegBytes);
      });
  state.counters["views"] = countViews(*frame.window);
  state.counters["pixels"] = static_cast<double>(pixels.width) * pixels.height;
  state.counters["jpeg_bytes"] = static_cast<double>(jpegBytes);
  state.counters["uri_bytes"] = static_cast<double>(uriBytes);
}
BENCHMARK(BM_FrameHashedAndEncodedVsJpegAlone)
    ->Arg(1)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// The hash alone, beside the same bare JPEG: its share of the frame's cost.
void BM_FrameHashVsJpegAlone(benchmark::State& state) {
  const RenderedFrame frame(static_cast<double>(state.range(0)));
  const PixelView pixels = frame.bitmap->pixels();
  vernalo::bench::BareJpeg bare(pixels, kQuality);
  vernalo::bench::interleaved(
      state, 1,
      [&] {
        const auto hash = VernaloFrameHasher::hash(pixels);
        benchmark::DoNotOptimize(hash);
      },
      [&] {
        const auto size = bare();
        benchmark::DoNotOptimize(size);
      });
}
BENCHMARK(BM_FrameHashVsJpegAlone)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
