#pragma once
// PNG and JPEG encoding of pixel memory in the drawing format: premultiplied ARGB, 32 bits per
// pixel in the machine's byte order (one 0xAARRGGBB word per pixel), row 0 at the top, rows
// `stride` bytes apart.
//
// Both encoders are pure functions of their input: the same pixels give the same bytes. Any thread;
// nothing is shared between calls but a per-thread compressor handle.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "vernalo/Export.hpp"

namespace vernalo::platform {

// A read-only view of pixel memory owned elsewhere.
struct VERNALO_EXPORT PixelView {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;  // bytes from one row to the next, at least width × 4

  // True when the view can be read: memory present, a positive size, a stride that holds a row.
  bool valid() const;
  // The premultiplied pixel at (x, y) as 0xAARRGGBB. The coordinates must lie inside the view.
  std::uint32_t argb(int x, int y) const;
};

// Lossless PNG of the pixels, alpha kept. An error names what was wrong; never throws.
VERNALO_EXPORT std::expected<std::vector<std::uint8_t>, std::string> encodePng(PixelView pixels);

// Baseline JPEG (4:2:0) at `quality` percent, clamped to 1…100. JPEG has no alpha: the
// premultiplied colour is written as is, which is the image composed over black.
VERNALO_EXPORT std::expected<std::vector<std::uint8_t>, std::string> encodeJpeg(PixelView pixels,
                                                                                int quality);

}  // namespace vernalo::platform
