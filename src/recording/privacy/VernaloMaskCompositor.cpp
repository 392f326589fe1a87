#include "recording/privacy/VernaloMaskCompositor.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/ui/graphics/BitmapContext.hpp"

namespace vernalo {

namespace {

using platform::Rect;

// Premultiplied ARGB32, one native-endian word per pixel.
constexpr std::uint32_t kOpaqueBlack = 0xFF000000u;

bool finite(const Rect& r) {
  return std::isfinite(r.minX()) && std::isfinite(r.minY()) && std::isfinite(r.width()) &&
         std::isfinite(r.height());
}

// `pixels` widened outward to whole pixels and clipped to (0, 0, width, height); none when no
// area is left.
std::optional<Rect> integralClipped(const Rect& pixels, int width, int height) {
  if (!finite(pixels)) return std::nullopt;
  const double x0 = std::max(0.0, std::floor(pixels.minX()));
  const double y0 = std::max(0.0, std::floor(pixels.minY()));
  const double x1 = std::min(static_cast<double>(width), std::ceil(pixels.maxX()));
  const double y1 = std::min(static_cast<double>(height), std::ceil(pixels.maxY()));
  if (!(x1 > x0) || !(y1 > y0)) return std::nullopt;
  return Rect{{x0, y0}, {x1 - x0, y1 - y0}};
}

}  // namespace

std::optional<VernaloPixelRect> VernaloPixelRect::of(Rect points, double scale, int width,
                                                     int height) {
  if (!(scale > 0) || width <= 0 || height <= 0) return std::nullopt;
  const auto clipped = integralClipped(Rect{{points.minX() * scale, points.minY() * scale},
                                            {points.width() * scale, points.height() * scale}},
                                       width, height);
  if (!clipped) return std::nullopt;
  return VernaloPixelRect{static_cast<int>(clipped->minX()), static_cast<int>(clipped->minY()),
                          static_cast<int>(clipped->maxX()), static_cast<int>(clipped->maxY())};
}

std::optional<VernaloMaskShape> VernaloMaskShape::of(Rect points, double scale, int width,
                                                     int height) {
  // Flipped to the bottom-left origin of the shape's numbers.
  const auto clipped = integralClipped(
      Rect{{points.minX() * scale, height - (points.minY() + points.height()) * scale},
           {points.width() * scale, points.height() * scale}},
      width, height);
  if (!clipped) return std::nullopt;
  return VernaloMaskShape{*clipped};
}

std::vector<VernaloMaskShape> VernaloMaskShape::shapes(const std::vector<Rect>& rects, double scale,
                                                       int width, int height,
                                                       std::size_t /*plainFrom*/) {
  std::vector<VernaloMaskShape> out;
  out.reserve(rects.size());
  for (const Rect& rect : rects) {
    if (auto shape = of(rect, scale, width, height)) out.push_back(*shape);
  }
  return out;
}

std::optional<VernaloMaskedImage> VernaloMaskCompositor::composite(
    std::shared_ptr<const platform::Image> image, const std::vector<Rect>& rects,
    double pointsToPixels, std::size_t /*plainFrom*/) const {
  if (rects.empty()) return VernaloMaskedImage{std::move(image)};
  if (!image || image->empty()) return std::nullopt;
  const int width = image->pixelWidth();
  const int height = image->pixelHeight();
  // A frame no one else holds is painted where it lies; otherwise into a copy.
  platform::Image frame = *image;
  image.reset();
  auto bitmap = platform::BitmapContext::adopting(frame);
  if (!bitmap) {
    bitmap = platform::BitmapContext::create(width, height, frame.scale());
    if (!bitmap) return std::nullopt;
    const platform::PixelView source = frame.pixels();
    std::uint8_t* target = (*bitmap)->data();
    const auto row = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
      std::memcpy(target + static_cast<std::size_t>(y) * (*bitmap)->stride(),
                  source.data + static_cast<std::size_t>(y) * source.stride, row);
    }
  }
  // Shapes have whole-pixel edges: every pixel they touch is wholly covered, and opaque black over
  // anything is opaque black, so they are written straight into the memory (what the drawing
  // library would paint, without its set-up). The order does not matter.
  std::uint8_t* memory = (*bitmap)->data();
  const auto stride = static_cast<std::size_t>((*bitmap)->stride());
  for (const VernaloMaskShape& shape :
       VernaloMaskShape::shapes(rects, pointsToPixels, width, height)) {
    // Back to the bitmap's top-left origin: the first row pixel by pixel, the others copied.
    const auto bytes = static_cast<std::size_t>(shape.rect.width()) * 4;
    const auto top = static_cast<std::size_t>(height - shape.rect.maxY());
    const auto bottom = static_cast<std::size_t>(height - shape.rect.minY());
    std::uint8_t* first = memory + top * stride + static_cast<std::size_t>(shape.rect.minX()) * 4;
    for (std::size_t x = 0; x < bytes; x += 4) std::memcpy(first + x, &kOpaqueBlack, 4);
    for (std::size_t y = top + 1; y < bottom; ++y) {
      std::memcpy(first + (y - top) * stride, first, bytes);
    }
  }
  return VernaloMaskedImage{std::make_shared<const platform::Image>((*bitmap)->sharedImage())};
}

}  // namespace vernalo
