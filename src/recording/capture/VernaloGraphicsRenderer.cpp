/*
 * Renders a window into pooled pixel memory and returns the image together with the runs and
 * layers recorded while drawing. render() takes its scale from renderScale(), borrows memory of
 * that size, wraps it in a bitmap and draws with a recorder attached. Each failed step leaves
 * through fail(), which counts one dropped frame.
 */
#include "recording/capture/VernaloGraphicsRenderer.hpp"

#include <algorithm>

#include "platform/ui/Screen.hpp"
#include "platform/ui/graphics/GraphicsContext.hpp"

namespace vernalo {

using Telemetry = VernaloScreenRecordingTelemetry;

VernaloGraphicsRenderer::VernaloGraphicsRenderer(Telemetry& telemetry,
                                                 VernaloScreenRecordingMode mode,
                                                 std::int64_t maxLongEdgePx,
                                                 std::size_t poolCapacity)
    : telemetry_(telemetry),
      mode_(mode),
      maxLongEdgePx_(maxLongEdgePx),
      pool_(platform::PixelMemoryPool::create(poolCapacity)) {}

double VernaloGraphicsRenderer::renderScale(const platform::Window& window) const {
  const double screenScale = platform::Screen::main().scale();
  const platform::Size size = window.bounds().size;
  const double longSide = size.width <= size.height ? size.height : size.width;
  if (longSide > 0 && maxLongEdgePx_ > 0) {
    // With a limit of 1200, a 400 × 800 window on a 3× screen gets min(1200 ÷ 800, 3) = 1.5 and
    // becomes 600 × 1200 pixels.
    const double capped = std::min(static_cast<double>(maxLongEdgePx_) / longSide, screenScale);
    if (std::min(size.width, size.height) * capped >= 1.0) return capped;
  }
  return screenScale;
}

std::optional<VernaloGraphicsRenderer::Rendered> VernaloGraphicsRenderer::fail() const {
  telemetry_.count(
      Telemetry::Metric::framesDropped,
      {{"mode", label(mode_)}, {"reason", rawValue(Telemetry::DropReason::allocFailed)}});
  return std::nullopt;
}

std::optional<VernaloGraphicsRenderer::Rendered> VernaloGraphicsRenderer::render(
    platform::Window& window, platform::ImagePaintJudge* judge) const {
  const double scale = renderScale(window);
  const platform::Rect bounds = window.bounds();
  const double pw = bounds.width() * scale;
  const double ph = bounds.height() * scale;
  // Written as negated comparisons so that NaN fails too. The bounds also keep the casts to int
  // below in range, where they drop any fraction of a pixel.
  if (!(pw < 2147483647.0) || !(pw >= 1.0) || !(ph >= 1.0) || !(ph < 2147483647.0)) return fail();
  auto memory = pool_->take(static_cast<int>(pw), static_cast<int>(ph), scale);
  if (!memory) return fail();
  auto bitmap = platform::BitmapContext::adopting(*memory);
  if (!bitmap) return fail();
  platform::DrawnRuns runs;
  runs.setImagePaintJudge(judge);
  {
    // The scope ends the push before the image is taken from the bitmap.
    platform::GraphicsContext& drawing = (*bitmap)->context();
    drawing.setDrawnRuns(&runs);
    platform::GraphicsContext::Pushed pushed(drawing);
    // The answer is ignored: a window with nothing committed yet renders as transparent pixels.
    (void)window.drawHierarchy(bounds, false);
    // The bitmap outlives this call inside the result, while `runs` is a local, so its context
    // must not keep the pointer.
    drawing.setDrawnRuns(nullptr);
  }
  std::shared_ptr<platform::BitmapContext> context = std::move(*bitmap);
  auto image = std::make_shared<const platform::Image>(context->sharedImage());
  // The height goes out untruncated, so it can exceed the bitmap's by a fraction of a pixel.
  return Rendered{std::move(image),        scale, std::move(context), ph, std::move(runs.runs()),
                  std::move(runs.layers())};
}

}  // namespace vernalo
