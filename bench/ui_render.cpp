// A screenshot frame of a phone window: a 390 × 844 point window of about 200 views (bars, rows of
// a list with icons and two lines of text, a grid of round tiles) drawn through drawHierarchy and
// JPEG-encoded at quality 30, at scale 1 and at scale 3, beside the bare reference of
// libjpeg-turbo encoding the same-size bitmap alone. "ratio" = (draw + encode) / encode.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <memory>
#include <string>

#include "Interleaved.hpp"
#include "PhoneScreen.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Window.hpp"
#include "platform/ui/graphics/BitmapContext.hpp"
#include "platform/ui/graphics/GraphicsContext.hpp"
#include "platform/ui/graphics/Image.hpp"
#include "platform/ui/graphics/ImageEncoding.hpp"

namespace {

using namespace vernalo::platform;
using vernalo::bench::countViews;
using vernalo::bench::phoneScreen;

constexpr int kQuality = 30;

void BM_WindowDrawnAndEncodedVsEncodeAlone(benchmark::State& state) {
  const double scale = static_cast<double>(state.range(0));
  auto window = phoneScreen();
  const Rect bounds = window->bounds();
  auto frame = std::move(*BitmapContext::create(static_cast<int>(bounds.width() * scale),
                                                static_cast<int>(bounds.height() * scale), scale));
  // The reference encodes a bitmap of the same size and the same content, drawn once.
  auto reference = std::move(*BitmapContext::create(frame->pixelWidth(), frame->pixelHeight(), 1));
  {
    GraphicsContext::Pushed pushed(reference->context());
    reference->context().scale(scale, scale);
    window->drawHierarchy(bounds, false);
  }
  const std::unique_ptr<void, int (*)(tjhandle)> compressor(tjInitCompress(), tjDestroy);
  const unsigned long referenceBound =
      tjBufSize(frame->pixelWidth(), frame->pixelHeight(), TJSAMP_420);
  const std::unique_ptr<unsigned char[]> referenceBuffer(new unsigned char[referenceBound]);
  std::size_t bytes = 0;
  vernalo::bench::interleaved(
      state, 1,
      [&] {
        frame->clear();
        GraphicsContext::Pushed pushed(frame->context());
        window->drawHierarchy(bounds, false);
        auto jpeg = encodeJpeg(frame->pixels(), kQuality);
        bytes = jpeg ? jpeg->size() : 0;
        benchmark::DoNotOptimize(bytes);
      },
      [&] {
        // Bare libjpeg-turbo: one reused compressor writing into one reused buffer.
        const PixelView pixels = reference->pixels();
        unsigned char* out = referenceBuffer.get();
        unsigned long size = referenceBound;
        tjCompress2(compressor.get(), pixels.data, pixels.width, pixels.stride, pixels.height,
                    TJPF_BGRA, &out, &size, TJSAMP_420, kQuality, TJFLAG_NOREALLOC);
        benchmark::DoNotOptimize(size);
      });
  state.counters["views"] = countViews(*window);
  state.counters["jpeg_bytes"] = static_cast<double>(bytes);
  Application::shared().reset();
}
BENCHMARK(BM_WindowDrawnAndEncodedVsEncodeAlone)
    ->Arg(1)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace
