// Privacy at the pixel: whatever masked content draws is mask black in the emitted frame, decoded,
// and no masked string reaches a wireframe record. Hand-written trees for the geometries that
// once let masked content through (each row fails on a renderer and mask walk that disagree about
// it), then random trees from fixed seeds; every failure the random trees or the fuzz program
// find becomes a row here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/common/ManualClockFixture.hpp"
#include "support/recording/PrivacyProperty.hpp"
#include "support/recording/PrivacyTrees.hpp"

namespace vernalo {
namespace {

using platform::Rect;
using Kind = testing::PrivacyNode::Kind;
using Level = VernaloScreenRecordingTextPrivacy;
using testing::PrivacyNode;
using testing::PrivacyTree;

PrivacyNode node(Kind kind, Rect frame, std::vector<PrivacyNode> children = {}) {
  PrivacyNode n;
  n.kind = kind;
  n.frame = frame;
  n.children = std::move(children);
  n.masked = kind == Kind::marked || kind == Kind::vault || kind == Kind::secureField;
  return n;
}

PrivacyNode filled(PrivacyNode n) {
  n.background = 0;
  return n;
}

PrivacyNode label(Rect frame, std::string text, double fontSize, int lines, bool masked) {
  PrivacyNode n = node(Kind::label, frame);
  n.token = text.substr(0, text.find(' '));
  n.text = std::move(text);
  n.fontSize = fontSize;
  n.lines = lines;
  n.masked = masked;
  if (const auto at = n.text.find("holder@"); at != std::string::npos) {
    const auto start = n.text.rfind(' ', at) + 1;
    n.email = n.text.substr(start, n.text.find_first_of(" \n", at) - start);
    n.maskedText = !masked;
  }
  return n;
}

class PrivacyPropertyTest : public ::testing::Test {
 protected:
  void TearDown() override {
    platform::Application::shared().reset();
    platform::Screen::main().setScale(1);
  }

