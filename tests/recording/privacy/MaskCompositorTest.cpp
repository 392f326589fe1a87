// The mask compositor: shapes of mask rectangles in frame pixels, and the black it paints.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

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

TEST(MaskCompositorTest, ShapesAreWidenedClippedAndRoundedByTheirSize) {
  struct Case {
    Rect points;
    double scale;
    bool rounded;
    std::optional<VernaloMaskShape> shape;  // bottom-left origin, frame 400 × 300 pixels
  };
  const Case cases[]{
      {Rect{{0.5, 0}, {0.7, 10}}, 3, true, VernaloMaskShape{Rect{{1, 270}, {3, 30}}, 1.5}},
      {Rect{{0, 0}, {100, 100}}, 2, true, VernaloMaskShape{Rect{{0, 100}, {200, 200}}, 20}},
      {Rect{{0, 0}, {100, 6}}, 2, true, VernaloMaskShape{Rect{{0, 288}, {200, 12}}, 6}},
      {Rect{{0, 0}, {100, 6}}, 2, false, VernaloMaskShape{Rect{{0, 288}, {200, 12}}, 0}},
      {Rect{{150, 100}, {100, 100}}, 2, true, VernaloMaskShape{Rect{{300, 0}, {100, 100}}, 20}},
      {Rect{{300, 0}, {10, 10}}, 2, true, std::nullopt},
      {Rect{{10, 10}, {0, 10}}, 2, true, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VernaloMaskShape::of(c.points, c.scale, 400, 300, c.rounded), c.shape)
        << c.points.minX() << " " << c.points.width() << " at " << c.scale;
  }
  // Personal-data masks follow the view masks and are plain.
  const auto shapes = VernaloMaskShape::shapes({Rect{{0, 0}, {100, 100}}, Rect{{0, 0}, {100, 100}}},
                                               2, 400, 300, 1);
  ASSERT_EQ(shapes.size(), 2U);
  EXPECT_EQ(shapes[0].radius, 20);
  EXPECT_EQ(shapes[1].radius, 0);
}

TEST(MaskCompositorTest, PaintsBlackPillsAndPlainRectanglesAndLeavesAnUnmaskedFrameAlone) {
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
  // A pill at the top (rows 0 to 11) and a plain rectangle below it.
  const auto masked =
      compositor.composite(frame, {Rect{{0, 0}, {100, 6}}, Rect{{0, 50}, {50, 20}}}, 2, 1);
  ASSERT_TRUE(masked);
  const platform::Image& image = *masked->image;
  EXPECT_EQ(at(image, 100, 0), kBlack);
  EXPECT_EQ(at(image, 100, 11), kBlack);
  EXPECT_EQ(at(image, 100, 12), 0xFFFFFFFFu);  // the mask's top is the image's top
  EXPECT_EQ(at(image, 0, 0), 0xFFFFFFFFu);     // a pill leaves its corners
  EXPECT_EQ(at(image, 199, 11), 0xFFFFFFFFu);
  EXPECT_EQ(at(image, 0, 100), kBlack);  // a plain rectangle reaches its corners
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

}  // namespace
}  // namespace vernalo
