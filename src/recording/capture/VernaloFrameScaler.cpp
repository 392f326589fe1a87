/*
 * Shrinks a picture in two passes, rows first and then columns. Both passes read weight tables
 * from taps(), which lists for each destination pixel the source pixels it covers along one axis.
 * The horizontal result is kept in a 16-bit buffer with eight fractional bits, and the vertical
 * pass sums that buffer and rounds once to bytes. A size out of range or an allocation failure
 * gives null.
 */
#include "recording/capture/VernaloFrameScaler.hpp"

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

namespace vernalo {

namespace {

constexpr std::uint32_t kOne = 1u << 16;  // a whole weight

struct Tap {
  int source = 0;
  std::uint32_t weight = 0;
};

// For each of `to` destination pixels along an axis of `from` source pixels: the source pixels it
// covers and their weights, which add up to kOne.
std::vector<std::vector<Tap>> taps(int from, int to) {
  std::vector<std::vector<Tap>> out(static_cast<std::size_t>(to));
  const double span = static_cast<double>(from) / to;
  for (int i = 0; i < to; ++i) {
    const double begin = i * span;
    const double end = std::min(static_cast<double>(from), (i + 1) * span);
    auto& list = out[static_cast<std::size_t>(i)];
    std::uint32_t total = 0;
    std::size_t largest = 0;
    for (int j = static_cast<int>(begin); j < from && j < end; ++j) {
      const double covered = std::min(end, j + 1.0) - std::max(begin, static_cast<double>(j));
      if (covered <= 0) continue;
      // Truncation tends to leave the sum just short of kOne. From 3 pixels to 2 the span is 1.5:
      // destination 0 gets 43690 from source 0 and 21845 from source 1, one short of 65536, and
      // the remainder raises source 0 to 43691.
      const auto weight = static_cast<std::uint32_t>(covered / span * kOne);
      if (list.empty() || weight > list[largest].weight) largest = list.size();
      list.push_back(Tap{j, weight});
      total += weight;
    }
    // The zero weight becomes the whole kOne on the next line, so no list stays empty.
    if (list.empty()) list.push_back(Tap{std::min(from - 1, static_cast<int>(begin)), 0});
    list[largest].weight += kOne - total;  // rounding goes to the largest share
  }
  return out;
}

}  // namespace

std::shared_ptr<const platform::Image> VernaloFrameScaler::scaledDown(const platform::Image& image,
                                                                      int width, int height) {
  const platform::PixelView source = image.pixels();
  if (!source.valid() || width < 1 || height < 1 || width > source.width || height > source.height)
    return nullptr;
  try {
    const auto across = taps(source.width, width);
    const auto down = taps(source.height, height);
    // Horizontal pass: each source row to `width` pixels, channels kept × 256 in 16 bits.
    std::vector<std::uint16_t> rows(static_cast<std::size_t>(width) * source.height * 4);
    for (int y = 0; y < source.height; ++y) {
      const std::uint8_t* in = source.data + static_cast<std::size_t>(y) * source.stride;
      std::uint16_t* out = rows.data() + static_cast<std::size_t>(y) * width * 4;
      for (int x = 0; x < width; ++x) {
        std::uint32_t sum[4] = {0, 0, 0, 0};
        for (const Tap& tap : across[static_cast<std::size_t>(x)]) {
          const std::uint8_t* p = in + static_cast<std::size_t>(tap.source) * 4;
          for (int c = 0; c < 4; ++c) sum[c] += tap.weight * p[c];
        }
        // At most 255 × 65536 >> 8 = 65280, which fits 16 bits.
        for (int c = 0; c < 4; ++c) out[x * 4 + c] = static_cast<std::uint16_t>(sum[c] >> 8);
      }
    }
    // Vertical pass, straight into the frame's own memory.
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    std::vector<std::uint32_t> sum(row);
    auto scaled = platform::Image::writing(
        width, height, image.scale() * width / source.width, [&](std::uint8_t* pixels) {
          for (int y = 0; y < height; ++y) {
            std::fill(sum.begin(), sum.end(), 0u);
            for (const Tap& tap : down[static_cast<std::size_t>(y)]) {
              const std::uint16_t* in = rows.data() + static_cast<std::size_t>(tap.source) * row;
              for (std::size_t i = 0; i < row; ++i) sum[i] += tap.weight * in[i];
            }
            std::uint8_t* out = pixels + static_cast<std::size_t>(y) * row;
            // Weights of 2^16 on values × 256 give 24 fractional bits, and adding 2^23 rounds half
            // up. The largest sum, 65280 × 65536 + 2^23, fits 32 bits only because the weights add
            // up to exactly kOne.
            for (std::size_t i = 0; i < row; ++i)
              out[i] = static_cast<std::uint8_t>((sum[i] + (1u << 23)) >> 24);
          }
        });
    if (!scaled) return nullptr;
    return std::make_shared<const platform::Image>(std::move(*scaled));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace vernalo
