// The mask walk of screenshot mode on small windows: which rectangles and texts it finds, which
// elements it skips, where it reads frames from, and when it sees the tree changing.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/Animation.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/View.hpp"
#include "platform/ui/Window.hpp"
#include "recording/privacy/VernaloMaskRectResolver.hpp"
#include "recording/privacy/VernaloPrivacyPolicy.hpp"
#include "support/common/ManualClockFixture.hpp"
#include "support/recording/MaskResolverFixture.hpp"
#include "support/recording/MaskWalkTrees.hpp"

namespace vernalo {
namespace {

using namespace std::chrono_literals;
using platform::Rect;
using platform::View;
using platform::Window;

// Searches the window's subviews in order, descending into each, and returns the first match, or
// null if the name occurs nowhere. Callers dereference the result at once, so a name they pass
// must appear in the case's tree text.
std::shared_ptr<View> named(const std::shared_ptr<Window>& window, std::string_view name) {
  for (const auto& child : window->subviews()) {
    if (auto found = platform::testing::find(child, name)) return found;
  }
  return nullptr;
}

class MaskWalkTest : public testing::MaskResolverFixture {};

// Adds the layer of the view named `view` to that of the view named `holder`.
void borrow(const std::shared_ptr<Window>& window, std::string_view holder, std::string_view view) {
  // Only the layer changes its place: the view keeps its superview, so view tree and layer tree
  // disagree afterwards. The layer's frame is then read in the holder's coordinates: a view at
  // (10,10) lent to a holder at (100,100) is drawn at (110,110). Callers commit afterwards, so
  // that the move does not count as a change.
  named(window, holder)->layer()->addSublayer(named(window, view)->layer());
}

// Runs a table of small trees. Each case builds a window, optionally disturbs it, walks it once
// and compares rectangles and candidates in the order found, so a different visiting order fails
// as well. No tree here has a marker view, which is why the marks must stay empty in every case.
TEST_F(MaskWalkTest, WhatOneWalkFindsAndSkips) {
  // Declared outside the loop so that the stray view is still alive when the walk runs. If it died
  // with the prepare step, its case would repeat the one whose view is gone.
  std::vector<std::shared_ptr<View>> strays;  // views in no window whose layers the window holds
  using Prepare = std::function<void(const std::shared_ptr<Window>&)>;
  // In the tree text each node reads name:kind[x,y,width,height], with the frame relative to its
  // parent, "@" giving the opacity, "!" hiding the node and parentheses holding its children.
  // Expected rectangles are in window coordinates.
  struct Case {
    const char* what;
    const char* tree;
    // Runs after the window is built and before the walk. Left empty, the tree is walked as built.
    Prepare prepare;
    std::vector<Rect> rects;
    std::vector<Rect> candidates;
    // False unless a case says otherwise: a committed tree, even one in the middle of an
    // animation, is not a change.
    bool changeSeen = false;
  };
  const Rect r{{10, 10}, {50, 50}};
  // Example for a masked box: m starts at (10,10), and its child out lies at (40,40) with size 30,
  // so it covers 50 to 80 in the window. The box grows to (10,10) with size 70. Example for a
  // clip: y at -60 inside x at 60 lands on (0,0), within c, and is masked although x itself lies
  // outside c.
  const Case cases[]{
      {"a masked view gives one rectangle and nothing below it",
       "root(m:marked[10,10,50,50](in:label[0,0,10,10] deep:marked[5,5,5,5]))",
       {},
       {r},
       {}},
      {"a label gives a candidate", "root(l:label[10,10,50,50])", {}, {}, {r}},
      {"a masked view outside its clipping ancestor still masks what it draws back in",
       "root(c:clip[0,0,50,50](x:marked[60,60,20,20](y[-60,-60,20,20])))",
       {},
       {Rect{{0, 0}, {20, 20}}},
       {}},
      {"a view outside its clipping ancestor that does not clip is walked through",
       "root(c:clip[0,0,50,50](x[60,60,20,20](y:marked[-60,-60,20,20] l:label[-50,-50,10,10])))",
       {},
       {Rect{{0, 0}, {20, 20}}},
       {Rect{{10, 10}, {10, 10}}}},
      {"a clipping view outside its clipping ancestor hides what is below it",
       "root(c:clip[0,0,50,50](x:clip[60,60,20,20](y:marked[-60,-60,20,20])))",
       {},
       {},
       {}},
      {"a parent that does not clip leaves the window's clip",
       "root(p[0,0,50,50](x:marked[60,60,20,20]))",
       {},
       {Rect{{60, 60}, {20, 20}}},
       {}},
      {"a view without area shows the masks of its overflowing subviews",
       "root(z[10,10,0,50](x:marked[0,0,50,50]))",
       {},
       {r},
       {}},
      {"a masked view without area masks its overflowing subviews",
       "root(z:marked[10,10,50,0](x[0,0,50,50](l:label[0,0,10,10])))",
       {},
       {r},
       {}},
      {"a masked view is one box over what its subviews draw outside it",
       "root(m:marked[10,10,50,50](in[5,5,10,10] out[40,40,30,30](deep[0,0,5,5])))",
       {},
       {Rect{{10, 10}, {70, 70}}},
       {}},
      {"a masked view's box reaches as far as its subviews do, wherever they lie",
       "root(m:marked[30,30,20,20](a[-20,5,5,5] b[5,-20,5,40] c[25,5,10,5]))",
       {},
       {Rect{{10, 10}, {55, 40}}},
       {}},
      {"a masked view's box holds only what its clipping subviews show",
       "root(m:marked[10,10,20,20](k:clip[0,0,10,10](x[0,0,80,80])))",
       {},
       {Rect{{10, 10}, {20, 20}}},
       {}},
      {"a clipping view without area hides its subviews",
       "root(z:clip[10,10,0,50](x:marked[0,0,50,50]))",
       {},
       {},
       {}},
      {"opacity 0.01 is not drawn", "root(m:marked[10,10,50,50]@0.01)", {}, {}, {}},
      {"opacity 0.011 is drawn", "root(m:marked[10,10,50,50]@0.011)", {}, {r}, {}},
      {"a hidden layer is not drawn", "root(m:marked[10,10,50,50]!)", {}, {}, {}},
      {"a layer hidden after its commit is drawn until the next one, and is a change",
       "root(m:marked[10,10,50,50])",
       [](const auto& w) { named(w, "m")->setHidden(true); },
       {r},
       {},
       true},
      {"a layer waiting for layout after its commit is a change",
       "root(m:marked[10,10,50,50])",
       [](const auto& w) { named(w, "m")->layer()->setNeedsLayout(); },
       {r},
       {},
       true},
      {"a masked view moved since its commit is a change, masked where it is drawn",
       "root(m:marked[10,10,50,50])",
       [](const auto& w) {
         // There is no commit after this, so the model says x = 20 while the screen still shows x
         // = 10. The expected rectangle is the drawn one.
         named(w, "m")->setFrame(Rect{{20, 10}, {50, 50}});
       },
       {r},
       {},
       true},
      {"during an animation frames come from the presentation tree",
       "root(m:marked[10,10,50,50])",
       [](const auto& w) {
         // A centre of (135,135) puts the model frame at (110,110). Expecting the old rectangle
         // proves that the walk reads where the view is drawn at the start of the animation, not
         // where it will end.
         View::animate(1s, [&] { named(w, "m")->setCenter({135, 135}); });
         platform::Transaction::commit();
       },
       {r},
       {}},
      {"a clip set after the commit is a change, the box holding what is drawn unclipped",
       "root(m:marked[10,10,50,50](x[40,40,40,40]))",
       [](const auto& w) { named(w, "m")->setClipsToBounds(true); },
       {Rect{{10, 10}, {80, 80}}},
       {},
       true},
      {"a view's layer in a holder that animates is placed where the holder is drawn",
       "root(m:marked[10,10,50,50] h[100,100,50,50])",
       [](const auto& w) {
         borrow(w, "h", "m");
         platform::Transaction::commit();
         // The model origin of h becomes (140,140), which would place m at (150,150). The drawn
         // holder is still at (100,100), hence the expected (110,110). The commit before this
         // settles the lent layer, so that only the holder moves.
         View::animate(1s, [&] { named(w, "h")->setCenter({165, 165}); });
         platform::Transaction::commit();
       },
       {Rect{{110, 110}, {50, 50}}},
       {}},
      {"a view's layer in a stand-alone layer animated from a value is placed where it is drawn",
       "root(m:marked[10,10,50,50])",
       [](const auto& w) {
         auto holder = platform::Layer::make();
         holder->setFrame(Rect{{100, 100}, {80, 80}});
         named(w, "root")->layer()->addSublayer(holder);
         holder->addSublayer(named(w, "m")->layer());
         platform::Transaction::commit();
         platform::BasicAnimation along;
         along.keyPath = "position";
         // Position is the layer's centre: a holder of size 80 centred on (100,100) starts at
         // (60,60), so m at (10,10) within it is drawn at (70,70). Read from the model, with the
         // holder at (100,100), it would be (110,110).
         along.fromValue = platform::Point{100, 100};
         along.duration = 1s;
         holder->addAnimation(along, "slide");
         platform::Transaction::commit();
       },
       {Rect{{70, 70}, {50, 50}}},
       {}},
      {"a view's layer in a hidden holder is not drawn",
       "root(m:marked[10,10,50,50] h[100,100,50,50]!)",
       [](const auto& w) {
         // Neither m nor its superview is hidden; the hidden holder alone keeps the layer off the
         // screen.
         borrow(w, "h", "m");
         platform::Transaction::commit();
       },
       {},
       {}},
      {"a view under a hidden superview whose layer a shown holder draws is masked there",
       "root(p[0,0,100,100]!(m:marked[10,10,50,50]) h[100,100,80,80])",
       [](const auto& w) {
         // The reverse of the hidden holder: p is hidden, but m's layer no longer hangs below it,
         // so what counts is the layer's new parent.
         borrow(w, "h", "m");
         platform::Transaction::commit();
       },
       {Rect{{110, 110}, {50, 50}}},
       {}},
      {"a view taken out of a masked parent's layer is masked with it where it is drawn",
       "root(c:marked[0,0,50,50](x[10,10,20,20] l:label[0,0,10,10]) h[100,100,80,80])",
       [](const auto& w) {
         // Both views still belong to the masked c, so each gets a rectangle of its own where h
         // draws it. The label becomes a mask too, not a candidate, and the box of c stays at its
         // own 50 by 50.
         borrow(w, "h", "x");
         borrow(w, "h", "l");
         platform::Transaction::commit();
       },
       {Rect{{0, 0}, {50, 50}}, Rect{{110, 110}, {20, 20}}, Rect{{100, 100}, {10, 10}}},
       {}},
      {"a view's layer whose view is gone is masked whole",
       "root(l:label[0,0,40,40])",
       [](const auto& w) {
         // The only reference to the label ends with this lambda, while the root layer keeps the
         // label's layer. With no view left to ask, the walk masks the area instead of offering
         // its text as a candidate.
         auto gone = platform::Label::make(Rect{{60, 60}, {30, 30}}, std::string("stray"));
         named(w, "root")->layer()->addSublayer(gone->layer());
         platform::Transaction::commit();
       },
       {Rect{{60, 60}, {30, 30}}},
       {Rect{{0, 0}, {40, 40}}}},
      {"a view's layer whose view lies in no window is masked whole",
       "root(l:label[0,0,40,40])",
       [&strays](const auto& w) {
         // Here the view stays alive but has no window, and the result is the same as for a view
         // that is gone.
         strays.push_back(platform::Label::make(Rect{{60, 60}, {30, 30}}, std::string("stray")));
         named(w, "root")->layer()->addSublayer(strays.back()->layer());
         platform::Transaction::commit();
       },
       {Rect{{60, 60}, {30, 30}}},
       {Rect{{0, 0}, {40, 40}}}},
  };
  for (const auto& c : cases) {
    platform::Application::shared().reset();
    const auto window = testing::maskWalkWindow(c.tree);
    if (c.prepare) c.prepare(window);
    const VernaloMaskWalk walk = resolver_.walk(window, {});
    EXPECT_EQ(walk.rects, c.rects) << c.what;
    std::vector<Rect> candidates;
    for (const auto& candidate : walk.candidates) candidates.push_back(candidate.rect);
    EXPECT_EQ(candidates, c.candidates) << c.what;
    EXPECT_EQ(walk.changeSeen, c.changeSeen) << c.what;
    EXPECT_TRUE(walk.marks.empty()) << c.what;
  }
}

// Puts one marker and one label on the same rectangle, plus a text layer that belongs to no view,
// then follows them from the walk into its resolution.
TEST_F(MaskWalkTest, StandAloneLayersComeBeforeSubviewsAndMarksStandAmongTheRectangles) {
  auto window = testing::maskWalkWindow("root(k:marker[0,0,40,40] l:label[0,0,40,40])");
  auto layer = platform::TextLayer::make();
  layer->setString("layer text");
  layer->setFrame(Rect{{100, 100}, {30, 10}});
  // Added after the layers of k and l, yet expected as the first candidate: the order comes from
  // the walk, not from the order of adding.
  window->subviews().front()->layer()->addSublayer(layer);
  platform::Transaction::commit();

  const VernaloMaskWalk walk = resolver_.walk(window, {});
  // The commit's layout reached the layer of no view: nothing waits for layout.
  EXPECT_FALSE(walk.changeSeen);
  EXPECT_EQ(walk.rects, (std::vector<Rect>{Rect{{0, 0}, {40, 40}}}));
  EXPECT_EQ(walk.marks, walk.rects);
  ASSERT_EQ(walk.candidates.size(), 2U);
  EXPECT_EQ(walk.candidates[0].text, "layer text");
  EXPECT_EQ(walk.candidates[0].rect, (Rect{{100, 100}, {30, 10}}));
  EXPECT_EQ(walk.candidates[1].text, "text");
  // The label lies exactly under the still masked marker: it is not scanned.
  const VernaloMaskResolution resolution = walk.resolution({});
  // With no items passed in, the mark still stands: the rectangles pass through unchanged and the
  // two candidates shrink to one.
  EXPECT_EQ(resolution.rects, walk.rects);
  ASSERT_EQ(resolution.candidates.size(), 1U);
  EXPECT_EQ(resolution.candidates[0].text, "layer text");
  // Once the mark is proven covered, the label is scanned again.
  EXPECT_EQ(walk.resolution(VernaloWalkItems{{0}, {}, {0}}).candidates.size(), 2U);
}

TEST_F(MaskWalkTest, ACandidateWithinAMarkIsDroppedOneReachingFurtherOutStays) {
  const Rect mark{{10, 10}, {50, 20}};
  struct Case {
    Rect candidate;
    bool kept;
  };
  // The mark spans x 10 to 60 and y 10 to 30, and grown by 0.01 it spans 9.99 to 60.01 and 9.99 to
  // 30.01. A left edge of 9.995 is inside and 9.98 is not; a height of 20.02 ends at 30.02, just
  // outside.
  const Case cases[]{
      {mark, false},
      {Rect{{9.995, 10}, {50, 20}}, false},  // within the 0.01 pt growth
      {Rect{{9.98, 10}, {50, 20}}, true},    // 0.02 pt further out
      {Rect{{10, 10}, {50, 20.02}}, true},
      {Rect{{20, 15}, {5, 5}}, false},
  };
  for (const auto& c : cases) {
    const auto kept = VernaloMaskRectResolver::candidates({{c.candidate, "x"}}, {mark});
    EXPECT_EQ(kept.size(), c.kept ? 1U : 0U) << c.candidate.minX() << "," << c.candidate.height();
    // Without marks the same candidate stays, so a drop above is due to the mark alone.
    EXPECT_EQ(VernaloMaskRectResolver::candidates({{c.candidate, "x"}}, {}).size(), 1U);
  }
}

}  // namespace
}  // namespace vernalo
