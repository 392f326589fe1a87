/*
 * Makes images over shared, read-only pixel memory and gives views of it to the encoders. Raw
 * pixels, a writer callback or a copied view all end in ImagePixels::over, which ties the byte
 * count to the size; their failures come back as error strings. Filled and symbol images are drawn
 * into a bitmap whose memory they then share, and come back empty when no bitmap can be had.
 * Copies of an image share one pixel block.
 */
#include "platform/ui/graphics/Image.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/ui/graphics/BitmapContext.hpp"
#include "platform/ui/graphics/Color.hpp"
#include "platform/ui/graphics/ImagePixels.hpp"
#include "platform/ui/graphics/PixelMemory.hpp"

namespace vernalo::platform {

// Holds an empty PixelMemory rather than a null pointer, so pixels() can dereference it unchecked.
Image::Image() : pixels_(std::make_shared<const PixelMemory>()) {}

std::optional<std::string> ImagePixels::check(int pixelWidth, int pixelHeight, double scale) {
  if (pixelWidth < 1 || pixelHeight < 1 || pixelWidth > BitmapContext::kMaxPixels ||
      pixelHeight > BitmapContext::kMaxPixels) {
    return std::string("image: size out of range");
  }
  // A NaN compares false with `<= 0`, so the finite test has to catch it.
  if (!std::isfinite(scale) || scale <= 0) {
    return std::string("image: scale is not a positive number");
  }
  return std::nullopt;
}

std::expected<Image, std::string> ImagePixels::over(std::shared_ptr<PixelMemory> memory,
                                                    int pixelWidth, int pixelHeight, double scale) {
  if (auto refused = check(pixelWidth, pixelHeight, scale)) {
    return std::unexpected(std::move(*refused));
  }
  // The length must match exactly: 2 × 3 pixels need 24 bytes, and 25 are refused. The cast makes
  // the whole product std::size_t, not int.
  if (!memory || memory->size() != static_cast<std::size_t>(pixelWidth) * pixelHeight * 4) {
    return std::unexpected(std::string("image: pixel memory does not match the size"));
  }
  Image image;
  // Mutable memory seen as const: BitmapContext::adopting may draw into it once it is the only
  // holder.
  image.pixels_ = std::move(memory);
  image.pixelWidth_ = pixelWidth;
  image.pixelHeight_ = pixelHeight;
  image.scale_ = scale;
  return image;
}

std::expected<Image, std::string> Image::fromPixels(int pixelWidth, int pixelHeight, double scale,
                                                    std::vector<std::uint8_t> pixels) {
  return ImagePixels::over(PixelMemory::adopting(std::move(pixels)), pixelWidth, pixelHeight,
                           scale);
}

std::expected<Image, std::string> Image::writing(
    int pixelWidth, int pixelHeight, double scale,
    const std::function<void(std::uint8_t* pixels)>& write) {
  // over() checks again, but the size must be known good before the multiplication: a negative
  // width cast to std::size_t would ask for an enormous block.
  if (auto refused = ImagePixels::check(pixelWidth, pixelHeight, scale)) {
    return std::unexpected(std::move(*refused));
  }
  auto memory = PixelMemory::allocate(static_cast<std::size_t>(pixelWidth) * pixelHeight * 4);
  if (!memory) return std::unexpected("image: " + memory.error());
  // The block starts zeroed, so whatever `write` skips, or a null `write`, leaves zero bytes. It
  // runs before an image exists, so no other holder sees half-written pixels.
  if (write) write((*memory)->data());
  return ImagePixels::over(std::move(*memory), pixelWidth, pixelHeight, scale);
}

std::expected<Image, std::string> Image::copying(PixelView view, double scale) {
  if (!view.valid()) return std::unexpected(std::string("image: empty or malformed pixel memory"));
  const std::size_t row = static_cast<std::size_t>(view.width) * 4;
  return writing(view.width, view.height, scale, [&view, row](std::uint8_t* pixels) {
    for (int y = 0; y < view.height; ++y) {
      // Drops the source's row padding: at width 3 and stride 16, 12 bytes go from offsets 0, 16,
      // 32 to 0, 12, 24.
      std::memcpy(pixels + y * row, view.data + static_cast<std::size_t>(y) * view.stride, row);
    }
  });
}

namespace {

// A bitmap of `size` points at `scale`; none when the size gives no pixel or too many.
std::unique_ptr<BitmapContext> bitmapFor(Size size, double scale) {
  // Rounds up so that a partly covered pixel gets memory: 10.5 points at scale 1.5 are 15.75,
  // hence 16 pixels.
  const double w = std::ceil(size.width * scale);
  const double h = std::ceil(size.height * scale);
  // Written as a negated test so that NaN fails it too, and done on doubles because converting an
  // out-of-range double to int is undefined.
  if (!(w >= 1 && h >= 1 && w <= BitmapContext::kMaxPixels && h <= BitmapContext::kMaxPixels)) {
    return nullptr;
  }
  auto bitmap = BitmapContext::create(static_cast<int>(w), static_cast<int>(h), scale);
  return bitmap ? std::move(*bitmap) : nullptr;
}

}  // namespace

Image Image::filled(Size size, double scale, const Color& color) {
  auto bitmap = bitmapFor(size, scale);
  if (!bitmap) return Image();
  bitmap->context().fill(Rect{{0, 0}, size}, color);
  return bitmap->sharedImage();  // the bitmap goes now: its memory is the image's alone
}

Image Image::systemSymbol(std::string_view name, double pointSize, double scale) {
  auto bitmap = bitmapFor(Size{pointSize, pointSize}, scale);
  if (!bitmap) return Image();
  GraphicsContext& context = bitmap->context();
  // An eighth is left free on each side: 16 points give an inset of 2 and a disc 12 across.
  const double inset = pointSize / 8;
  context.fillEllipse(Rect{{inset, inset}, {pointSize - 2 * inset, pointSize - 2 * inset}},
                      Color::black());
  Image image = bitmap->sharedImage();  // as above
  // Copied, because the caller's string_view may not outlive the image.
  image.symbolName_ = std::make_shared<const std::string>(name);
  return image;
}

// The view borrows the memory and is good while some holder keeps it. An empty image gives null
// data, which PixelView::valid() rejects, so encoding one is an error.
PixelView Image::pixels() const {
  return PixelView{pixels_->size() > 0 ? pixels_->data() : nullptr, pixelWidth_, pixelHeight_,
                   pixelWidth_ * 4};
}

std::string_view Image::symbolName() const {
  return symbolName_ ? std::string_view(*symbolName_) : std::string_view();
}

Image Image::withRenderingMode(ImageRenderingMode mode) const {
  Image copy = *this;
  copy.renderingMode_ = mode;
  return copy;
}

bool Image::drawsAsTemplate() const {
  return renderingMode_ == ImageRenderingMode::alwaysTemplate ||
         (renderingMode_ == ImageRenderingMode::automatic && isSymbolImage());
}

std::expected<std::vector<std::uint8_t>, std::string> Image::jpegData(
    double compressionQuality) const {
  // 0.85 becomes 85, 0 is raised to 1 and 2.0 is cut to 100. NaN is replaced first, since
  // std::clamp would let it through to the int cast.
  const double percent =
      std::isnan(compressionQuality) ? 1.0 : std::round(compressionQuality * 100);
  return encodeJpeg(pixels(), static_cast<int>(std::clamp(percent, 1.0, 100.0)));
}

std::expected<std::vector<std::uint8_t>, std::string> Image::pngData() const {
  return encodePng(pixels());
}

}  // namespace vernalo::platform
