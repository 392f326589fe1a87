#pragma once
// The platform's own way to an image's pixel memory (not the host's): images over memory made
// here (a pool's mappings) and the memory an image holds. Any thread.

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/graphics/Image.hpp"
#include "platform/ui/graphics/PixelMemory.hpp"

namespace vernalo::platform {

struct ImagePixels {
  // Why an image of that size and scale cannot be; none when it can.
  static std::optional<std::string> check(int pixelWidth, int pixelHeight, double scale);
  // An image over `memory`, whose first pixelWidth × pixelHeight × 4 bytes are its rows. Fails
  // like Image::fromPixels (the memory shorter than that included).
  static std::expected<Image, std::string> over(std::shared_ptr<PixelMemory> memory, int pixelWidth,
                                                int pixelHeight, double scale);
  // The memory `image` holds (never null).
  static const std::shared_ptr<const PixelMemory>& memory(const Image& image) {
    return image.pixels_;
  }
};

}  // namespace vernalo::platform
