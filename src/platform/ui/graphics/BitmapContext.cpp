#include "platform/ui/graphics/BitmapContext.hpp"

#include <cairo.h>

#include <cmath>
#include <cstring>

namespace vernalo::platform {

std::expected<std::unique_ptr<BitmapContext>, std::string> BitmapContext::create(int pixelWidth,
                                                                                 int pixelHeight,
                                                                                 double scale) {
  if (pixelWidth < 1 || pixelHeight < 1 || pixelWidth > kMaxPixels || pixelHeight > kMaxPixels) {
    return std::unexpected(std::string("bitmap: size out of range"));
  }
  if (!std::isfinite(scale) || scale <= 0) {
    return std::unexpected(std::string("bitmap: scale is not a positive number"));
  }
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixelWidth, pixelHeight);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    std::string reason = cairo_status_to_string(cairo_surface_status(surface));
    cairo_surface_destroy(surface);
    return std::unexpected("bitmap: " + reason);
  }
  return std::unique_ptr<BitmapContext>(new BitmapContext(surface, pixelWidth, pixelHeight, scale));
}

BitmapContext::BitmapContext(cairo_surface_t* surface, int width, int height, double scale)
    : surface_(surface),
      width_(width),
      height_(height),
      stride_(cairo_image_surface_get_stride(surface)),
      scale_(scale) {
  cairo_t* cairo = cairo_create(surface_);
  cairo_scale(cairo, scale_, scale_);
  context_ = std::make_unique<GraphicsContext>(cairo);
  cairo_destroy(cairo);  // the wrapper holds its own reference
}

BitmapContext::~BitmapContext() {
  context_.reset();
  cairo_surface_destroy(surface_);
}

void BitmapContext::flush() const { cairo_surface_flush(surface_); }

std::uint8_t* BitmapContext::data() {
  flush();
  // The caller may write: Cairo must not trust what it cached of the memory.
  cairo_surface_mark_dirty(surface_);
  return cairo_image_surface_get_data(surface_);
}

const std::uint8_t* BitmapContext::data() const {
  flush();
  return cairo_image_surface_get_data(surface_);
}

PixelView BitmapContext::pixels() const { return PixelView{data(), width_, height_, stride_}; }

std::uint32_t BitmapContext::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  return pixels().argb(x, y);
}

void BitmapContext::clear() {
  cairo_t* cairo = context_->cairo();
  cairo_save(cairo);
  cairo_reset_clip(cairo);
  cairo_set_operator(cairo, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cairo);
  cairo_restore(cairo);
}

Image BitmapContext::makeImage() const {
  return Image::copying(pixels(), scale_).value_or(Image());
}

std::expected<std::vector<std::uint8_t>, std::string> BitmapContext::pngData() const {
  return encodePng(pixels());
}

std::expected<std::vector<std::uint8_t>, std::string> BitmapContext::jpegData(int quality) const {
  return encodeJpeg(pixels(), quality);
}

}  // namespace vernalo::platform
