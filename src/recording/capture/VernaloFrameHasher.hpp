#pragma once
// A 64-bit perceptual fingerprint of a frame (an average hash over an 8 × 8 grid of a 32 × 32 grey
// rendering), by which a processor recognises a frame that shows nothing new.
//
// The grey rendering is fixed integer arithmetic, so a frame hashes the same on every machine: each
// pixel is un-premultiplied (colour × 255 ÷ alpha, rounded; a fully transparent pixel is black),
// its luma in thousandths of a grey level is 299 R + 587 G + 114 B, and the picture is scaled to
// 32 × 32 by an area-weighted box filter (every source pixel counts by the share of a grid cell
// it covers, whatever the picture's aspect ratio): a cell's grey is the weighted mean luma ÷ 1000,
// rounded half up.
//
// Threads: any; no state.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/ui/graphics/ImageEncoding.hpp"

namespace vernalo {

class VernaloFrameHasher {
 public:
  static constexpr int kSide = 32;
  static constexpr int kCells = kSide * kSide;
  using Grey = std::array<std::uint8_t, kCells>;

  VernaloFrameHasher() = delete;

  // The hash of a frame (premultiplied ARGB); none when the pixel view cannot be read (no memory,
  // an empty size, a stride shorter than a row).
  static std::optional<std::uint64_t> hash(platform::PixelView image);

  // The average hash of a 32 × 32 grey grid, row by row from the top: bit i (least significant
  // first) is set when block i of 4 × 4 values (left to right, then top to bottom) sums at least
  // to the average block. None unless `luminance` holds exactly 1024 values, each 0…255.
  static std::optional<std::uint64_t> hash(std::span<const int> luminance);

  // The 32 × 32 grey rendering that hash(image) reduces; none when the view cannot be read.
  static std::optional<Grey> greyRendering(platform::PixelView image);

  // The luma of one premultiplied 0xAARRGGBB pixel, in thousandths of a grey level (0…255000).
  static std::uint32_t luma(std::uint32_t argb);
};

}  // namespace vernalo
