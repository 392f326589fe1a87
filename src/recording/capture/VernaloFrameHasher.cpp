#include "recording/capture/VernaloFrameHasher.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vernalo {
namespace {

constexpr int kBlocksPerSide = 8;
constexpr int kBlockSide = VernaloFrameHasher::kSide / kBlocksPerSide;

// One share of a source pixel (or row) in a grid column (or row): the grid index and the overlap
// in units of 1/32 of a source pixel.
struct Share {
  int cell;
  std::int64_t weight;
};

// For each of `length` source pixels along one axis, its shares of the 32 grid cells: cell c spans
// [c × length, (c + 1) × length) and pixel p spans [p × 32, (p + 1) × 32), so every cell's shares
// add up to `length`. `first[p]` … `first[p + 1]` index the shares of pixel p.
void sharesAlong(int length, std::vector<Share>& shares, std::vector<std::size_t>& first) {
  const std::int64_t side = VernaloFrameHasher::kSide;
  first.assign(static_cast<std::size_t>(length) + 1, 0);
  shares.clear();
  for (int p = 0; p < length; ++p) {
    first[static_cast<std::size_t>(p)] = shares.size();
    const std::int64_t start = p * side;
    const std::int64_t end = start + side;
    for (std::int64_t cell = start / length; cell * length < end; ++cell) {
      const std::int64_t overlap =
          std::min(end, (cell + 1) * length) - std::max(start, cell * length);
      if (overlap > 0) shares.push_back({static_cast<int>(cell), overlap});
    }
  }
  first[static_cast<std::size_t>(length)] = shares.size();
}

}  // namespace

std::uint8_t VernaloFrameHasher::grey(std::uint32_t argb) {
  const std::uint32_t alpha = argb >> 24;
  if (alpha == 0) return 0;
  std::uint32_t red = (argb >> 16) & 0xFF;
  std::uint32_t green = (argb >> 8) & 0xFF;
  std::uint32_t blue = argb & 0xFF;
  if (alpha != 255) {
    const auto straight = [alpha](std::uint32_t channel) {
      return std::min<std::uint32_t>(255, (channel * 255 + alpha / 2) / alpha);
    };
    red = straight(red);
    green = straight(green);
    blue = straight(blue);
  }
  return static_cast<std::uint8_t>((299 * red + 587 * green + 114 * blue + 500) / 1000);
}

std::optional<VernaloFrameHasher::Grey> VernaloFrameHasher::greyRendering(
    platform::PixelView image) {
  if (!image.valid()) return std::nullopt;
  const int width = image.width;
  const int height = image.height;
  std::vector<Share> columnShares;
  std::vector<std::size_t> columnFirst;
  std::vector<Share> rowShares;
  std::vector<std::size_t> rowFirst;
  sharesAlong(width, columnShares, columnFirst);
  sharesAlong(height, rowShares, rowFirst);

  std::array<std::int64_t, kCells> sums{};
  std::array<std::int64_t, kSide> rowSums{};
  std::vector<std::uint32_t> row(static_cast<std::size_t>(width));
  for (int y = 0; y < height; ++y) {
    std::memcpy(row.data(), image.data + static_cast<std::ptrdiff_t>(y) * image.stride,
                row.size() * sizeof(std::uint32_t));
    rowSums.fill(0);
    for (int x = 0; x < width; ++x) {
      const std::int64_t value = grey(row[static_cast<std::size_t>(x)]);
      if (value == 0) continue;
      for (std::size_t s = columnFirst[static_cast<std::size_t>(x)];
           s < columnFirst[static_cast<std::size_t>(x) + 1]; ++s) {
        rowSums[static_cast<std::size_t>(columnShares[s].cell)] += columnShares[s].weight * value;
      }
    }
    for (std::size_t s = rowFirst[static_cast<std::size_t>(y)];
         s < rowFirst[static_cast<std::size_t>(y) + 1]; ++s) {
      std::int64_t* cells = sums.data() + static_cast<std::ptrdiff_t>(rowShares[s].cell) * kSide;
      for (int c = 0; c < kSide; ++c) cells[c] += rowShares[s].weight * rowSums[c];
    }
  }

  // Each cell's weights add up to width × height.
  const std::int64_t area = static_cast<std::int64_t>(width) * height;
  Grey out{};
  for (int i = 0; i < kCells; ++i) {
    out[static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>((sums[static_cast<std::size_t>(i)] + area / 2) / area);
  }
  return out;
}

std::optional<std::uint64_t> VernaloFrameHasher::hash(platform::PixelView image) {
  const auto rendering = greyRendering(image);
  if (!rendering) return std::nullopt;
  std::array<int, kCells> values{};
  std::copy(rendering->begin(), rendering->end(), values.begin());
  return hash(std::span<const int>(values));
}

std::optional<std::uint64_t> VernaloFrameHasher::hash(std::span<const int> luminance) {
  if (luminance.size() != static_cast<std::size_t>(kCells)) return std::nullopt;
  std::array<std::int64_t, kBlocksPerSide * kBlocksPerSide> blocks{};
  std::int64_t total = 0;
  for (int r = 0; r < kSide; ++r) {
    for (int c = 0; c < kSide; ++c) {
      const int value = luminance[static_cast<std::size_t>(r * kSide + c)];
      if (value < 0 || value > 255) return std::nullopt;
      blocks[static_cast<std::size_t>((r / kBlockSide) * kBlocksPerSide + c / kBlockSide)] += value;
      total += value;
    }
  }
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i] * static_cast<std::int64_t>(blocks.size()) >= total)
      bits |= std::uint64_t{1} << i;
  }
  return bits;
}

}  // namespace vernalo
