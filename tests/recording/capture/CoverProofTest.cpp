// The cover proof on rendered windows: a mask under an opaque upper view is withdrawn only when
// the pixels prove it hidden, and unproven covers ask for at most three follow-up passes in a row.

#include <gtest/gtest.h>

#include <string>

#include "ScreenshotRig.hpp"
#include "platform/ui/Animation.hpp"
#include "support/common/LogCapture.hpp"
#include "support/core/LoggerLevels.hpp"
#include "support/recording/MaskWalkTrees.hpp"

namespace vernalo {
namespace {

class CoverProofTest : public testing::ScreenshotRig {
 protected:
  std::shared_ptr<platform::Window> stacked() {
    return testing::maskWalkWindow("low(m:marked[20,20,40,40] l:label[20,80,40,20])",
                                   "up:opaque[0,0,200,200]");
  }
};

TEST_F(CoverProofTest, ItemsUnderAnOpaqueUpperAreProvenAndWithdrawn) {
  platform::Screen::main().setScale(2);
  const auto window = stacked();
  const VernaloMaskWalk walk = resolver.walk(window, {});
  ASSERT_EQ(walk.proposals.size(), 1U);
  EXPECT_EQ(walk.proposals[0].items.count(), 2U);

  const auto capture = backend.acquire(window, {});
  ASSERT_TRUE(capture);
  EXPECT_TRUE(capture->screenshot()->maskRects.empty());
  EXPECT_TRUE(capture->screenshot()->textCandidates.empty());
  EXPECT_EQ(backend.coverFollowUpsInARow(), 0);
}

// A pixel under a mask the cover's own drawing leaves (a masked image or text of the cover) is
// painted over whatever it shows: it does not decide the verdict. A mask of a run drawn before
// the cover does.
TEST_F(CoverProofTest, PixelsUnderTheCoversOwnMasksAreLeftOutOfTheProof) {
  platform::Screen::main().setScale(2);
  const auto window = stacked();
  const VernaloMaskWalk walk = resolver.walk(window, {});
  ASSERT_EQ(walk.proposals.size(), 1U);
  auto frame = renderer.render(*window);
  ASSERT_TRUE(frame);
  std::uint32_t coverFrom = 0;
  for (const platform::DrawnLayer& drawn : frame->layers) {
    if (drawn.parent == 0 && drawn.layer == walk.proposals[0].uppers[0]->layer().get())
      coverFrom = drawn.firstRun;
  }
  ASSERT_GT(coverFrom, 0U);
  // One pixel inside the marked view's rectangle (40…120 × 40…120 pixels) differs from the cover.
  std::uint8_t* pixel = frame->context->data() + 60 * frame->context->stride() + 60 * 4;
  pixel[0] ^= 1;
  const auto proofWith = [&](std::uint32_t run) {
    VernaloDrawnMasks drawn;
    drawn.rects.push_back(platform::Rect{{29, 29}, {2, 2}});  // pixels 58…62
    drawn.rectRuns.push_back(run);
    return backend.proveCovers(walk, *frame, *window, drawn);
  };
  EXPECT_EQ(proofWith(coverFrom).rects.size(), 1U);
  EXPECT_EQ(proofWith(coverFrom - 1).rects.size(), 0U);
}

TEST_F(CoverProofTest, OneDifferingPixelKeepsTheMaskAndUnprovenPassesAskForThreeFollowUps) {
  const testing::LoggerLevels levels(LogLevel::verbose);
  testing::LogCapture log;
  platform::Screen::main().setScale(2);
  const auto window = stacked();
  const VernaloMaskWalk walk = resolver.walk(window, {});
  ASSERT_EQ(walk.proposals.size(), 1U);

  for (int pass = 1; pass <= 4; ++pass) {
    auto frame = renderer.render(*window);
    ASSERT_TRUE(frame);
    // One pixel inside the mask's rectangle (40…120 × 40…120 pixels) differs from the cover.
    std::uint8_t* pixel = frame->context->data() + 60 * frame->context->stride() + 60 * 4;
    pixel[0] ^= 1;
    const VernaloWalkItems proven = backend.proveCovers(walk, *frame, *window, VernaloDrawnMasks{});
    // The label's pixels still prove; the mask stays.
    EXPECT_EQ(proven.rects.size(), 0U) << pass;
    EXPECT_EQ(proven.candidates.size(), 1U) << pass;
    EXPECT_EQ(backend.coverFollowUpsInARow(), std::min(pass, 3)) << pass;
  }
  for (int n = 1; n <= 3; ++n) {
    EXPECT_EQ(log.count("Screenshot cover proof kept 1 mask(s) a cover may hide; one more pass (" +
                        std::to_string(n) + " of 3)"),
              1);
  }
  EXPECT_EQ(log.count("one more pass"), 3);
  EXPECT_EQ(log.count("Screenshot cover proof: 1 cover image(s) of 1 proposal(s) in "), 4);

  // A pass that keeps nothing starts the count again.
  auto frame = renderer.render(*window);
  ASSERT_TRUE(frame);
  EXPECT_EQ(backend.proveCovers(walk, *frame, *window, VernaloDrawnMasks{}).count(), 2U);
  EXPECT_EQ(backend.coverFollowUpsInARow(), 0);
}

}  // namespace
}  // namespace vernalo
