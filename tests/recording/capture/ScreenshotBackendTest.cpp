// The window renderer's scale and bitmap sizes, and the screenshot backend's refusals: invisible
// windows, transitions (and the new-screen pass that renders through one), unstable trees.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScreenshotRig.hpp"
#include "platform/runtime/ClassInfo.hpp"
#include "platform/ui/Animation.hpp"
#include "platform/ui/NavigationController.hpp"
#include "platform/ui/ViewController.hpp"
#include "support/common/LogCapture.hpp"
#include "support/core/LoggerLevels.hpp"
#include "support/recording/MaskWalkTrees.hpp"

namespace vernalo {
namespace {

using platform::Rect;
using Forced = VernaloScreenRecordingTelemetry::ForcedReason;

// The tests share the rig's telemetry, renderer and backend. The counts read through dropped() add
// up within a test, so a later check includes the earlier refusals.
class ScreenshotBackendTest : public testing::ScreenshotRig {};

// Renders windows of several sizes and compares the bitmap with sizes worked out by hand from the
// window, the screen scale and the cap.
TEST_F(ScreenshotBackendTest, TheRendererCapsTheLongEdgeButNeverDropsBelowOnePixel) {
  struct Case {
    platform::Size window;
    double screenScale;
    std::int64_t cap;
    int width;
    int height;
  };
  // The first window would be 1170 × 2532 pixels; the cap brings the scale down to 1280 / 844,
  // about 1.517, and the width to 591. The second, 600 × 800, is under the cap. Capping the third
  // would leave 0.5 × 0.64 = 0.32 pixels of height, so it keeps the screen's scale and its 1.5
  // pixels come out as 1. In the fourth a cap of 0 means no cap.
  const Case cases[]{
      {{390, 844}, 3, 1280, 591, 1280},
      {{300, 400}, 2, 1280, 600, 800},
      {{2000, 0.5}, 3, 1280, 6000, 1},
      {{100, 50}, 2, 0, 200, 100},
  };
  for (const auto& c : cases) {
    platform::Screen::main().setScale(c.screenScale);
    // The cap is fixed at construction, so each row needs a renderer of its own.
    VernaloGraphicsRenderer capped(telemetry, VernaloScreenRecordingMode::screenshot, c.cap);
    auto window = platform::Window::make(Rect{{0, 0}, c.window});
    const auto rendered = capped.render(*window);
    ASSERT_TRUE(rendered) << c.window.width;
    EXPECT_EQ(rendered->image->pixelWidth(), c.width) << c.window.width;
    EXPECT_EQ(rendered->image->pixelHeight(), c.height) << c.window.width;
    // The image handed out must be a view of the context's own pixels, not a copy of them.
    EXPECT_TRUE(rendered->image->sharesPixels(rendered->context->sharedImage()));
  }
  // The screen scale is still 2 from the last row, so 844 points would be 1688 pixels and the cap
  // applies.
  EXPECT_DOUBLE_EQ(VernaloGraphicsRenderer(telemetry, VernaloScreenRecordingMode::screenshot, 1280)
                       .renderScale(*platform::Window::make(Rect{{0, 0}, {390, 844}})),
                   1280.0 / 844);
  // A window without area has no bitmap to draw into; the renderer returns nothing and counts it
  // as a failed allocation.
  auto empty = platform::Window::make(Rect{{0, 0}, {0, 0}});
  EXPECT_FALSE(renderer.render(*empty));
  EXPECT_EQ(dropped("alloc_failed"), 1);
}

// Frames reuse the memory of earlier ones: a frame must show nothing of the last one where it
// draws nothing itself, and a burst of frames must not stay resident.
TEST_F(ScreenshotBackendTest, AFrameInReusedMemoryShowsNothingOfTheLastOne) {
  platform::Screen::main().setScale(2);
  auto window = platform::Window::make(Rect{{0, 0}, {200, 300}});  // no background of its own
  auto secret = platform::View::make(Rect{{0, 0}, {200, 300}});
  secret->setBackgroundColor(std::make_shared<platform::Color>(platform::Color::red()));
  window->addSubview(secret);
  window->makeKeyAndVisible();
  platform::Transaction::commit();
  // Counts the pixels that are not entirely zero, so untouched, transparent pixels do not count
  // while red and blue ones do.
  const auto inked = [](const platform::Image& image) {
    int count = 0;
    const platform::PixelView view = image.pixels();
    for (int y = 0; y < view.height; ++y) {
      for (int x = 0; x < view.width; ++x) count += view.argb(x, y) != 0 ? 1 : 0;
    }
    return count;
  };

  // Kept only to compare addresses; it is not read through once the frame has gone.
  const std::uint8_t* memory = nullptr;
  {
    const auto first = renderer.render(*window);
    ASSERT_TRUE(first);
    memory = first->image->pixels().data;
    EXPECT_EQ(inked(*first->image), 400 * 600);
  }  // the frame's last holders go: its memory waits for the next frame
  EXPECT_EQ(renderer.pool().held(), 1u);

  // The new view is far smaller than the removed one, so red left over from the first frame would
  // raise the count well above the badge's 400 pixels.
  secret->removeFromSuperview();
  auto badge = platform::View::make(Rect{{0, 0}, {10, 10}});
  badge->setBackgroundColor(std::make_shared<platform::Color>(platform::Color::blue()));
  window->addSubview(badge);
  platform::Transaction::commit();
  {
    const auto second = renderer.render(*window);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->image->pixels().data, memory);  // the same memory, reused
    EXPECT_EQ(inked(*second->image), 20 * 20);        // the badge alone, no red left
  }

