// The mask compositor: shapes of mask rectangles in frame pixels, and the black it paints.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/graphics/BitmapContext.hpp"
#include "platform/ui/graphics/Color.hpp"
#include "platform/ui/graphics/Image.hpp"
#include "recording/privacy/VernaloMaskCompositor.hpp"

namespace vernalo {
namespace {

using platform::Rect;

std::shared_ptr<const platform::Image> white(int width, int height) {
  return std::make_shared<const platform::Image>(platform::Image::filled(
      {static_cast<double>(width), static_cast<double>(height)}, 1, platform::Color::white()));
}

std::uint32_t at(const platform::Image& image, int x, int y) { return image.pixels().argb(x, y); }

TEST(MaskCompositorTest, ShapesAreWidenedAndClippedAndPlainWhateverTheirSize) {
  struct Case {
    Rect points;
    double scale;
    std::optional<VernaloMaskShape> shape;  // bottom-left origin, frame 400 × 300 pixels
  };
  const Case cases[]{
      {Rect{{0.5, 0}, {0.7, 10}}, 3, VernaloMaskShape{Rect{{1, 270}, {3, 30}}}},
      {Rect{{0, 0}, {100, 100}}, 2, VernaloMaskShape{Rect{{0, 100}, {200, 200}}}},
      {Rect{{0, 0}, {100, 6}}, 2, VernaloMaskShape{Rect{{0, 288}, {200, 12}}}},
      {Rect{{150, 100}, {100, 100}}, 2, VernaloMaskShape{Rect{{300, 0}, {100, 100}}}},
      {Rect{{300, 0}, {10, 10}}, 2, std::nullopt},
      {Rect{{10, 10}, {0, 10}}, 2, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VernaloMaskShape::of(c.points, c.scale, 400, 300), c.shape)
        << c.points.minX() << " " << c.points.width() << " at " << c.scale;
  }
  // View masks and personal-data masks are the same shapes.
  const auto shapes = VernaloMaskShape::shapes({Rect{{0, 0}, {100, 100}}, Rect{{0, 0}, {100, 100}}},
                                               2, 400, 300, 1);
  ASSERT_EQ(shapes.size(), 2U);
  EXPECT_EQ(shapes[0], shapes[1]);
}

TEST(MaskCompositorTest, PaintsEveryPixelOfEachRectangleAndLeavesAnUnmaskedFrameAlone) {
  const VernaloMaskCompositor compositor;
  const auto frame = white(400, 300);
  // No rectangles: the very same image.
  const auto same = compositor.composite(frame, {}, 2);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->image, frame);
  // Every rectangle outside: an unmasked copy.
  const auto copy = compositor.composite(frame, {Rect{{500, 500}, {10, 10}}}, 2);
  ASSERT_TRUE(copy);
  EXPECT_NE(copy->image, frame);
  EXPECT_EQ(at(*copy->image, 0, 0), 0xFFFFFFFFu);

