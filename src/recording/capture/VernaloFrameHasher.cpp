#include "recording/capture/VernaloFrameHasher.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vernalo {
namespace {

constexpr int kBlocksPerSide = 8;
constexpr int kBlockSide = VernaloFrameHasher::kSide / kBlocksPerSide;

// One share of a source row in a grid row: the grid index and the overlap in units of 1/32 of a
// source row.
struct Share {
  int cell;
  std::int64_t weight;
};

// For each of `length` source rows, its shares of the 32 grid rows: grid row c spans
// [c × length, (c + 1) × length) and source row p spans [p × 32, (p + 1) × 32), so every grid row's
// shares add up to `length`. `first[p]` … `first[p + 1]` index the shares of row p.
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

// The pixels of one row that fall into grid column c, for summing a row cell by cell: the pixels
// wholly inside (weight 32 each) and the two at its edges with their overlaps (0 when absent; one
// pixel holding the whole cell when the row is narrower than the grid).
struct ColumnSpan {
  std::size_t fullBegin = 0;
  std::size_t fullEnd = 0;
  std::size_t left = 0;
  std::int64_t leftWeight = 0;
  std::size_t right = 0;
  std::int64_t rightWeight = 0;
};

std::array<ColumnSpan, VernaloFrameHasher::kSide> columnSpans(int width) {
  const std::int64_t side = VernaloFrameHasher::kSide;
  std::array<ColumnSpan, VernaloFrameHasher::kSide> spans{};
  for (std::int64_t c = 0; c < side; ++c) {
    const std::int64_t start = c * width;
    const std::int64_t end = start + width;
    const std::int64_t first = start / side;
    const std::int64_t last = (end - 1) / side;
    ColumnSpan& span = spans[static_cast<std::size_t>(c)];
    span.left = static_cast<std::size_t>(first);
    if (first == last) {
      span.leftWeight = end - start;
      continue;
    }
    span.leftWeight = (first + 1) * side - start;
    span.right = static_cast<std::size_t>(last);
    span.rightWeight = end - last * side;
    span.fullBegin = static_cast<std::size_t>(first + 1);
    span.fullEnd = static_cast<std::size_t>(last);
  }
  return spans;
}

// The lumas of an opaque row's `count` pixels into `lumas` (a translucent pixel's come out wrong:
// the caller redoes such a row); returns the AND of the alphas. Branch-free, so the compiler
// vectorises it, in a wider form where the processor has one (chosen once, at load). Not under
// ThreadSanitizer: the choice is made by a resolver the loader calls while relocating, before the
// sanitizer's runtime is up, and the instrumented resolver crashes there.
#if defined(__SANITIZE_THREAD__)
#define VERNALO_WIDER_WHERE_AVAILABLE
#else
#define VERNALO_WIDER_WHERE_AVAILABLE __attribute__((target_clones("avx2", "default")))
#endif
VERNALO_WIDER_WHERE_AVAILABLE std::uint32_t opaqueLumas(const std::uint8_t* __restrict row,
                                                        std::uint32_t* __restrict lumas,
                                                        std::size_t count) {
  std::uint32_t alphas = 0xFF;
  for (std::size_t x = 0; x < count; ++x) {
    std::uint32_t argb;
    std::memcpy(&argb, row + x * 4, sizeof argb);
    alphas &= argb >> 24;
    lumas[x] = 299 * ((argb >> 16) & 0xFF) + 587 * ((argb >> 8) & 0xFF) + 114 * (argb & 0xFF);
  }
  return alphas;
}

}  // namespace

std::uint32_t VernaloFrameHasher::luma(std::uint32_t argb) {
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
  return 299 * red + 587 * green + 114 * blue;
}

std::optional<VernaloFrameHasher::Grey> VernaloFrameHasher::greyRendering(
    platform::PixelView image) {
  if (!image.valid()) return std::nullopt;
  const int width = image.width;
  const int height = image.height;
  const auto columns = columnSpans(width);
  std::vector<Share> rowShares;
  std::vector<std::size_t> rowFirst;
  sharesAlong(height, rowShares, rowFirst);

  std::array<std::int64_t, kCells> sums{};
  std::array<std::int64_t, kSide> rowSums{};
  std::vector<std::uint32_t> lumas(static_cast<std::size_t>(width));
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = image.data + static_cast<std::ptrdiff_t>(y) * image.stride;
    // Opaque pixels need no un-premultiplying: one branch-free pass, done again pixel by pixel
    // only for a row that holds a translucent one.
    if (opaqueLumas(row, lumas.data(), lumas.size()) != 0xFF) {
      for (std::size_t x = 0; x < lumas.size(); ++x) {
        std::uint32_t argb;
        std::memcpy(&argb, row + x * 4, sizeof argb);
        lumas[x] = luma(argb);
      }
    }
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const ColumnSpan& span = columns[c];
      std::int64_t full = 0;
      for (std::size_t x = span.fullBegin; x < span.fullEnd; ++x) full += lumas[x];
      rowSums[c] = std::int64_t{kSide} * full + span.leftWeight * lumas[span.left] +
                   span.rightWeight * lumas[span.right];
    }
    for (std::size_t s = rowFirst[static_cast<std::size_t>(y)];
         s < rowFirst[static_cast<std::size_t>(y) + 1]; ++s) {
      std::int64_t* cells = sums.data() + static_cast<std::ptrdiff_t>(rowShares[s].cell) * kSide;
      for (std::size_t c = 0; c < rowSums.size(); ++c) cells[c] += rowShares[s].weight * rowSums[c];
    }
  }

  // Each cell's weights add up to width × height; lumas are in thousandths.
  const std::int64_t divisor = std::int64_t{1000} * width * height;
  Grey out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>((sums[i] + divisor / 2) / divisor);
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
  constexpr std::size_t side = kSide;
  constexpr std::size_t blockSide = kBlockSide;
  constexpr std::size_t blocksPerSide = kBlocksPerSide;
  std::array<std::int64_t, blocksPerSide * blocksPerSide> blocks{};
  std::int64_t total = 0;
  for (std::size_t r = 0; r < side; ++r) {
    for (std::size_t c = 0; c < side; ++c) {
      const int value = luminance[r * side + c];
      if (value < 0 || value > 255) return std::nullopt;
      blocks[(r / blockSide) * blocksPerSide + c / blockSide] += value;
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
