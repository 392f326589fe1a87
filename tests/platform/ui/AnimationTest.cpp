/*
 * Checks how a layer's model values, its presentation and the clock work together. A setter
 * changes the model at once, Transaction::commit() brings the change to the presentation, and an
 * animation then moves the presentation while the model already holds the final value. Time comes
 * from a manual clock, so a test commits, advances by an exact amount and reads an exact value
 * without sleeping. Views are covered through their layers, which View::animate gives animations
 * for the properties its block changed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "platform/ui/Animation.hpp"
#include "platform/ui/DisplayLink.hpp"
#include "platform/ui/Layer.hpp"
#include "platform/ui/View.hpp"
#include "platform/ui/graphics/Color.hpp"
#include "platform/ui/graphics/Image.hpp"
#include "support/common/ManualClockFixture.hpp"

namespace vernalo::platform {
namespace {

using namespace std::chrono_literals;

// GoogleTest builds a new fixture for each test, so the clock is installed anew each time and the
// timestamps in a test start from zero.
class AnimationTest : public ::testing::Test {
 protected:
  vernalo::testing::ScopedManualClock clock;
};

TEST_F(AnimationTest, ADisplayLinkDeliversSixtyFramesASecondOfTheClock) {
  int frames = 0;
  auto link = DisplayLink::make([&](DisplayLink&) { ++frames; });
  link->start();
  clock->advance(1s);
  EXPECT_EQ(frames, 60);
  // The sixtieth frame falls exactly at the end of the second, so advance includes a frame due at
  // the time it stops on.
  EXPECT_EQ(link->timestamp(), 1s);
  link->invalidate();
  clock->advance(1s);
  EXPECT_EQ(frames, 60);
}

TEST_F(AnimationTest, PresentationStaysApartFromTheModelUntilTheAnimationEnds) {
  auto layer = Layer::make();
  EXPECT_FALSE(layer->presentation());
  Transaction::commit();
  ASSERT_TRUE(layer->presentation());

  bool finished = false;
  // The model takes the end value before the animation is added. Once the animation is gone the
  // presentation shows the model, so a model left at 1 would make the layer jump back to opaque.
  layer->setOpacity(0);
  layer->addAnimation({"opacity", 1.0, 0.0, 1s, TimingFunction::linear,
                       [&](bool ranToEnd) { finished = ranToEnd; }},
                      "fade");
  Transaction::commit();
  EXPECT_EQ(layer->animationKeys(), std::vector<std::string>{"fade"});
  EXPECT_DOUBLE_EQ(layer->presentation()->opacity, 1.0);

  clock->advance(500ms);
  EXPECT_DOUBLE_EQ(layer->opacity(), 0.0);
  // Linear from 1 to 0, half of the 1s gone: 1 - 0.5 = 0.5, while the model has read 0 since the
  // setter.
  EXPECT_DOUBLE_EQ(layer->presentation()->opacity, 0.5);
  EXPECT_FALSE(finished);

  clock->advance(500ms);
  EXPECT_TRUE(finished);
  EXPECT_TRUE(layer->animationKeys().empty());
  EXPECT_DOUBLE_EQ(layer->presentation()->opacity, 0.0);
  EXPECT_EQ(Transaction::runningAnimationCount(), 0u);
}

TEST_F(AnimationTest, AChangeReachesThePresentationAtTheNextCommit) {
  auto layer = Layer::make();
  Transaction::commit();
  layer->setPosition({10, 20});
  EXPECT_EQ(layer->presentation()->position, (Point{0, 0}));
  EXPECT_TRUE(Transaction::hasPendingChanges());
  Transaction::commit();
  EXPECT_EQ(layer->presentation()->position, (Point{10, 20}));

  // An animation without values runs from what shows to the model.
  layer->setPosition({30, 20});
  // The start comes from the presentation, x = 10, and the end from the model, x = 30. After 100ms
  // of 200ms that gives 10 + 20 * 0.5 = 20; y is 20 at both ends and does not move.
  layer->addAnimation({"position", {}, {}, 200ms, TimingFunction::linear, {}}, "move");
  Transaction::commit();
  clock->advance(100ms);
  EXPECT_EQ(layer->presentation()->position, (Point{20, 20}));
  bool removedEarly = true;
  layer->addAnimation({"opacity", 1.0, 0.0, 1s, TimingFunction::linear,
                       [&](bool ranToEnd) { removedEarly = !ranToEnd; }},
                      "fade");
  // Removal calls the completion with false before it returns; no commit or clock step is needed.
  layer->removeAnimation("fade");
  EXPECT_TRUE(removedEarly);
}

TEST_F(AnimationTest, AViewAnimationMovesWhatTheChangesTouch) {
  auto view = View::make({{0, 0}, {100, 100}});
  Transaction::commit();
  bool finished = false;
  View::animate(
      1s,
      [&] {
        view->setAlpha(0);
        view->setCenter({150, 50});
      },
      [&](bool ranToEnd) { finished = ranToEnd; });
  // Alpha was changed first, yet "position" is listed first, so the order of the keys does not
  // follow the order of the changes in the block.
  EXPECT_EQ(view->layer()->animationKeys(), (std::vector<std::string>{"position", "opacity"}));
  EXPECT_DOUBLE_EQ(view->alpha(), 0.0);
  clock->advance(500ms);
  EXPECT_DOUBLE_EQ(view->layer()->presentation()->opacity, 0.5);
  // The view starts centred on (50, 50) and goes to (150, 50), so halfway through it is at x =
  // 100.
  EXPECT_EQ(view->layer()->presentation()->position, (Point{100, 50}));
  clock->advance(500ms);
  EXPECT_TRUE(finished);
  EXPECT_EQ(view->layer()->presentation()->position, (Point{150, 50}));

  // Nothing animatable changed: the completion runs at once.
  finished = false;
  View::animate(
      1s, [] {}, [&](bool ranToEnd) { finished = ranToEnd; });
  EXPECT_TRUE(finished);
}

// What decides where and whether a layer and what it holds are drawn, changed after the commit,
// differs from what the screen draws until the next commit; what only colours it does not, nor a
// property an animation under way moves (the animation draws it).
TEST_F(AnimationTest, AChangeOfWhereOrWhetherALayerIsDrawnStandsOutUntilTheNextCommit) {
  using Change = std::function<void(Layer&)>;
  struct Case {
    const char* what;
    Change change;
    // What changedSinceCommit() must answer after the change and before the next commit.
    bool changes;
  };
  const auto image = std::make_shared<const Image>(Image::filled({4, 4}, 1, Color::white()));
  const Case cases[]{
      {"bounds",
       [](Layer& l) {
         l.setBounds({{0, 0}, {30, 20}});
       },
       true},
      {"a scroll offset",
       [](Layer& l) {
         // Moves the origin of the bounds and keeps the 40 by 40 size, so it shows that the origin
         // alone counts; the case before it changes the size alone.
         l.setBounds({{0, 5}, {40, 40}});
       },
       true},
      {"position",
       [](Layer& l) {
         l.setPosition({1, 2});
       },
       true},
      {"anchor point",
       [](Layer& l) {
         l.setAnchorPoint({0, 0});
       },
       true},
      {"transform",
       [](Layer& l) { l.setTransform(Transform3D::fromAffine(AffineTransform::scale(2, 2))); },
       true},
      {"sublayer transform",
       [](Layer& l) {
         l.setSublayerTransform(Transform3D::fromAffine(AffineTransform::rotation(1)));
       },
       true},
      {"clip", [](Layer& l) { l.setMasksToBounds(true); }, true},
      {"corner radius", [](Layer& l) { l.setCornerRadius(4); }, true},
      {"hidden", [](Layer& l) { l.setHidden(true); }, true},
      {"opacity", [](Layer& l) { l.setOpacity(0.5); }, true},
      {"contents", [&image](Layer& l) { l.setContents(image); }, true},
      {"mask", [](Layer& l) { l.setMask(Layer::make()); }, true},
      {"background colour",
       [](Layer& l) { l.setBackgroundColor(std::make_shared<const Color>(Color::white())); },
       false},
      {"border width", [](Layer& l) { l.setBorderWidth(2); }, false},
      {"z position", [](Layer& l) { l.setZPosition(1); }, false},
      {"a position an animation moves",
       [](Layer& l) {
         l.addAnimation({"position", Point{0, 0}, Point{9, 9}, 1s, TimingFunction::linear, {}},
                        "m");
         // The commit puts the animation under way, so the position set next is a property it
         // already moves and does not count as a change.
         Transaction::commit();
         l.setPosition({5, 5});
       },
       false},
      {"a clip while the position animates",
       [](Layer& l) {
         l.addAnimation({"position", Point{0, 0}, Point{9, 9}, 1s, TimingFunction::linear, {}},
                        "m");
         Transaction::commit();
         // The running animation covers the position alone, so a change to another property still
         // counts.
         l.setMasksToBounds(true);
       },
       true},
  };
  auto uncommitted = Layer::make();
  uncommitted->setPosition({3, 3});
  EXPECT_FALSE(uncommitted->changedSinceCommit()) << "nothing is drawn before the first commit";
  for (const Case& c : cases) {
    auto layer = Layer::make();
    layer->setFrame({{0, 0}, {40, 40}});
    Transaction::commit();
    EXPECT_FALSE(layer->changedSinceCommit()) << c.what;
    c.change(*layer);
    EXPECT_EQ(layer->changedSinceCommit(), c.changes) << c.what;
    // The commit must clear the difference in all cases, including those where it was never
    // reported, so no case leaves a change standing.
    Transaction::commit();
    EXPECT_FALSE(layer->changedSinceCommit()) << c.what << ", committed";
  }
}

}  // namespace
}  // namespace vernalo::platform
