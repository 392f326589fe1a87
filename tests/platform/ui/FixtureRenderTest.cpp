// The fixture screens drawn as a screenshot would draw them: each at the phone's scale 3, twice
// (byte for byte the same), and written as PNG and JPEG for a person to look at.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Animation.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/graphics/BitmapContext.hpp"
#include "platform/ui/graphics/GraphicsContext.hpp"
#include "support/common/FixtureScreens.hpp"
#include "support/common/RenderOutput.hpp"

namespace vernalo::platform {
namespace {

// Pixels of `view`'s frame (window points at `scale`) that differ from the one at its top left.
int inkIn(const BitmapContext& bitmap, const View& view, double scale) {
  const Rect r = view.convertRectTo(view.bounds(), nullptr);
  const int x0 = static_cast<int>(r.minX() * scale) + 2,
            y0 = static_cast<int>(r.minY() * scale) + 2;
  const int x1 = static_cast<int>(r.maxX() * scale) - 2,
            y1 = static_cast<int>(r.maxY() * scale) - 2;
  const std::uint32_t background = bitmap.pixel(x0, y0);
  int ink = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) ink += bitmap.pixel(x, y) != background ? 1 : 0;
  return ink;
}

struct Fixture {
  const char* name;
  // Builds the screen and answers its window and a view whose content must show.
  std::function<std::pair<std::shared_ptr<Window>, std::shared_ptr<View>>()> build;
};

class FixtureRenderTest : public ::testing::Test {
 protected:
  void SetUp() override { Application::shared().reset(); }
  void TearDown() override { Application::shared().reset(); }
};

TEST_F(FixtureRenderTest, EachScreenDrawsStablyAndIsWrittenAsPngAndJpeg) {
  const Fixture fixtures[] = {
      {"login",
       [] {
         auto s = testing::makeLoginScreen();
         return std::pair{s.window, std::static_pointer_cast<View>(s.password)};
       }},
      {"list",
       [] {
         auto s = testing::makeListScreen();
         return std::pair{s.window, std::static_pointer_cast<View>(s.titles.front())};
       }},
      {"modal",
       [] {
         auto s = testing::makeModalScreen();
         return std::pair{s.window, std::static_pointer_cast<View>(s.modalTitle)};
       }},
      {"tabs",
       [] {
         auto s = testing::makeTabsScreen();
         return std::pair{s.window, std::static_pointer_cast<View>(s.tabBar)};
       }},
  };
  constexpr double kScale = 3;
  for (const Fixture& fixture : fixtures) {
    SCOPED_TRACE(fixture.name);
    auto [window, shown] = fixture.build();
    Transaction::commit();
    auto frame = testing::renderView(*window, kScale);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->pixelWidth(), 1170);
    EXPECT_EQ(frame->pixelHeight(), 2532);
    EXPECT_GT(inkIn(*frame, *shown, kScale), 50);
    auto again = testing::renderView(*window, kScale);
    EXPECT_TRUE(testing::samePixels(*frame, *again));

    auto png = frame->pngData();
    auto jpeg = frame->jpegData(30);
    ASSERT_TRUE(png.has_value()) << png.error();
    ASSERT_TRUE(jpeg.has_value()) << jpeg.error();
    testing::writeRender(std::string("fixture-") + fixture.name + "-3x.png", *png);
    testing::writeRender(std::string("fixture-") + fixture.name + "-3x-q30.jpg", *jpeg);
    Application::shared().reset();
  }
}

}  // namespace
}  // namespace vernalo::platform
