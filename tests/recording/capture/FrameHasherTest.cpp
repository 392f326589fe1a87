/*
 * Pins down the frame hash stage by stage: the luma of one pixel, the 32 × 32 grey grid made from
 * a picture, and the 64-bit hash of such a grid. In the expected hashes each bit stands for a
 * block of 4 × 4 cells, bit 0 at the top left and bit 63 at the bottom right, and is set when the
 * block is at least as bright as the grid's mean. Input that cannot be hashed must give no value
 * rather than a default hash.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/graphics/ImageEncoding.hpp"
#include "recording/capture/VernaloFrameHasher.hpp"

namespace vernalo {
namespace {

constexpr std::uint64_t kAllBits = ~std::uint64_t{0};
// One byte per row of blocks, with the leftmost block in the lowest bit: 0xF0 is block columns 4
// to 7.
constexpr std::uint64_t kRightHalfBright = 0xF0F0F0F0F0F0F0F0;
constexpr std::uint64_t kTopHalfBright = 0x00000000FFFFFFFF;
constexpr std::uint32_t kBlack = 0xFF000000;
constexpr std::uint32_t kWhite = 0xFFFFFFFF;

// Premultiplied ARGB pixel memory in machine byte order, rows `width` × 4 bytes apart.
struct Pixels {
  int width;
  int height;
  std::vector<std::uint8_t> bytes;

  // `at` takes x before y, while `grid` below passes row before column.
  Pixels(int w, int h, const std::function<std::uint32_t(int, int)>& at)
      : width(w), height(h), bytes(static_cast<std::size_t>(w) * h * 4) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const std::uint32_t argb = at(x, y);
        std::memcpy(bytes.data() + (static_cast<std::size_t>(y) * w + x) * 4, &argb, 4);
      }
    }
  }
  // The view points into `bytes`, so the Pixels object has to outlive it.
  platform::PixelView view() const { return {bytes.data(), width, height, width * 4}; }
};

// Values are stored row by row, so cell (r, c) is at index r × 32 + c.
std::vector<int> grid(const std::function<int(int, int)>& at) {
  std::vector<int> values;
  for (int r = 0; r < 32; ++r) {
    for (int c = 0; c < 32; ++c) values.push_back(at(r, c));
  }
  return values;
}

struct LuminanceCase {
  std::string name;
  std::vector<int> values;
  // None means the grid must be rejected.
  std::optional<std::uint64_t> expected;
};

TEST(FrameHasher, LuminanceGrids) {
  auto withValue = [](int index, int value) {
    auto values = grid([](int, int) { return 100; });
    values[static_cast<std::size_t>(index)] = value;
    return values;
  };
  // Setting cell 0 to 0 lowers its block's mean to 93.75 against a grid mean of about 99.9, so
  // only bit 0 clears. Setting cell 1023 to 255 lifts its block to about 109.7 against about
  // 100.15, so only bit 63 is set. Index 517 puts the bad value mid-grid, where a check of the
  // ends alone would miss it.
  const std::vector<LuminanceCase> cases{
      {"1023 values", std::vector<int>(1023, 10), std::nullopt},
      {"1025 values", std::vector<int>(1025, 10), std::nullopt},
      {"no values", {}, std::nullopt},
      {"a value of 256", withValue(517, 256), std::nullopt},
      {"a value of -1", withValue(0, -1), std::nullopt},
      {"0 is in range", withValue(0, 0), kAllBits & ~std::uint64_t{1}},
      {"255 is in range", withValue(1023, 255), std::uint64_t{1} << 63},
      {"left black, right white", grid([](int, int c) { return c < 16 ? 0 : 255; }),
       kRightHalfBright},
      {"top white, bottom black", grid([](int r, int) { return r < 16 ? 255 : 0; }),
       kTopHalfBright},
      {"uniform grey", grid([](int, int) { return 128; }), kAllBits},
      {"all black", grid([](int, int) { return 0; }), kAllBits},
      {"one bright block top left", grid([](int r, int c) { return r < 4 && c < 4 ? 200 : 0; }),
       std::uint64_t{1}},
      {"one bright block bottom right",
       grid([](int r, int c) { return r >= 28 && c >= 28 ? 200 : 0; }), std::uint64_t{1} << 63},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(VernaloFrameHasher::hash(std::span<const int>(test.values)), test.expected)
        << test.name;
  }
}

TEST(FrameHasher, LumaOfOnePixel) {
  struct Case {
    std::uint32_t argb;
    std::uint32_t luma;  // thousandths of a grey level
  };
  // For 0x40002000 alpha is 64 and green 32: 32 × 255 / 64 = 127.5, rounded to 128, and 128 × 587
  // = 75,136. With alpha 0 the colour bits are ignored, so 0x00FFFFFF gives 0 too.
  const std::vector<Case> cases{
      // Opaque colours: 299 R + 587 G + 114 B.
      {kBlack, 0},
      {kWhite, 255'000},
      {0xFFFF0000, 76'245},
      {0xFF00FF00, 149'685},
      {0xFF0000FF, 29'070},
      {0xFF808080, 128'000},
      // Translucent colours are un-premultiplied first: half-transparent white is white, a
      // quarter-transparent green of 0x20 is green 128.
      {0x80808080, 255'000},
      {0x40002000, 75'136},
      // Fully transparent counts as black.
      {0x00000000, 0},
      {0x00FFFFFF, 0},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(VernaloFrameHasher::luma(test.argb), test.luma) << std::hex << test.argb;
  }
}

TEST(FrameHasher, GreyRenderingScalesByArea) {
  // Stripes of one pixel: each cell of a 64-wide picture holds one black and one white column,
  // 127.5 rounded half up.
  const Pixels stripes(64, 64, [](int x, int) { return x % 2 ? kWhite : kBlack; });
  const auto striped = VernaloFrameHasher::greyRendering(stripes.view());
  ASSERT_TRUE(striped);
  for (auto value : *striped) ASSERT_EQ(value, 128);

  // A picture smaller than the grid: each pixel fills whole cells (16 × 16 → 2 × 2 cells each).
  const Pixels small(16, 16, [](int x, int y) { return (x + y) % 2 ? kWhite : 0xFFFF0000; });
  // Index 33 still shows pixel (0, 0), while index 64 starts row 2 and shows pixel (0, 1). Red is
  // 76.245, rounded to 76.
  const auto enlarged = VernaloFrameHasher::greyRendering(small.view());
  ASSERT_TRUE(enlarged);
  EXPECT_EQ((*enlarged)[0], 76);
  EXPECT_EQ((*enlarged)[1], 76);
  EXPECT_EQ((*enlarged)[2], 255);
  EXPECT_EQ((*enlarged)[32 + 1], 76);
  EXPECT_EQ((*enlarged)[64], 255);

  // A row with translucent pixels takes the un-premultiplied luma of each of them.
  const Pixels translucent(32, 32, [](int x, int y) { return (x + y) % 2 ? 0x80808080 : kBlack; });
  // Using the stored channels as they are would give 128 for the translucent cells, not 255.
  const auto mixed = VernaloFrameHasher::greyRendering(translucent.view());
  ASSERT_TRUE(mixed);
  EXPECT_EQ((*mixed)[0], 0);
  EXPECT_EQ((*mixed)[1], 255);
  EXPECT_EQ((*mixed)[32], 255);

  // Three columns over 32 cells: cell 10 takes 2/3 of column 0 (black) and 1/3 of column 1
  // (white): 85.
  const Pixels thirds(3, 1, [](int x, int) { return x == 0 ? kBlack : kWhite; });
  // A cell is 3/32 of a column wide, so cell 10 spans 0.9375 to 1.03125. The last check reads the
  // bottom row, since the one source row fills all 32.
  const auto spread = VernaloFrameHasher::greyRendering(thirds.view());
  ASSERT_TRUE(spread);
  EXPECT_EQ((*spread)[9], 0);
  EXPECT_EQ((*spread)[10], 85);
  EXPECT_EQ((*spread)[11], 255);
  EXPECT_EQ((*spread)[32 * 31 + 10], 85);
}

struct ImageCase {
  std::string name;
  int width;
  int height;
  std::function<std::uint32_t(int, int)> at;
  std::optional<std::uint64_t> expected;  // none: any hash will do
};

TEST(FrameHasher, ImagesOfAnySizeHash) {
  // The halves meet on the border between cells 15 and 16, for example row 1000 of 2000 at 62.5
  // rows per cell, so no cell mixes them. The phone frame divides evenly by 32 in neither
  // direction.
  const std::vector<ImageCase> cases{
      {"left black, right white", 64, 64, [](int x, int) { return x < 32 ? kBlack : kWhite; },
       kRightHalfBright},
      {"wide, left black, right white", 100, 7, [](int x, int) { return x < 50 ? kBlack : kWhite; },
       kRightHalfBright},
      {"tall, top white, bottom black", 1, 2000,
       [](int, int y) { return y < 1000 ? kWhite : kBlack; }, kTopHalfBright},
      {"phone frame at 3x", 1170, 2532,
       [](int x, int y) { return (x / 97 + y / 61) % 3 ? 0xFF3A7BD5 : kWhite; }, std::nullopt},
      {"uniform red", 10, 10, [](int, int) { return 0xFFFF0000; }, kAllBits},
      {"all black", 1, 1, [](int, int) { return kBlack; }, kAllBits},
      {"fully transparent", 3, 5, [](int, int) { return 0u; }, kAllBits},
  };
  for (const auto& test : cases) {
    const Pixels pixels(test.width, test.height, test.at);
    const auto hash = VernaloFrameHasher::hash(pixels.view());
    ASSERT_TRUE(hash.has_value()) << test.name;
    if (test.expected) {
      EXPECT_EQ(*hash, *test.expected) << test.name;
    }
    // The hash is a pure function of the pixels.
    EXPECT_EQ(VernaloFrameHasher::hash(pixels.view()), hash) << test.name;
  }
}

TEST(FrameHasher, UnreadablePixelsGiveNone) {
  // Must stay alive while the views point at its bytes; a row takes 4 × 4 = 16 of them.
  const Pixels one(4, 4, [](int, int) { return kWhite; });
  const std::vector<platform::PixelView> views{
      {},
      {nullptr, 4, 4, 16},
      {one.bytes.data(), 0, 4, 16},
      {one.bytes.data(), 4, 0, 16},
      {one.bytes.data(), 4, 4, 12},  // a stride shorter than a row
  };
  for (std::size_t i = 0; i < views.size(); ++i) {
    EXPECT_EQ(VernaloFrameHasher::hash(views[i]), std::nullopt) << i;
  }
}

}  // namespace
}  // namespace vernalo