  constexpr std::uint32_t kBlack = 0xFF000000u;
  // A thin view mask at the top (rows 0 to 11) and a personal-data mask below it.
  const auto masked =
      compositor.composite(frame, {Rect{{0, 0}, {100, 6}}, Rect{{0, 50}, {50, 20}}}, 2, 1);
  ASSERT_TRUE(masked);
  const platform::Image& image = *masked->image;
  EXPECT_EQ(at(image, 100, 0), kBlack);
  EXPECT_EQ(at(image, 100, 11), kBlack);
  EXPECT_EQ(at(image, 100, 12), 0xFFFFFFFFu);  // the mask's top is the image's top
  EXPECT_EQ(at(image, 0, 0), kBlack);          // every mask reaches its corners
  EXPECT_EQ(at(image, 199, 11), kBlack);
  EXPECT_EQ(at(image, 200, 11), 0xFFFFFFFFu);
  EXPECT_EQ(at(image, 0, 100), kBlack);
  EXPECT_EQ(at(image, 99, 139), kBlack);
  EXPECT_EQ(at(image, 100, 100), 0xFFFFFFFFu);
  EXPECT_EQ(at(*frame, 100, 0), 0xFFFFFFFFu);  // the input is left as it was
}

TEST(MaskCompositorTest, AFrameHandedOverAloneIsPaintedWhereItLies) {
  const VernaloMaskCompositor compositor;
  auto frame = white(400, 300);
  const std::uint8_t* memory = frame->pixels().data;
  const auto masked = compositor.composite(std::move(frame), {Rect{{0, 0}, {50, 20}}}, 2, 0);
  ASSERT_TRUE(masked);
  EXPECT_EQ(masked->image->pixels().data, memory);
  EXPECT_EQ(at(*masked->image, 0, 0), 0xFF000000u);
  EXPECT_EQ(at(*masked->image, 99, 39), 0xFF000000u);
  EXPECT_EQ(at(*masked->image, 100, 40), 0xFFFFFFFFu);
}

// Masks are written into the memory without the drawing library; the frame must come out as the
// library paints every shape (stripes of colour and translucency under the masks, masks
// overlapping, at fractional scales and past the frame's edges).
TEST(MaskCompositorTest, PaintsPixelForPixelWhatTheDrawingLibraryPaints) {
  constexpr int kWidth = 120;
  constexpr int kHeight = 90;
  std::vector<std::uint8_t> stripes(static_cast<std::size_t>(kWidth) * kHeight * 4);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const std::uint32_t alpha = (x + y) % 3 == 0 ? 0x80u : 0xFFu;
      const std::uint32_t grey = static_cast<std::uint32_t>((x * 7 + y * 3) % 256) * alpha / 255;
      const std::uint32_t argb = alpha << 24 | grey << 16 | (alpha - grey / 2) << 8 | grey / 3;
      std::memcpy(stripes.data() + (static_cast<std::size_t>(y) * kWidth + x) * 4, &argb, 4);
    }
  }
  const auto frame = std::make_shared<const platform::Image>(
      platform::Image::fromPixels(kWidth, kHeight, 1, std::move(stripes)).value());
  struct Case {
    std::vector<Rect> rects;
    double scale;
    std::size_t plainFrom;
  };
  const Case cases[]{
      {{Rect{{2, 3}, {20, 10}}}, 1, 0},
      {{Rect{{2.3, 3.7}, {20.2, 10.1}}, Rect{{-5, 80}, {200, 30}}}, 1, 0},
      {{Rect{{4, 4}, {30, 20}}, Rect{{10, 10}, {30, 20}}}, 1.5, 1},
      {{Rect{{10, 10}, {30, 20}}, Rect{{4, 4}, {30, 20}}, Rect{{0, 40}, {50, 3}}}, 2.25, 1},
      {{Rect{{1, 1}, {20, 5}}, Rect{{5, 2}, {3, 30}}}, 1, VernaloMaskShape::kNoPersonalData},
  };
  const VernaloMaskCompositor compositor;
  for (const auto& c : cases) {
    const auto masked = compositor.composite(frame, c.rects, c.scale, c.plainFrom);
    ASSERT_TRUE(masked);
    auto expected = platform::BitmapContext::create(kWidth, kHeight, 1).value();
    std::memcpy(expected->data(), frame->pixels().data, std::size_t{kWidth} * kHeight * 4);
    platform::GraphicsContext& context = expected->context();
    for (const auto& shape :
         VernaloMaskShape::shapes(c.rects, c.scale, kWidth, kHeight, c.plainFrom)) {
      const Rect& r = shape.rect;
      context.fill(Rect{{r.minX(), kHeight - r.maxY()}, r.size}, platform::Color::black());
    }
    const platform::PixelView got = masked->image->pixels();
    const platform::PixelView want = expected->pixels();
    int differing = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) differing += got.argb(x, y) != want.argb(x, y) ? 1 : 0;
    }
    EXPECT_EQ(differing, 0) << c.rects.size() << " rectangles at " << c.scale;
  }
}

}  // namespace
}  // namespace vernalo
