#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/HierarchyWalk.hpp"
#include "support/common/UiTrees.hpp"

namespace vernalo::platform {
namespace {

using testing::nameOf;
using testing::tree;

std::string join(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

struct WalkCase {
  const char* tree;
  const char* views;    // every view, walk order
  const char* visible;  // views kept when hidden and faint (effective alpha <= 0.01) ones are cut
  const char* layers;   // every layer, walk order
};

TEST(HierarchyWalk, VisitsInTheOrderCaptureReads) {
  const std::vector<WalkCase> table = {
      {"a", "a", "a", "a"},
      {"a(b c)", "a b c", "a b c", "a b c"},
      {"a(b(d e) c)", "a b d e c", "a b d e c", "a b d e c"},
      // Stand-alone sublayers come before the layers of subviews, whatever order they were added
      // in.
      {"a(b *x c *y)", "a b c", "a b c", "a x y b c"},
      {"a(b(*z d))", "a b d", "a b d", "a b z d"},
      // A hidden view is cut with its subviews.
      {"a(b!(d) c)", "a b d c", "a c", "a b d c"},
      // The threshold is on the effective alpha: 0.01 is cut, 0.011 kept.
      {"a(b@0.01 c@0.011)", "a b c", "a c", "a b c"},
      {"a(b@0.5(d@0.02 e@0.022))", "a b d e", "a b e", "a b d e"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.tree);
    auto root = tree(c.tree);
    std::vector<std::string> views;
    std::vector<std::string> visible;
    std::vector<std::string> layers;
    walkViews(*root, [&](View& v, double) {
      views.push_back(nameOf(v));
      return true;
    });
    walkViews(*root, [&](View& v, double alpha) {
      if (v.isHidden() || !isVisibleAlpha(alpha)) return false;
      visible.push_back(nameOf(v));
      return true;
    });
    walkLayers(*root->layer(), [&](Layer& l) {
      layers.push_back(l.name());
      return true;
    });
    EXPECT_EQ(join(views), c.views);
    EXPECT_EQ(join(visible), c.visible);
    EXPECT_EQ(join(layers), c.layers);
  }
}

struct HitCase {
  const char* tree;
  Point point;      // in the root's coordinates
  const char* hit;  // "" for none
};

TEST(HierarchyHitTest, PicksTheTopmostViewThatTakesTouches) {
  const std::vector<HitCase> table = {
      {"a(b c)", {10, 10}, "c"},
      {"a(b c[50,50,50,50])", {10, 10}, "b"},
      {"a(b c[50,50,50,50])", {60, 60}, "c"},
      {"a(b(d[0,0,10,10]) c[50,0,50,50])", {5, 5}, "d"},
      {"a(b c!)", {10, 10}, "b"},
      {"a(b c@0.01)", {10, 10}, "b"},
      {"a(b c@0.011)", {10, 10}, "c"},
      {"a(b c~)", {10, 10}, "b"},
      // Touches outside a view's bounds never reach its subviews, clipped or not.
      {"a(b[0,0,10,10](d[20,20,10,10]))", {25, 25}, "a"},
      {"a", {150, 10}, ""},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.tree);
    auto root = tree(c.tree);
    auto hit = root->hitTest(c.point);
    EXPECT_EQ(hit ? nameOf(*hit) : "", c.hit);
  }
}

TEST(HierarchyGeometry, ConvertsThroughScrollOffsetsAndTransforms) {
  auto root = tree("a(b[10,20,50,50](d[5,5,10,10]))");
  auto b = root->subviews()[0];
  auto d = b->subviews()[0];
  EXPECT_EQ(d->convertPointTo({0, 0}, root.get()), (Point{15, 25}));
  // A stand-alone layer converts through the layers of the views above it.
  auto x = Layer::make();
  x->setFrame({{1, 2}, {3, 4}});
  d->layer()->addSublayer(x);
  EXPECT_EQ(x->convertRectTo(x->bounds(), root->layer().get()), (Rect{{16, 27}, {3, 4}}));
  // The bounds origin is the scroll offset: content moves up by it.
  b->setBounds({{0, 5}, {50, 50}});
  EXPECT_EQ(d->convertPointTo({0, 0}, root.get()), (Point{15, 20}));
  EXPECT_EQ(root->convertPointTo({15, 20}, d.get()), (Point{0, 0}));
  // A transform turns about the centre: scaling b by 2 doubles distances from its centre (35, 45).
  b->setBounds({{0, 0}, {50, 50}});
  b->setTransform(AffineTransform::scale(2, 2));
  EXPECT_EQ(d->convertPointTo({0, 0}, root.get()), (Point{-5, 5}));
  EXPECT_EQ(b->frame(), (Rect{{-15, -5}, {100, 100}}));
  EXPECT_EQ(root->hitTest({5, 10}), d);
}

TEST(HierarchyLayers, AViewsLayerHoldsItsSubviewsLayersInSubviewOrder) {
  auto root = tree("a(b *x c)");
  auto b = root->subviews()[0];
  auto c = root->subviews()[1];
  root->sendSubviewToBack(*c);
  std::vector<std::string> names;
  for (const auto& l : root->layer()->sublayers()) names.push_back(l->name());
  EXPECT_EQ(join(names), "c b x");
  EXPECT_EQ(b->layer()->delegateView(), b);
  b->removeFromSuperview();
  EXPECT_EQ(b->superview(), nullptr);
  EXPECT_EQ(b->layer()->superlayer(), nullptr);
}

}  // namespace
}  // namespace vernalo::platform
