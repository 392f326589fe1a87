// Cover proposals at the end of a mask walk: which items of a lower top-level subview the opaque
// fills of the subviews above it may hide.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/Animation.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/graphics/Color.hpp"
#include "recording/privacy/VernaloCovers.hpp"
#include "recording/privacy/VernaloMaskRectResolver.hpp"
#include "recording/privacy/VernaloPrivacyPolicy.hpp"
#include "support/common/ManualClockFixture.hpp"
#include "support/recording/MaskResolverFixture.hpp"
#include "support/recording/MaskWalkTrees.hpp"

namespace vernalo {
namespace {

using platform::Rect;
using platform::View;
using platform::Window;

// Adds nothing to the fixture, which supplies resolver_; each test builds its own window and reads
// only the proposals of one walk over it.
class CoversTest : public testing::MaskResolverFixture {};

// Each row puts one lower subview under at most one upper and expects at most one proposal.
// Indices count mask rectangles and candidates separately, which is why the mask and the label of
// the first row are both 0.
TEST_F(CoversTest, ItemsWhollyUnderAnOpaqueUpperAreProposed) {
  using Prepare = std::function<void(View & upper)>;
  struct Case {
    const char* what;
    const char* lower;
    const char* upper;  // null: one top-level subview only
    // Left empty, the upper stays as its description built it; the loop tests for that before
    // calling.
    Prepare prepare;
    std::vector<std::size_t> rects;  // proposed mask rectangles (none: no proposal)
    std::vector<std::size_t> candidates;
  };
  const auto colour = [](double alpha) {
    return std::make_shared<platform::Color>(platform::Color::rgba(1, 1, 1, alpha));
  };
  // Coverage is all or nothing per item: with a fill 100 wide, n at x 90..130 stays out while m is
  // proposed. With radius 10, m at x 20..50 touches the top edge between the corner squares and
  // counts as hidden. There n reaches into the bottom left square (x 0..10, y 90..100) and stays,
  // although its corner (5,95) is only about 7.1 from the arc's centre (10,90): the whole square
  // counts as unfilled.
  const Case cases[]{
      {"an opaque upper hides a mask and a text",
       "low(m:marked[20,20,40,40] l:label[20,80,40,20])",
       "up:opaque[0,0,200,200]",
       {},
       {0},
       {0}},
      {"one top-level subview gives nothing", "low(m:marked[20,20,40,40])", nullptr, {}, {}, {}},
      {"an item poking out of the fill stays",
       "low(m:marked[20,20,40,40] n:marked[90,20,40,40])",
       "up:opaque[0,0,100,200]",
       {},
       {0},
       {}},
      {"an item equal to the fill is covered",
       "low(m:marked[0,0,100,100])",
       "up:opaque[0,0,100,100]",
       {},
       {0},
       {}},
      {"a rounded corner square touched only along an edge",
       "low(m:marked[20,0,30,30] n:marked[5,75,30,20])",
       "up:opaque[0,0,100,100]",
       [](View& upper) { upper.layer()->setCornerRadius(10); },
       {0},
       {}},
      {"a background of alpha 0.99 fills nothing, its opaque subview does",
       "low(m:marked[20,20,40,40] n:marked[120,120,40,40])",
       "up[0,0,200,200](inner:opaque[0,0,100,100])",
       [&](View& upper) { upper.setBackgroundColor(colour(0.99)); },
       {0},
       {}},
      {"a transparent upper hides nothing",
       "low(m:marked[20,20,40,40])",
       "up:opaque[0,0,200,200]",
       [](View& upper) { upper.setAlpha(0.5); },
       {},
       {}},
      {"a rotated upper hides nothing",
       "low(m:marked[20,20,40,40])",
       "up:opaque[0,0,200,200]",
       [](View& upper) {
         // Negates x and keeps y, so the edges stay parallel to the axes, and the row still
         // expects no proposal.
         upper.setTransform({-1, 0, 0, 1, 0, 0});
       },
       {},
       {}},
      {"equal zPosition: the later sublayer is the upper",
       "low(m:marked[20,20,40,40])",
       "up:opaque[0,0,200,200]",
       [](View& upper) { upper.layer()->setZPosition(0); },
       {0},
       {}},
      {"a lower placed above by zPosition is no lower",
       "low(m:marked[20,20,40,40])",
       "up:opaque[0,0,200,200]",
       [](View& upper) { upper.layer()->setZPosition(-1); },
       {},
       {}},
  };
  for (const auto& c : cases) {
    // The application object is shared by the whole process, so state from one row would otherwise
    // reach the next.
    platform::Application::shared().reset();
    const auto window =
        c.upper ? testing::maskWalkWindow(c.lower, c.upper) : testing::maskWalkWindow(c.lower);
    if (c.prepare) {
      // The upper is the last subview, being built from the second description.
      c.prepare(*window->subviews().back());
      platform::Transaction::commit();
    }
    const VernaloMaskWalk walk = resolver_.walk(window, {});
    ASSERT_FALSE(walk.changeSeen) << c.what;
    // A lower with nothing hidden must give no proposal at all, not one with empty item sets.
    if (c.rects.empty() && c.candidates.empty()) {
      EXPECT_TRUE(walk.proposals.empty()) << c.what;
      continue;
    }
    // Fatal on purpose: front() on an empty list below would be undefined.
    ASSERT_EQ(walk.proposals.size(), 1U) << c.what;
    const auto& proposal = walk.proposals.front();
    ASSERT_EQ(proposal.uppers.size(), 1U) << c.what;
    EXPECT_EQ(proposal.uppers.front(), window->subviews().back()) << c.what;
    EXPECT_EQ(std::vector<std::size_t>(proposal.items.rects.begin(), proposal.items.rects.end()),
              c.rects)
        << c.what;
    EXPECT_EQ(std::vector<std::size_t>(proposal.items.candidates.begin(),
                                       proposal.items.candidates.end()),
              c.candidates)
        << c.what;
  }
}

// Depth counts from the top-level upper as 0. For depth 8 the loop adds 7 plain views and the
// opaque one is the eighth level, still found; for depth 9 it lies one level too deep.
TEST_F(CoversTest, FillsAreLookedForEightLevelsDeepAndNoFurther) {
  for (int depth : {8, 9}) {
    platform::Application::shared().reset();
    auto window = testing::maskWalkWindow("low(m:marked[20,20,40,40])", "up[0,0,200,200]");
    std::shared_ptr<View> parent = window->subviews().back();
    for (int level = 1; level < depth; ++level) {
      // Full size but without a fill of its own, so the opaque view at the end alone can hide the
      // mask.
      auto child = View::make(Rect{{0, 0}, {200, 200}});
      parent->addSubview(child);
      parent = child;
    }
    parent->addSubview(testing::maskWalkView("opaque", Rect{{0, 0}, {200, 200}}));
    platform::Transaction::commit();
    const VernaloMaskWalk walk = resolver_.walk(window, {});
    EXPECT_EQ(walk.proposals.size(), depth == 8 ? 1U : 0U) << depth;
  }
}

// A proposal names every subview above its lower, not just the one whose fill hides the item, so a
// lists b although b fills nothing there. The fill c spans y 0..100 and hides m at y 20..60; d
// spans y 100..200 and hides n at y 120..160.
TEST_F(CoversTest, ItemsUnderDifferentUppersMakeProposalsOrderedByTheirUppers) {
  auto window = testing::maskWalkWindow("a(m:marked[20,20,40,40])", "b(n:marked[20,120,40,40])",
                                        "c:opaque[0,0,200,100]", "d:opaque[0,100,200,100]");
  const VernaloMaskWalk walk = resolver_.walk(window, {});
  // a lies under b, c and d (its item under c's fill); b under c and d (its item under d's).
  ASSERT_EQ(walk.proposals.size(), 2U);
  const auto& subviews = window->subviews();
  EXPECT_EQ(walk.proposals[0].uppers,
            (std::vector<std::shared_ptr<View>>{subviews[1], subviews[2], subviews[3]}));
  EXPECT_EQ(walk.proposals[0].items.rects, (VernaloWalkItems::IndexSet{0}));
  EXPECT_EQ(walk.proposals[1].uppers,
            (std::vector<std::shared_ptr<View>>{subviews[2], subviews[3]}));
  // Rectangle indices run through the whole walk: n is 1 because m, in the subview below, came
  // first.
  EXPECT_EQ(walk.proposals[1].items.rects, (VernaloWalkItems::IndexSet{1}));
}

}  // namespace
}  // namespace vernalo
