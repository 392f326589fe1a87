// Pixel memory: large pixels are a mapping of their own that goes back to the system with its last
// owner (copies sharing it as before), and the frame pool that reuses such mappings clears them
// and keeps only a few.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/graphics/BitmapContext.hpp"
#include "platform/ui/graphics/Color.hpp"
#include "platform/ui/graphics/GraphicsContext.hpp"
#include "platform/ui/graphics/Image.hpp"
#include "platform/ui/graphics/PixelMemoryPool.hpp"
#include "support/common/ProcessMappings.hpp"

namespace vernalo::platform {
namespace {

using testing::isMapped;
using testing::isPageStart;

// A phone frame at 3x capped to a 1280-pixel long edge: 3 MB.
constexpr int kWidth = 591;
constexpr int kHeight = 1280;

// Pixels of `image` that are not 0 (transparent).
int inkedPixels(const Image& image) {
  int inked = 0;
  const PixelView view = image.pixels();
  for (int y = 0; y < view.height; ++y) {
    for (int x = 0; x < view.width; ++x) inked += view.argb(x, y) != 0 ? 1 : 0;
  }
  return inked;
}

std::unique_ptr<BitmapContext> drawnInto(Image image) {
  auto bitmap = BitmapContext::adopting(image);
  EXPECT_TRUE(bitmap.has_value()) << bitmap.error();
  return bitmap ? std::move(*bitmap) : nullptr;
}

TEST(PixelMemoryTest, LargePixelsAreAMappingOfTheirOwnThatGoesWithTheirLastOwner) {
  auto source = BitmapContext::create(kWidth, kHeight, 3);
  ASSERT_TRUE(source.has_value());
  (*source)->context().fill(Rect{{0, 0}, {10, 10}}, Color::red());
  const PixelView view = (*source)->pixels();
  struct Case {
    const char* name;
    std::function<Image()> make;
  };
  const Case cases[]{
      {"a bitmap's shared image",
       [] { return (*BitmapContext::create(kWidth, kHeight, 3))->sharedImage(); }},
      {"a copy of pixels", [&] { return *Image::copying(view, 3); }},
      {"written pixels", [] { return *Image::writing(kWidth, kHeight, 3, [](std::uint8_t*) {}); }},
      {"a filled image",
       [] {
         return Image::filled(Size{kWidth / 3.0, kHeight / 3.0}, 3, Color::blue());
       }},
  };
  for (const Case& c : cases) {
    std::optional<Image> image = c.make();
    const std::uint8_t* memory = image->pixels().data;
    ASSERT_NE(memory, nullptr) << c.name;
    EXPECT_TRUE(isPageStart(memory) && isMapped(memory)) << c.name;
    {
      const Image copy = *image;  // copies share; the memory stays while one of them lives
      EXPECT_TRUE(copy.sharesPixels(*image)) << c.name;
      EXPECT_EQ(copy.pixels().data, memory) << c.name;
      image.reset();
      EXPECT_TRUE(isMapped(memory)) << c.name;
    }
    EXPECT_FALSE(isMapped(memory)) << c.name;  // the last owner went: back to the system
  }
  // A copy of the source made while its bitmap lives is its own memory; the bitmap's goes with it.
  const Image copy = (*source)->makeImage();
  EXPECT_FALSE(copy.sharesPixels((*source)->sharedImage()));
  EXPECT_EQ(copy.pixels().argb(0, 0), 0xFFFF0000u);
  const std::uint8_t* bitmapMemory = (*source)->data();
  source->reset();
  EXPECT_FALSE(isMapped(bitmapMemory));
  EXPECT_EQ(copy.pixels().argb(0, 0), 0xFFFF0000u);

  // Small pixels stay on the heap.
  const Image icon = Image::filled(Size{16, 16}, 1, Color::red());
  EXPECT_FALSE(isPageStart(icon.pixels().data));
}

TEST(PixelMemoryPoolTest, AReusedFrameIsClearedSoItShowsNothingOfTheLastOne) {
  const auto pool = PixelMemoryPool::create();
  const std::uint8_t* first = nullptr;
  {
    auto frame = drawnInto(*pool->take(kWidth, kHeight, 3));
    ASSERT_TRUE(frame);
    frame->context().fill(Rect{{0, 0}, {kWidth / 3.0, kHeight / 3.0}}, Color::red());
    const Image shown = frame->sharedImage();
    first = shown.pixels().data;
    EXPECT_EQ(inkedPixels(shown), kWidth * kHeight);
  }  // the frame and its image go: the mapping comes back
  EXPECT_EQ(pool->held(), 1u);
  EXPECT_TRUE(isMapped(first));

  // The next frame draws a corner only: everywhere else it is transparent, not the last red.
  Image again = *pool->take(kWidth, kHeight, 3);
  EXPECT_EQ(again.pixels().data, first);  // the same memory, reused
  EXPECT_EQ(pool->held(), 0u);
  auto frame = drawnInto(std::move(again));
  ASSERT_TRUE(frame);
  frame->context().fill(Rect{{0, 0}, {10, 10}}, Color::blue());
  const Image shown = frame->sharedImage();
  EXPECT_EQ(inkedPixels(shown), 30 * 30);
  EXPECT_EQ(shown.pixels().argb(0, 0), 0xFF0000FFu);
  EXPECT_EQ(shown.pixels().argb(kWidth - 1, kHeight - 1), 0u);
}

TEST(PixelMemoryPoolTest, KeepsAtMostItsCapacityOfOneSizeAndUnmapsTheRest) {
  auto pool = PixelMemoryPool::create(2);
  // A burst: five frames at once, then all let go.
  std::vector<Image> burst;
  std::vector<const std::uint8_t*> memory;
  for (int i = 0; i < 5; ++i) {
    burst.push_back(*pool->take(kWidth, kHeight, 3));
    memory.push_back(burst.back().pixels().data);
  }
  burst.clear();
  EXPECT_EQ(pool->held(), 2u);
  int stillMapped = 0;
  for (const std::uint8_t* m : memory) stillMapped += isMapped(m) ? 1 : 0;
  EXPECT_EQ(stillMapped, 2);

  // Another size (the window turned): what is kept for the old size goes.
  std::vector<const std::uint8_t*> kept;
  for (const std::uint8_t* m : memory) {
    if (isMapped(m)) kept.push_back(m);
  }
  std::optional<Image> turned = *pool->take(kWidth, kHeight / 2, 3);
  EXPECT_EQ(pool->held(), 0u);
  const std::uint8_t* turnedBegin = turned->pixels().data;
  const std::uint8_t* turnedEnd = turnedBegin + std::size_t{kWidth} * (kHeight / 2) * 4;
  for (const std::uint8_t* m : kept) {
    // Unmapped, unless the new frame's mapping landed where it was.
    EXPECT_TRUE(!isMapped(m) || (m >= turnedBegin && m < turnedEnd));
  }

  // Memory that outlives its pool is unmapped when it goes; small images are never pooled.
  const std::uint8_t* orphan = turned->pixels().data;
  pool.reset();
  turned.reset();
  EXPECT_FALSE(isMapped(orphan));
  auto small = PixelMemoryPool::create();
  std::optional<Image> icon = *small->take(16, 16, 1);
  icon.reset();
  EXPECT_EQ(small->held(), 0u);

  // Sizes and scales are checked as an image's.
  EXPECT_FALSE(small->take(0, 10, 1).has_value());
  EXPECT_FALSE(small->take(10, 10, 0).has_value());
}

}  // namespace
}  // namespace vernalo::platform
