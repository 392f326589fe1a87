#include <gtest/gtest.h>

#include <chrono>

#include "platform/ui/Animation.hpp"
#include "platform/ui/DisplayLink.hpp"
#include "platform/ui/Layer.hpp"
#include "platform/ui/View.hpp"
#include "support/common/ManualClockFixture.hpp"

namespace vernalo::platform {
namespace {

using namespace std::chrono_literals;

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
  layer->setOpacity(0);
  layer->addAnimation({"opacity", 1.0, 0.0, 1s, TimingFunction::linear,
                       [&](bool ranToEnd) { finished = ranToEnd; }},
                      "fade");
  Transaction::commit();
  EXPECT_EQ(layer->animationKeys(), std::vector<std::string>{"fade"});
  EXPECT_DOUBLE_EQ(layer->presentation()->opacity, 1.0);

  clock->advance(500ms);
  EXPECT_DOUBLE_EQ(layer->opacity(), 0.0);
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
  layer->addAnimation({"position", {}, {}, 200ms, TimingFunction::linear, {}}, "move");
  Transaction::commit();
  clock->advance(100ms);
  EXPECT_EQ(layer->presentation()->position, (Point{20, 20}));
  bool removedEarly = true;
  layer->addAnimation({"opacity", 1.0, 0.0, 1s, TimingFunction::linear,
                       [&](bool ranToEnd) { removedEarly = !ranToEnd; }},
                      "fade");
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
  EXPECT_EQ(view->layer()->animationKeys(), (std::vector<std::string>{"position", "opacity"}));
  EXPECT_DOUBLE_EQ(view->alpha(), 0.0);
  clock->advance(500ms);
  EXPECT_DOUBLE_EQ(view->layer()->presentation()->opacity, 0.5);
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

}  // namespace
}  // namespace vernalo::platform