  testing::ScopedManualClock clock;
};

TEST_F(PrivacyPropertyTest, MaskedContentIsBlackWhereverItIsDrawn) {
  struct Case {
    const char* what;
    PrivacyTree tree;
  };
  const auto tree = [](Level level, std::vector<PrivacyNode> roots) {
    return PrivacyTree{level, std::move(roots)};
  };
  const Case cases[]{
      {"a marked view under a parent without width",
       tree(Level::allow, {node(Kind::container, Rect{{10, 10}, {0, 50}},
                                {filled(node(Kind::marked, Rect{{0, 0}, {50, 50}}))})})},
      {"a marked view whose non-clipping parent lies outside the clip and reaches back",
       tree(Level::allow,
            {node(Kind::container, Rect{{0, 0}, {80, 80}},
                  {node(Kind::container, Rect{{100, 100}, {20, 20}},
                        {filled(node(Kind::marked, Rect{{-90, -90}, {40, 40}}))})})})},
      {"an e-mail label under a parent without height",
       tree(Level::allow, {node(Kind::container, Rect{{10, 10}, {140, 0}},
                                {label(Rect{{0, 0}, {140, 24}}, "Mail pa.holder@mail.example.com",
                                       14, 1, false)})})},
      {"a secure field under a parent without area",
       tree(Level::allow,
            {node(Kind::container, Rect{{20, 20}, {0, 0}}, {[] {
                    PrivacyNode field = filled(node(Kind::secureField, Rect{{0, 0}, {120, 30}}));
                    field.text = "Tk1z hunter";
                    field.token = "Tk1z";
                    return field;
                  }()})})},
      {"what a masked view's subviews draw outside it",
       tree(Level::allow, {node(Kind::marked, Rect{{10, 10}, {30, 30}},
                                {filled(node(Kind::container, Rect{{20, 20}, {60, 60}}))})})},
      {"a masked label's 28-point text in a 14-point frame",
       tree(Level::maskAll, {label(Rect{{10, 60}, {140, 14}}, "Tk1z SECRET", 28, 1, true)})},
      {"a masked multi-line label in a one-line frame",
       tree(Level::maskAll,
            {label(Rect{{10, 20}, {140, 18}},
                   "Tk1z SECRET LINE ONE\nSECRET LINE TWO\nSECRET LINE THREE\nSECRET LINE FOUR", 14,
                   0, true)})},
      {"an e-mail on a label's overflow line",
       tree(Level::allow, {label(Rect{{10, 20}, {140, 18}},
                                 "Tk1z Delivery to\npb.holder@mail.example.com", 14, 0, false)})},
      {"a tight masked label's corners",
       tree(Level::maskAll,
            {filled(label(Rect{{10, 20}, {60, 16}}, "Tk1z WWWWWWWWWW", 17, 1, true))})},
      {"a marked view's rounded-looking corners at 10 points",
       tree(Level::allow, {filled(node(Kind::marked, Rect{{10, 20}, {100, 60}}))})},
  };
  testing::PrivacyPropertyRig rig;
  for (const auto& c : cases) {
    EXPECT_EQ(rig.checkScreenshot(c.tree), "") << c.what;
    EXPECT_GT(rig.drawnPixels(), 50) << c.what << ": the masked content is drawn";
    EXPECT_EQ(rig.checkWireframe(c.tree), "") << c.what;
  }
}

// A view at 0.005 opacity is not looked at by the mask walk; the frame must not show it either.
TEST_F(PrivacyPropertyTest, AViewTheWalkTakesForInvisibleLeavesNoTraceInTheFrame) {
  for (const double alpha : {0.005, 0.01}) {
    PrivacyNode faint = filled(node(Kind::container, Rect{{20, 20}, {96, 96}}));
    faint.alpha = alpha;
    faint.masked = true;  // left out of the drawing without it
    const PrivacyTree tree{Level::allow, {faint}};
    testing::PrivacyPropertyRig rig(100);
    std::string failure;
    const auto with = rig.emittedFrame(tree, true, failure);
    ASSERT_TRUE(with) << failure;
    const auto without = rig.emittedFrame(tree, false, failure);
    ASSERT_TRUE(without) << failure;
    EXPECT_EQ(with->meanLuma(40, 40, 232, 232), without->meanLuma(40, 40, 232, 232)) << alpha;
    EXPECT_EQ(with->rgb, without->rgb) << alpha;
  }
}

// Trees the first dimensions drew from these seeds failed with no leak at all: removing a masked
// view from the second drawing moved its siblings in the stacking order.
TEST_F(PrivacyPropertyTest, SeedsOfTheFirstDimensionsHold) {
  testing::PrivacyPropertyRig rig;
  for (const std::uint64_t seed : {6131U, 6196U}) {
    testing::PrivacyChoices choices(seed);
    const PrivacyTree tree =
        testing::PrivacyTreeGenerator(choices, testing::PrivacyTreeGenerator::Dimensions::first)
            .generate();
    EXPECT_EQ(rig.checkScreenshot(tree), "") << "seed " << seed;
    EXPECT_EQ(rig.checkWireframe(tree), "") << "seed " << seed;
  }
}

TEST_F(PrivacyPropertyTest, RandomTreesKeepMaskedContentOutOfFramesAndRecords) {
  constexpr std::uint64_t kTrees = 300;
  testing::PrivacyPropertyRig rig;
  std::int64_t drawn = 0;
  double brightest = 0;
  for (std::uint64_t seed = 1; seed <= kTrees; ++seed) {
    testing::PrivacyChoices choices(seed);
    const PrivacyTree tree = testing::PrivacyTreeGenerator(choices).generate();
    const std::string screenshot = rig.checkScreenshot(tree);
    ASSERT_EQ(screenshot, "") << "seed " << seed;
    drawn += rig.drawnPixels();
    brightest = std::max(brightest, rig.brightestCovered());
    ASSERT_EQ(rig.checkWireframe(tree), "") << "seed " << seed;
  }
  // The trees do draw masked content where the frame shows it, and change after their commit.
  EXPECT_GT(drawn, 10'000);
  EXPECT_GT(rig.lateDrops(), 5);
  RecordProperty("masked_pixels", std::to_string(drawn));
  RecordProperty("brightest_covered_luma", std::to_string(brightest));
}

}  // namespace
}  // namespace vernalo
