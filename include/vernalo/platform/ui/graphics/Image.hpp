#pragma once
// A bitmap image: premultiplied ARGB pixels (the drawing format of ImageEncoding.hpp, rows of
// exactly width × 4 bytes), a scale (pixels per point, so its size in points is its pixel size
// divided by the scale), whether it is a symbol image, and how it is rendered (as itself or as a
// template that takes the tint colour through its alpha).
//
// An Image is an immutable value; copies share their pixels. Any thread.
//
// Memory: pixels the image makes itself (copying, writing, filled, a bitmap's) of 128 KiB or more
// are a mapping of their own, given back to the system when the last image or bitmap holding them
// goes; smaller ones, and the vector handed to fromPixels, live on the heap.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vernalo/Export.hpp"
#include "vernalo/platform/ui/Geometry.hpp"
#include "vernalo/platform/ui/graphics/ImageEncoding.hpp"

namespace vernalo::platform {

class Color;
class PixelMemory;

enum class ImageRenderingMode { automatic, alwaysOriginal, alwaysTemplate };

class VERNALO_EXPORT Image {
 public:
  // An empty image: no pixels, size 0 × 0, scale 1. Encoding it fails.
  Image();

  // Takes `pixels` (premultiplied ARGB, rows of `pixelWidth` × 4 bytes, row 0 at the top). Fails
  // when a size is not positive, the scale not a finite number above 0, or the memory does not
  // match.
  static std::expected<Image, std::string> fromPixels(int pixelWidth, int pixelHeight, double scale,
                                                      std::vector<std::uint8_t> pixels);
  // A copy of the pixels a view shows (stride may be larger than a row).
  static std::expected<Image, std::string> copying(PixelView pixels, double scale);
  // An image in memory of its own whose pixels `write` sets, once, before the image is returned:
  // it is handed the first row (rows of exactly `pixelWidth` × 4 bytes, row 0 at the top), every
  // byte 0. Fails like fromPixels (`write` is then not called), or when the memory cannot be had;
  // what `write` throws passes through.
  static std::expected<Image, std::string> writing(
      int pixelWidth, int pixelHeight, double scale,
      const std::function<void(std::uint8_t* pixels)>& write);
  // An image of `size` points at `scale` filled with `color` (a dynamic colour in its light
  // variant). An empty image when the size is empty or too large to draw.
  static Image filled(Size size, double scale, const Color& color);
  // A symbol image of the platform's set: a template glyph of `pointSize` points (a filled round
  // badge, the same for every name). The name is kept.
  static Image systemSymbol(std::string_view name, double pointSize = 17, double scale = 1);

  bool empty() const { return pixelWidth_ == 0 || pixelHeight_ == 0; }
  Size size() const { return {pixelWidth_ / scale_, pixelHeight_ / scale_}; }
  double scale() const { return scale_; }
  int pixelWidth() const { return pixelWidth_; }
  int pixelHeight() const { return pixelHeight_; }
  PixelView pixels() const;

  bool isSymbolImage() const { return symbolName_ != nullptr; }
  // The name a symbol image was made with; empty for other images.
  std::string_view symbolName() const;
  ImageRenderingMode renderingMode() const { return renderingMode_; }
  // The same pixels rendered in `mode`.
  Image withRenderingMode(ImageRenderingMode mode) const;
  // True when this image draws as a template: always-template, or automatic for a symbol image.
  bool drawsAsTemplate() const;

  // JPEG at `compressionQuality` (0…1, taken to whole percent, at least 1) and PNG encodings.
  std::expected<std::vector<std::uint8_t>, std::string> jpegData(double compressionQuality) const;
  std::expected<std::vector<std::uint8_t>, std::string> pngData() const;

  // Same pixel memory (not merely equal pixels).
  bool sharesPixels(const Image& other) const { return pixels_ == other.pixels_; }
  // Keeps the pixel memory alive for as long as the returned owner lives (a drawing surface made
  // over pixels() holds it).
  std::shared_ptr<const void> pixelOwner() const { return pixels_; }

 private:
  friend class BitmapContext;
  friend struct ImagePixels;
  std::shared_ptr<const PixelMemory> pixels_;
  int pixelWidth_ = 0;
  int pixelHeight_ = 0;
  double scale_ = 1.0;
  std::shared_ptr<const std::string> symbolName_;
  ImageRenderingMode renderingMode_ = ImageRenderingMode::automatic;
};

}  // namespace vernalo::platform
