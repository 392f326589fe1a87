/*
 * Provides an off-screen pixel buffer that Cairo draws into and that can be read, encoded or
 * turned into an image. create allocates new memory and adopting takes over an image's; both make
 * sure the drawing library is loaded before over wraps the memory in a surface. The surface only
 * borrows that memory, so memory_ has to outlive it. Reading goes through data, which flushes
 * pending drawing first.
 */
#include "platform/ui/graphics/BitmapContext.hpp"
#include "platform/ui/graphics/DrawingLibrary.hpp"
#include "platform/ui/graphics/PixelMemory.hpp"

#include <cmath>
#include <cstring>

namespace vernalo::platform {

std::expected<std::unique_ptr<BitmapContext>, std::string> BitmapContext::create(int pixelWidth,
                                                                                 int pixelHeight,
                                                                                 double scale) {
  if (pixelWidth < 1 || pixelHeight < 1 || pixelWidth > kMaxPixels || pixelHeight > kMaxPixels) {
    return std::unexpected(std::string("bitmap: size out of range"));
  }
  // NaN needs the isfinite test, since NaN <= 0 is false and would pass the second one.
  if (!std::isfinite(scale) || scale <= 0) {
    return std::unexpected(std::string("bitmap: scale is not a positive number"));
  }
  // Has to precede every use of detail::drawing(), which aborts when the library failed to load;
  // here the failure becomes an ordinary error.
  if (auto library = detail::loadDrawingLibrary(); !library) {
    return std::unexpected("bitmap: " + library.error());
  }
  // The memory is ours (not Cairo's) so an image can share it; rows are exactly width × 4 bytes,
  // which is Cairo's own stride for this format, and zeroes are transparent.
  const int stride =
      detail::drawing().cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, pixelWidth);
  if (stride != pixelWidth * 4)
    return std::unexpected(std::string("bitmap: unexpected row length"));
  auto memory = PixelMemory::allocate(static_cast<std::size_t>(stride) *
                                      static_cast<std::size_t>(pixelHeight));
  if (!memory) return std::unexpected("bitmap: " + memory.error());
  return over(std::move(*memory), pixelWidth, pixelHeight, scale);
}

std::expected<std::unique_ptr<BitmapContext>, std::string> BitmapContext::adopting(Image& image) {
  if (image.empty()) return std::unexpected(std::string("bitmap: empty image"));
  // Another holder would see its picture change as this bitmap is drawn on, so only memory held by
  // this one image is taken.
  if (image.pixels_.use_count() != 1) {
    return std::unexpected(std::string("bitmap: image memory is shared"));
  }
  if (auto library = detail::loadDrawingLibrary(); !library) {
    return std::unexpected("bitmap: " + library.error());
  }
  // Every image's memory is made mutable (PixelMemory) and only viewed as const, so writing to it
  // is sound once this is its only holder.
  auto memory = std::const_pointer_cast<PixelMemory>(image.pixels_);
  // The pointer is copied, not moved, so the image keeps its pixels if over fails. On success the
  // image is emptied, which leaves the bitmap as the holder.
  auto bitmap = over(memory, image.pixelWidth_, image.pixelHeight_, image.scale_);
  if (bitmap) image = Image();
  return bitmap;
}

std::expected<std::unique_ptr<BitmapContext>, std::string> BitmapContext::over(
    std::shared_ptr<PixelMemory> memory, int pixelWidth, int pixelHeight, double scale) {
  cairo_surface_t* surface = detail::drawing().cairo_image_surface_create_for_data(
      memory->data(), CAIRO_FORMAT_ARGB32, pixelWidth, pixelHeight, pixelWidth * 4);
  // Cairo reports failure through a surface in an error state, not a null pointer, so the status
  // must be checked and even a failed surface destroyed.
  if (detail::drawing().cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    std::string reason =
        detail::drawing().cairo_status_to_string(detail::drawing().cairo_surface_status(surface));
    detail::drawing().cairo_surface_destroy(surface);
    return std::unexpected("bitmap: " + reason);
  }
  return std::unique_ptr<BitmapContext>(
      new BitmapContext(surface, std::move(memory), pixelWidth, pixelHeight, scale));
}

BitmapContext::BitmapContext(cairo_surface_t* surface, std::shared_ptr<PixelMemory> memory,
                             int width, int height, double scale)
    : surface_(surface),
      memory_(std::move(memory)),
      width_(width),
      height_(height),
      stride_(detail::drawing().cairo_image_surface_get_stride(surface)),
      scale_(scale) {
  cairo_t* cairo = detail::drawing().cairo_create(surface_);
  // Drawing coordinates are scaled while width_ and height_ stay in pixels: at scale 2, a
  // rectangle 10 wide covers 20 pixels.
  detail::drawing().cairo_scale(cairo, scale_, scale_);
  context_ = std::make_unique<GraphicsContext>(cairo);
  detail::drawing().cairo_destroy(cairo);  // the wrapper holds its own reference
}

BitmapContext::~BitmapContext() {
  // The drawing context refers to the surface, so it goes first. Members are destroyed after this
  // body, so memory_ is still held while the surface is released.
  context_.reset();
  detail::drawing().cairo_surface_destroy(surface_);
}

void BitmapContext::flush() const { detail::drawing().cairo_surface_flush(surface_); }

std::uint8_t* BitmapContext::data() {
  flush();
  // The caller may write: Cairo must not trust what it cached of the memory.
  detail::drawing().cairo_surface_mark_dirty(surface_);
  return detail::drawing().cairo_image_surface_get_data(surface_);
}

// Leaves out the dirty mark of the other overload, as the caller can only read.
const std::uint8_t* BitmapContext::data() const {
  flush();
  return detail::drawing().cairo_image_surface_get_data(surface_);
}

// The view borrows the bitmap's memory and must not be used after that is gone.
PixelView BitmapContext::pixels() const { return PixelView{data(), width_, height_, stride_}; }

std::uint32_t BitmapContext::pixel(int x, int y) const {
  // A position outside gives 0, the same answer as a fully transparent pixel. Each call inside the
  // bounds flushes, so loops over many pixels do better to take pixels() once.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  return pixels().argb(x, y);
}

void BitmapContext::clear() {
  cairo_t* cairo = context_->cairo();
  detail::drawing().cairo_save(cairo);
  // Without this only the area inside the current clip would be cleared. The save and restore
  // around it bring back the caller's clip and operator.
  detail::drawing().cairo_reset_clip(cairo);
  detail::drawing().cairo_set_operator(cairo, CAIRO_OPERATOR_CLEAR);
  detail::drawing().cairo_paint(cairo);
  detail::drawing().cairo_restore(cairo);
}

Image BitmapContext::makeImage() const {
  // A failed copy comes back as an empty image, so callers that care must test for that.
  return Image::copying(pixels(), scale_).value_or(Image());
}

Image BitmapContext::sharedImage() const {
  flush();
  Image image;
  // Shares the memory without copying, so later drawing shows up in this image too. While the
  // bitmap also holds the memory, adopting refuses the image; makeImage gives an independent copy.
  image.pixels_ = memory_;
  image.pixelWidth_ = width_;
  image.pixelHeight_ = height_;
  image.scale_ = scale_;
  return image;
}

std::expected<std::vector<std::uint8_t>, std::string> BitmapContext::pngData() const {
  return encodePng(pixels());
}

std::expected<std::vector<std::uint8_t>, std::string> BitmapContext::jpegData(int quality) const {
  return encodeJpeg(pixels(), quality);
}

}  // namespace vernalo::platform