  // Five frames are alive at once, so none can take over another's memory. When they all go
  // together, the pool keeps no more than its capacity.
  std::vector<VernaloGraphicsRenderer::Rendered> burst;
  for (int i = 0; i < 5; ++i) burst.push_back(*renderer.render(*window));
  burst.clear();
  EXPECT_EQ(renderer.pool().held(), renderer.pool().capacity());
}

TEST_F(ScreenshotBackendTest, AWindowThatIsNotTheVisibleKeyWindowIsRefused) {
  auto window = testing::maskWalkWindow("root(m:marked[10,10,50,50])");
  auto other = platform::Window::make(Rect{{0, 0}, {100, 100}});
  EXPECT_FALSE(backend.acquire(other, {}));
  // The same window is refused while hidden and accepted once shown again, so the refusal comes
  // from its visibility and not from its tree.
  window->setHidden(true);
  EXPECT_FALSE(backend.acquire(window, {}));
  EXPECT_EQ(dropped("window_invisible"), 2);
  window->setHidden(false);
  const auto capture = backend.acquire(window, {});
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture->screenshot()->maskRects, (std::vector<Rect>{Rect{{10, 10}, {50, 50}}}));
}

// Holds an animated push in progress and acquires twice, changing only the forced reason between
// the two passes.
TEST_F(ScreenshotBackendTest, APushUnderWayIsRefusedUnlessTheNewScreenForcedThePass) {
  // The log lines counted below need the verbose level, and the capture must be in place before
  // the first acquire.
  const testing::LoggerLevels levels(LogLevel::verbose);
  testing::LogCapture log;
  auto& classes = platform::ClassRegistry::shared();
  auto home = platform::ViewController::make(
      classes.define("FixtureApp.HomeViewController", platform::ClassRegistry::kViewController));
  auto details = platform::ViewController::make(
      classes.define("FixtureApp.DetailsViewController", platform::ClassRegistry::kViewController));
  auto navigation = platform::NavigationController::make(home);
  auto window = platform::Window::make(Rect{{0, 0}, {200, 300}});
  window->setRootViewController(navigation);
  window->makeKeyAndVisible();
  platform::Transaction::commit();
  // Home was committed to the screen first, so this push has a screen to leave. Nothing lets its
  // 0.35 s run out before the acquires.
  ASSERT_TRUE(navigation->pushViewController(details, true));
  platform::Transaction::commit();

  VernaloCaptureContext context;
  // A forced pass is not enough by itself: with the keyboard as its reason it is still refused.
  context.forcedReason = Forced::keyboard;
  EXPECT_FALSE(backend.acquire(window, context));
  EXPECT_EQ(dropped("transition"), 1);
  EXPECT_EQ(log.count("Screenshot acquire refused: "), 1);
  EXPECT_EQ(log.count(" is mid-transition (interactive=false, duration=0.35s)"), 1);

  context.forcedReason = Forced::newScreen;
  EXPECT_TRUE(backend.acquire(window, context));
  // Still 1, so the accepted pass added no drop.
  EXPECT_EQ(dropped("transition"), 1);
  EXPECT_EQ(log.count("'s transition to DetailsViewController (duration=0.35s; leaving "
                      "HomeViewController view attached, model alpha 1.0, on screen 1.00)"),
            1);
}

TEST_F(ScreenshotBackendTest, ATreeThatMovedAfterItsCommitIsDroppedBeforeTheRender) {
  const testing::LoggerLevels levels(LogLevel::verbose);
  testing::LogCapture log;
  auto window = testing::maskWalkWindow("root(m:marked[10,10,50,50])");
  // Marks the layer as needing layout with no commit after it, so the tree no longer matches what
  // was last committed.
  window->subviews().front()->layer()->setNeedsLayout();
  EXPECT_FALSE(backend.acquire(window, {}));
  EXPECT_EQ(dropped("unstable"), 1);
  EXPECT_EQ(log.count("Screenshot acquire dropped: the view tree changed after the last Core "
                      "Animation commit"),
            1);
  // No pixel-copy time but a mask-walk time: the tree is found unstable after its masks were
  // collected and before anything is rendered.
  EXPECT_FALSE(telemetry.histogram(Telemetry::Metric::passDurationMs,
                                   {{"mode", "screenshot"}, {"stage", "pixelcopy"}}));
  EXPECT_TRUE(telemetry.histogram(Telemetry::Metric::passDurationMs,
                                  {{"mode", "screenshot"}, {"stage", "mask_walk"}}));
}

}  // namespace
}  // namespace vernalo
