#pragma once
// An offscreen bitmap to draw into: premultiplied ARGB, 32 bits per pixel (the format of
// ImageEncoding.hpp), row 0 of the memory at the top edge, starting fully transparent. Its
// GraphicsContext draws in points: the bitmap's scale maps one point to `scale` pixels, with the
// origin at the top left.
//
// One thread at a time (the one that draws); the object is not shared.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "vernalo/Export.hpp"
#include "vernalo/platform/ui/graphics/GraphicsContext.hpp"
#include "vernalo/platform/ui/graphics/Image.hpp"
#include "vernalo/platform/ui/graphics/ImageEncoding.hpp"

extern "C" {
typedef struct _cairo_surface cairo_surface_t;
}

namespace vernalo::platform {

class PixelMemory;

class VERNALO_EXPORT BitmapContext {
 public:
  // The largest side the drawing library accepts.
  static constexpr int kMaxPixels = 32767;

  // A transparent bitmap of `pixelWidth` × `pixelHeight` pixels at `scale` pixels per point. Fails
  // (with the reason) when a side is not within 1…kMaxPixels, the scale is not a finite number
  // above 0, or the memory cannot be had.
  static std::expected<std::unique_ptr<BitmapContext>, std::string> create(int pixelWidth,
                                                                           int pixelHeight,
                                                                           double scale);
  // A bitmap drawing straight into `image`'s pixel memory, at its scale, without a copy: only
  // when nothing else holds that memory (no other image shares it, no pixelOwner() is alive), so
  // no one else can see the drawing. Then `image` is left empty and the pixels come back through
  // sharedImage(). Otherwise (shared memory, an empty image, no drawing library) it fails with
  // the reason and `image` is untouched. Not for memory watched through weak references.
  static std::expected<std::unique_ptr<BitmapContext>, std::string> adopting(Image& image);
  ~BitmapContext();
  BitmapContext(const BitmapContext&) = delete;
  BitmapContext& operator=(const BitmapContext&) = delete;

  int pixelWidth() const { return width_; }
  int pixelHeight() const { return height_; }
  double scale() const { return scale_; }
  // Bytes from one row to the next.
  int stride() const { return stride_; }
  // The pixel memory, up to date with everything drawn so far. Writing through the mutable form is
  // allowed between draws; the drawing library is told before the next one.
  std::uint8_t* data();
  const std::uint8_t* data() const;
  PixelView pixels() const;
  // The premultiplied pixel at (x, y) as 0xAARRGGBB; 0 outside the bitmap.
  std::uint32_t pixel(int x, int y) const;

  // The context drawing into this bitmap, in points. Its transform and clip may be changed by the
  // caller (balance saves and restores); it lives as long as the bitmap.
  GraphicsContext& context() { return *context_; }

  // Back to fully transparent, every pixel.
  void clear();
  // A copy of the pixels as an image at this bitmap's scale.
  Image makeImage() const;
  // The pixels as an image at this bitmap's scale, without a copy: the image shares this bitmap's
  // memory, which lives as long as either of them. What is drawn into the bitmap afterwards shows
  // in the image too, so the owner draws nothing more once it has handed the image on.
  Image sharedImage() const;

  std::expected<std::vector<std::uint8_t>, std::string> pngData() const;
  // `quality` in percent, clamped to 1…100.
  std::expected<std::vector<std::uint8_t>, std::string> jpegData(int quality) const;

 private:
  // Hidden: the memory's type is the platform's own, not the host's.
  __attribute__((visibility("hidden")))
  BitmapContext(cairo_surface_t* surface, std::shared_ptr<PixelMemory> memory, int width,
                int height, double scale);
  // A bitmap over `memory` (rows of exactly width × 4 bytes, Cairo's stride for the format); the
  // drawing library is loaded.
  __attribute__((
      visibility("hidden"))) static std::expected<std::unique_ptr<BitmapContext>, std::string>
  over(std::shared_ptr<PixelMemory> memory, int pixelWidth, int pixelHeight, double scale);
  void flush() const;

  cairo_surface_t* surface_;
  // The pixel memory the surface draws into (rows of exactly width × 4 bytes): a mapping of its
  // own when large, so a frame's memory goes back to the system with its last holder.
  std::shared_ptr<PixelMemory> memory_;
  int width_;
  int height_;
  int stride_;
  double scale_;
  std::unique_ptr<GraphicsContext> context_;
};

}  // namespace vernalo::platform
