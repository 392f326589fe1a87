// Privacy at the pixel: whatever masked content draws is mask black in the emitted frame, decoded,
// and no masked string reaches a wireframe record. Hand-written trees for the geometries that
// once let masked content through (each row fails on a renderer and mask walk that disagree about
// it), then random trees from fixed seeds; every failure the random trees or the fuzz program
// find becomes a row here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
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

// The node's text holding secret B: every word longer, the address another one.
PrivacyNode withSecretB(PrivacyNode n) {
  if (!n.email.empty()) n.emailB = "b.longer." + n.email;
  n.textB.clear();
  std::size_t at = 0;
  while (at < n.text.size()) {
    const std::size_t end = std::min(n.text.find_first_of(" \n", at), n.text.size());
    const std::string word = n.text.substr(at, end - at);
    n.textB += word == n.email ? n.emailB : word.empty() ? word : word + "wmq";
    if (end < n.text.size()) n.textB += n.text[end];
    at = end + 1;
  }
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
  return withSecretB(std::move(n));
}

// A node that draws `text` (as text, an image or its own drawing) at 17 points.
PrivacyNode showing(Kind kind, Rect frame, std::string text) {
  PrivacyNode n = node(kind, frame);
  n.token = text.substr(0, text.find(' '));
  n.text = std::move(text);
  n.fontSize = 17;
  if (const auto at = n.text.find("holder@"); at != std::string::npos) {
    const auto start = n.text.rfind(' ', at) + 1;
    n.email = n.text.substr(start, n.text.find_first_of(" \n", at) - start);
  }
  return withSecretB(std::move(n));
}

PrivacyNode with(PrivacyNode n, const std::function<void(PrivacyNode&)>& change) {
  change(n);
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
                    return withSecretB(std::move(field));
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

// What draws over, as and beside masked content: an opaque top-level view or a controller presented
// full screen over a marked card, images painted as pattern colours, a host's own drawing in
// image views and platform containers, a label's layer inside a marked card's layer, a
// stand-alone layer's image taken away after the commit, and masked text whose box would follow
// its ink. The covers, the pattern colours, the host's drawing in an image view and in a
// container, the borrowed layer, the image taken away and the toolbar and tab titles showed their
// secret (or told the two secrets apart) in the emitted frame before the masks followed every
// layer that draws a run; the other rows are their controls.
TEST_F(PrivacyPropertyTest, WhatCoversPatternsHostDrawingAndBorrowedLayersDrawIsCovered) {
  using Cover = PrivacyTree::Cover;
  using ImageLevel = VernaloScreenRecordingImagePrivacy;
  const Rect screen{{0, 0}, testing::kPrivacyTreeWindow};
  const auto card = [&screen](std::vector<PrivacyNode> children = {}) {
    return filled(node(Kind::marked, screen, std::move(children)));
  };
  const auto covered = [&](Level level, Cover cover, PrivacyNode top) {
    PrivacyNode over = node(Kind::container, screen, {std::move(top)});
    over.background = 6;
    return PrivacyTree{level, {card(), over}, ImageLevel::allow, cover};
  };
  const auto title =
      with(showing(Kind::navigationBar, Rect{{0, 20}, {160, 44}}, "Tk1z Ann Shopper"),
           [](PrivacyNode& n) { n.textMasked = true; });
  const auto placeholder =
      with(showing(Kind::placeholder, Rect{{10, 80}, {150, 34}}, "pa.holder@mail.example.com"),
           [](PrivacyNode& n) { n.maskedText = true; });
  const auto painted = [](PrivacyNode::Pattern pattern) {
    return with(showing(Kind::patterned, Rect{{10, 20}, {140, 90}}, "Tk1z Ann Shopper"),
                [pattern](PrivacyNode& n) {
                  n.pattern = pattern;
                  n.imageMasked = true;
                });
  };
  const auto hostDrawn = [](Kind kind) {
    return with(showing(kind, Rect{{10, 40}, {140, 60}}, "Tk1z Ann Shopper"),
                [kind](PrivacyNode& n) {
                  n.ink = 1;
                  // Drawing of its own in a plain view or a container fails closed.
                  if (kind == Kind::hostView || kind == Kind::hostContainer) {
                    n.masked = true;
                  } else {
                    n.textMasked = true;
                  }
                });
  };
  // Drawn below the card, which does not clip; built in a parent placed elsewhere.
  const auto borrowedLabel =
      with(showing(Kind::label, Rect{{-10, 45}, {140, 30}}, "Tk2z Ann Shopper"),
           [](PrivacyNode& n) { n.borrowed = true; });
  const auto takenImage = with(
      showing(Kind::imageLayer, Rect{{10, 10}, {120, 60}}, "Tk2z Ann Shopper"), [](PrivacyNode& n) {
        n.masked = true;
        n.late = PrivacyNode::Late::contents;
      });
  const auto addressLabel =
      with(showing(Kind::label, Rect{{5, 40}, {150, 20}}, "pa.holder@mail.example.com"),
           [](PrivacyNode& n) {
             n.fontSize = 8;
             n.maskedText = true;
           });
  // Text the level masks in a shown view, and an address in text, at 11 points.
  const auto textOf = [](Kind kind, Rect frame) {
    return with(showing(kind, frame, "Tk3z Ann Shopper"), [](PrivacyNode& n) {
      n.fontSize = 11;
      n.textMasked = true;
    });
  };
  const auto addressOf = [](Kind kind, Rect frame) {
    return with(showing(kind, frame, "pa.holder@mail.example.com"), [](PrivacyNode& n) {
      n.fontSize = 11;
      n.maskedText = true;
    });
  };
  struct Case {
    const char* what;
    PrivacyTree tree;
  };
  const Case cases[]{
      {"a navigation title under MaskAll on an opaque top-level view over a marked card",
       covered(Level::maskAll, Cover::topView, title)},
      {"a navigation title under MaskAll on a controller presented full screen over a marked card",
       covered(Level::maskAll, Cover::presented, title)},
      {"a placeholder's address on a controller presented full screen over a marked card",
       covered(Level::allow, Cover::presented, placeholder)},
      {"an image as a background colour under images MaskAll",
       PrivacyTree{Level::allow, {painted(PrivacyNode::Pattern::background)}, ImageLevel::maskAll}},
      {"an image as a border colour under images MaskAll",
       PrivacyTree{Level::allow, {painted(PrivacyNode::Pattern::border)}, ImageLevel::maskAll}},
      {"an image view's own drawing through Pango under MaskAll",
       PrivacyTree{Level::maskAll, {hostDrawn(Kind::hostImageView)}}},
      {"a platform container's own drawing through Pango under images MaskAll",
       PrivacyTree{Level::allow, {hostDrawn(Kind::hostContainer)}, ImageLevel::maskAll}},
      {"a plain view's own drawing through Pango under Allow",
       PrivacyTree{Level::allow, {hostDrawn(Kind::hostView)}}},
      {"a platform container's own drawing through Pango under Allow",
       PrivacyTree{Level::allow, {hostDrawn(Kind::hostContainer)}}},
      {"a label's layer added to a marked card's layer",
       PrivacyTree{
           Level::allow,
           {node(Kind::container, Rect{{0, 50}, {160, 110}},
                 {filled(node(Kind::marked, Rect{{20, -30}, {100, 40}}, {borrowedLabel}))})}}},
      {"a stand-alone layer's image taken away after the commit under images MaskAll",
       PrivacyTree{
           Level::allow, {node(Kind::container, screen, {takenImage})}, ImageLevel::maskAll}},
      {"a navigation title under MaskAll, one name longer than the other",
       PrivacyTree{Level::maskAll, {title}}},
      {"an address under Allow, one address longer than the other",
       PrivacyTree{Level::allow, {addressLabel}}},
      {"a back title under MaskAll, one name longer than the other",
       PrivacyTree{Level::maskAll, {with(title, [](PrivacyNode& n) { n.lines = 1; })}}},
      {"a toolbar item under MaskAll, one name longer than the other",
       PrivacyTree{Level::maskAll, {textOf(Kind::toolbar, Rect{{0, 100}, {160, 44}})}}},
      {"a tab title under MaskAll, one name longer than the other",
       PrivacyTree{Level::maskAll, {textOf(Kind::tabBar, Rect{{0, 100}, {160, 49}})}}},
      {"a segment title's address under Allow, one address longer than the other",
       PrivacyTree{Level::allow, {addressOf(Kind::segmented, Rect{{5, 40}, {150, 32}})}}},
      {"a field's address under Allow, one address longer than the other",
       PrivacyTree{Level::allow, {addressOf(Kind::field, Rect{{5, 40}, {150, 34}})}}},
      {"a text layer's address under Allow, one address longer than the other",
       PrivacyTree{Level::allow, {addressOf(Kind::textLayer, Rect{{5, 40}, {150, 34}})}}},
      {"a masking text layer under MaskInputs, one name longer than the other",
       PrivacyTree{Level::maskInputs,
                   {with(textOf(Kind::maskedByText, Rect{{5, 40}, {150, 34}}),
                         [](PrivacyNode& n) { n.background = 0; })}}},
  };
  testing::PrivacyPropertyRig rig;
  for (const auto& c : cases) {
    const int drops = rig.lateDrops();
    EXPECT_EQ(rig.checkScreenshot(c.tree), "") << c.what << "\n" << c.tree.describe();
    if (c.tree.changesLate()) {
      // The passes in the turn of the change are dropped (each secret's); the ones after the
      // commit no longer draw the image.
      EXPECT_EQ(rig.lateDrops() - drops, 2) << c.what;
    } else {
      // A masked pattern is painted flat, alike for both secrets (which the check above
      // compares): its secret is drawn, not left to be found under a mask.
      const bool flat =
          c.tree.any([](const PrivacyNode& n) { return n.imageMasked && n.paintsImageBeneath(); });
      EXPECT_GT(flat ? rig.drawnSecretPixels(c.tree) : rig.drawnPixels(), 50)
          << c.what << ": the masked content is drawn";
    }
    EXPECT_EQ(rig.checkWireframe(c.tree), "") << c.what;
  }
}

// A photo an image view paints beside its symbol, and text on a pattern the image level masks:
// the photo never shows (the two secrets' frames are the same), the symbol and the text their
// levels show do. Each row showed the photo, or masked the text with the pattern, before images
// were judged one by one and a masked pattern was painted flat where it is painted.
TEST_F(PrivacyPropertyTest, PhotosBesideSymbolsAndTextOnPatterns) {
  using ImageLevel = VernaloScreenRecordingImagePrivacy;
  using Pattern = PrivacyNode::Pattern;
  const auto symbolPhoto = [](Pattern pattern) {
    return with(showing(Kind::symbolImageView, Rect{{10, 20}, {140, 90}}, "Tk1z Ann Shopper"),
                [pattern](PrivacyNode& n) {
                  n.pattern = pattern;
                  n.imageMasked = true;
                });
  };
  const auto textured = [](Rect frame, Pattern pattern, Level level) {
    PrivacyNode card =
        with(showing(Kind::patterned, frame, "Tk1z Ann Shopper"), [pattern](PrivacyNode& n) {
          n.pattern = pattern;
          n.imageMasked = true;
        });
    for (const Rect at : {Rect{{6, 8}, {120, 24}}, Rect{{6, 52}, {120, 44}}}) {
      PrivacyNode text = label(at, "Tk2z Member since 2019", 14, 0, level == Level::maskAll);
      text.shownText = !text.masked;
      text.ink = 2;
      card.children.push_back(std::move(text));
    }
    return card;
  };
  const Rect screen{{0, 0}, testing::kPrivacyTreeWindow};
  const Rect part{{6, 14}, {148, 120}};
  struct Case {
    const char* what;
    PrivacyTree tree;
  };
  const Case cases[]{
      {"a photo as a symbol image view's contents under images MaskNonBundled",
       PrivacyTree{Level::allow, {symbolPhoto(Pattern::none)}, ImageLevel::maskNonBundled}},
      {"a photo as a symbol image view's background under images MaskNonBundled",
       PrivacyTree{Level::allow, {symbolPhoto(Pattern::background)}, ImageLevel::maskNonBundled}},
      {"labels on a textured card under images MaskAll",
       PrivacyTree{
           Level::allow, {textured(part, Pattern::background, Level::allow)}, ImageLevel::maskAll}},
      {"labels on a textured root view under images MaskNonBundled",
       PrivacyTree{Level::maskInputs,
                   {textured(screen, Pattern::background, Level::maskInputs)},
                   ImageLevel::maskNonBundled}},
      {"labels in a textured border under images MaskAll",
       PrivacyTree{
           Level::allow, {textured(part, Pattern::border, Level::allow)}, ImageLevel::maskAll}},
      // Control: the labels' own level masks them.
      {"labels masked by text MaskAll on a textured card under images MaskAll",
       PrivacyTree{Level::maskAll,
                   {textured(part, Pattern::background, Level::maskAll)},
                   ImageLevel::maskAll}},
  };
  testing::PrivacyPropertyRig rig;
  for (const auto& c : cases) {
    EXPECT_EQ(rig.checkScreenshot(c.tree), "") << c.what << "\n" << c.tree.describe();
    EXPECT_GT(rig.drawnSecretPixels(c.tree), 50) << c.what << ": the photo is drawn";
    EXPECT_EQ(rig.checkWireframe(c.tree), "") << c.what;
  }
  // Control of the oracle: labels said to be shown that text MaskAll masks fail it.
  PrivacyNode card = textured(part, Pattern::background, Level::maskAll);
  for (PrivacyNode& text : card.children) text.shownText = true;
  const std::string over =
      rig.checkScreenshot(PrivacyTree{Level::maskAll, {card}, ImageLevel::maskAll});
  EXPECT_NE(over.find("pixels of text its level shows are masked"), std::string::npos) << over;
}

// Content wrapped for masking and laid out again by the host before the commit: set elsewhere,
// grown, its label hanging past it; and a header wrapped for unmasking whose label the host takes
// out again (a recycled view), under text MaskAll. Each row showed its secret in the frame or in
// the wireframe records before the wrapped content counted as marked and the marks followed the
// hierarchy in the wireframe pass too.
TEST_F(PrivacyPropertyTest, WrappedContentAndRecycledViewsFollowTheHostsLayout) {
  using Relayout = PrivacyNode::Relayout;
  const auto card = [](Relayout relayout, double by) {
    PrivacyNode n = filled(node(Kind::container, Rect{{10, 20}, {90, 40}},
                                {label(Rect{{4, 4}, {80, 30}}, "Tk1z Holdername", 17, 1, true)}));
    n.masked = true;
    n.wrapped = relayout;
    n.relayoutBy = by;
    return n;
  };
  const auto header = [](Level level) {
    PrivacyNode n = node(
        Kind::container, Rect{{0, 30}, {160, 40}},
        {label(Rect{{60, 70}, {90, 30}}, "Tk2z Moved Holdername", 17, 1, level == Level::maskAll),
         label(Rect{{4, 4}, {90, 30}}, "Tk3z Title", 17, 1, false)});
    n.unmaskWrapped = true;
    n.children[0].leaves = true;
    return n;
  };
  struct Case {
    const char* what;
    PrivacyTree tree;
  };
  const Case cases[]{
      {"wrapped content set to another place",
       PrivacyTree{Level::allow, {card(Relayout::move, 40)}}},
      {"wrapped content grown", PrivacyTree{Level::allow, {card(Relayout::grow, 40)}}},
      {"wrapped content with its label hanging past it",
       PrivacyTree{Level::allow, {card(Relayout::overflow, 40)}}},
      {"a label leaving an unmask-wrapped header under MaskAll",
       PrivacyTree{Level::maskAll, {header(Level::maskAll)}}},
      {"a label leaving an unmask-wrapped header under Allow",
       PrivacyTree{Level::allow, {header(Level::allow)}}},
  };
  testing::PrivacyPropertyRig rig;
  for (const auto& c : cases) {
    EXPECT_EQ(rig.checkScreenshot(c.tree), "") << c.what << "\n" << c.tree.describe();
    EXPECT_EQ(rig.checkWireframe(c.tree), "") << c.what;
  }
}

// A cover that draws the marked card below it itself (the card's layer borrowed into the cover's,
// or a header of the cover drawing the card where it lies), and a view whose layer mask is a
// marked chart's layer: the card and the chart's shape showed in the emitted frame before a cover
// no longer proved what it draws itself and a mask's shape was judged with the view it belongs to
// (all rows but the top-level view holding the card's layer: the card's layer then leaves the
// window's, and no cover proposes it).
TEST_F(PrivacyPropertyTest, WhatACoverDrawsOfTheCardAndAMarkedMasksShapeAreCovered) {
  using Cover = PrivacyTree::Cover;
  using Draws = PrivacyTree::CoverDraws;
  const Rect screen{{0, 0}, testing::kPrivacyTreeWindow};
  const auto drawing = [&screen](Cover cover, Draws draws) {
    PrivacyNode card = filled(node(Kind::marked, Rect{{10, 10}, {140, 130}},
                                   {with(filled(node(Kind::container, Rect{{10, 20}, {40, 90}})),
                                         [](PrivacyNode& n) { n.background = 2; })}));
    card.background = 1;
    PrivacyNode over = node(Kind::container, screen);
    over.background = 6;
    PrivacyTree tree{Level::allow, {card, over}, VernaloScreenRecordingImagePrivacy::allow, cover};
    tree.coverDraws = draws;
    return tree;
  };
  const auto chart = [] {
    PrivacyNode marked = node(Kind::marked, Rect{{0, 0}, {120, 100}});
    for (int i = 0; i < 4; ++i) {
      marked.children.push_back(
          with(node(Kind::container, Rect{{4.0 + 20 * i, 30.0 - 8 * i}, {14, 70.0 + 8 * i}}),
               [i](PrivacyNode& n) { n.background = i % 3; }));
    }
    return std::make_shared<const PrivacyNode>(std::move(marked));
  };
  const auto shaped = [&chart](Rect frame) {
    return with(node(Kind::container, frame), [&chart](PrivacyNode& n) {
      n.background = 3;
      n.maskView = chart();
    });
  };
  struct Case {
    const char* what;
    PrivacyTree tree;
  };
  const Case cases[]{
      {"a marked card's layer borrowed into an opaque top-level view",
       drawing(Cover::topView, Draws::borrowedCard)},
      {"a marked card's layer borrowed into a controller presented full screen",
       drawing(Cover::presented, Draws::borrowedCard)},
      {"a marked card drawn by an opaque top-level view's header",
       drawing(Cover::topView, Draws::header)},
      {"a marked card drawn by the header of a controller presented full screen",
       drawing(Cover::presented, Draws::header)},
      {"a marked card drawn as a thumbnail by an opaque top-level view's header",
       drawing(Cover::topView, Draws::thumbnail)},
      {"a view whose layer mask is a marked chart's layer",
       PrivacyTree{Level::allow, {shaped(Rect{{20, 40}, {130, 110}})}}},
      {"a view inside a container whose layer mask is a marked chart's layer",
       PrivacyTree{Level::allow,
                   {node(Kind::container, Rect{{10, 10}, {140, 140}},
                         {shaped(Rect{{5, 30}, {130, 100}})})}}},
  };
  testing::PrivacyPropertyRig rig;
  for (const auto& c : cases) {
    EXPECT_EQ(rig.checkScreenshot(c.tree), "") << c.what << "\n" << c.tree.describe();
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
    const auto with = rig.emittedFrame(tree, testing::PrivacyDrawing{}, failure);
    ASSERT_TRUE(with) << failure;
    const auto without =
        rig.emittedFrame(tree, testing::PrivacyDrawing{.withMasked = false}, failure);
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
        testing::PrivacyTreeGenerator(choices, testing::PrivacyDimensions::first()).generate();
    EXPECT_EQ(rig.checkScreenshot(tree), "") << "seed " << seed;
    EXPECT_EQ(rig.checkWireframe(tree), "") << "seed " << seed;
  }
}

// Controls and pattern colours alone drew this tree: a tab bar scaled down over the top edge of
// a view whose pattern background holds an image and whose transform changes after the commit.
TEST_F(PrivacyPropertyTest, SeedsOfControlsAndPatternsHold) {
  using testing::PrivacyDimension;
  testing::PrivacyPropertyRig rig;
  const auto dimensions = testing::PrivacyDimensions::first()
                              .with(PrivacyDimension::controls)
                              .with(PrivacyDimension::patterns);
  for (const std::uint64_t seed : {46U}) {
    testing::PrivacyChoices choices(seed);
    const PrivacyTree tree = testing::PrivacyTreeGenerator(choices, dimensions).generate();
    EXPECT_EQ(rig.checkScreenshot(tree), "") << "seed " << seed << "\n" << tree.describe();
    EXPECT_EQ(rig.checkWireframe(tree), "") << "seed " << seed;
  }
}

// Wrapped content and recycled views alone drew these trees: content wrapped for masking that
// the host then set elsewhere, grew or let a subview hang past (its secret in the frame or the
// records), and labels taken out of an unmask-wrapped header (their secret in the records).
TEST_F(PrivacyPropertyTest, SeedsOfWrappedContentAndRecycledViewsHold) {
  using testing::PrivacyDimension;
  testing::PrivacyPropertyRig rig;
  const auto dimensions = testing::PrivacyDimensions::first()
                              .with(PrivacyDimension::wrappedContent)
                              .with(PrivacyDimension::recycledViews);
  for (const std::uint64_t seed : {2U, 7U, 53U, 111U}) {
    testing::PrivacyChoices choices(seed);
    const PrivacyTree tree = testing::PrivacyTreeGenerator(choices, dimensions).generate();
    EXPECT_EQ(rig.checkScreenshot(tree), "") << "seed " << seed << "\n" << tree.describe();
    EXPECT_EQ(rig.checkWireframe(tree), "") << "seed " << seed << "\n" << tree.describe();
  }
}

// Host subclasses of the framework's containers drawing their text through cairo, holding views
// or not: each showed its text under Allow before a container's subclass with drawing of its own
// failed closed.
TEST_F(PrivacyPropertyTest, ContainerSubclassesDrawingThroughCairoFailClosed) {
  using Container = PrivacyNode::Container;
  const auto subclass = [](Container container, std::vector<PrivacyNode> children = {}) {
    PrivacyNode n = showing(Kind::hostContainer, Rect{{10, 30}, {140, 90}}, "Tk1z Ann Shopper");
    n.container = container;
    n.masked = true;
    n.background = 2;
    n.children = std::move(children);
    return n;
  };
  const auto name = label(Rect{{5, 40}, {120, 30}}, "Tk2z Ann Shopper", 17, 1, false);
  struct Case {
    const char* what;
    PrivacyNode node;
  };
  const Case cases[]{
      {"a stack view subclass holding a label", subclass(Container::stack, {name})},
      {"an effect view subclass holding a label", subclass(Container::effect, {name})},
      {"a toolbar subclass", subclass(Container::toolbar)},
      {"a progress view subclass", subclass(Container::progress)},
      {"a scroll view subclass", subclass(Container::scroll)},
      {"a navigation bar subclass", subclass(Container::navigationBar)},
      {"a tab bar subclass", subclass(Container::tabBar)},
  };
  testing::PrivacyPropertyRig rig;
  for (const auto& c : cases) {
    const PrivacyTree tree{Level::allow, {c.node}};
    EXPECT_EQ(rig.checkScreenshot(tree), "") << c.what << "\n" << tree.describe();
    EXPECT_GT(rig.drawnPixels(), 50) << c.what << ": the masked content is drawn";
    EXPECT_EQ(rig.checkWireframe(tree), "") << c.what;
  }
  // Trees the dimension drew alone from these seeds, each showing a container subclass's drawing
  // before.
  const auto dimensions =
      testing::PrivacyDimensions::first().with(testing::PrivacyDimension::containerSubclasses);
  for (const std::uint64_t seed : {6U, 12U, 42U}) {
    testing::PrivacyChoices choices(seed);
    const PrivacyTree tree = testing::PrivacyTreeGenerator(choices, dimensions).generate();
    EXPECT_TRUE(tree.exercises(testing::PrivacyDimension::containerSubclasses)) << "seed " << seed;
    EXPECT_EQ(rig.checkScreenshot(tree), "") << "seed " << seed << "\n" << tree.describe();
    EXPECT_EQ(rig.checkWireframe(tree), "") << "seed " << seed;
  }
}

// A marked or wrapped card on a bright backdrop whose chart of plain views hangs past it, the bars
// of secret B of other heights but the tallest the same: the masks of the two secrets have one
// shape (the card and the chart's extent in one box), so the frames are alike to the pixel. Each
// row told the bar heights apart before, by a box per bar outside the card.
TEST_F(PrivacyPropertyTest, AChartHangingPastAMarkedCardLeavesMasksOfOneShape) {
  using Relayout = PrivacyNode::Relayout;
  // A card at (10, 10) holding a plot at `plotY` of four bars, the first and last `tallest` high.
  const auto chart = [](Kind kind, double plotY, int transform, Relayout wrapped) {
    PrivacyNode card = filled(node(kind, Rect{{10, 10}, {110, 30}}));
    card.masked = true;
    card.background = 1;
    card.wrapped = wrapped;
    card.relayoutBy = 8;
    PrivacyNode plot = node(Kind::container, Rect{{6, plotY}, {98, 12}});
    plot.transform = transform;
    const double heights[]{80, 20, 60, 80};
    const double heightsB[]{80, 70, 10, 80};
    for (int i = 0; i < 4; ++i) {
      PrivacyNode bar = node(Kind::container, Rect{{4 + 18.0 * i, 0}, {10, heights[i]}});
      bar.frameB = Rect{{4 + 18.0 * i, 0}, {10, heightsB[i]}};
      bar.background = 2 + i % 2;
      plot.children.push_back(std::move(bar));
    }
    card.children.push_back(std::move(plot));
    // A bright backdrop, where a mask's black shows its shape.
    PrivacyNode backdrop = node(Kind::container, Rect{{0, 0}, testing::kPrivacyTreeWindow}, {card});
    backdrop.background = 4;
    return PrivacyTree{Level::allow, {backdrop}};
  };
  struct Case {
    const char* what;
    PrivacyTree tree;
  };
  const Case cases[]{
      {"a marked card with bars taller than it", chart(Kind::marked, 4, 0, Relayout::none)},
      {"a marked card with bars pulled past its edge", chart(Kind::marked, 24, 0, Relayout::none)},
      {"a marked card with a scaled plot", chart(Kind::marked, 4, 1, Relayout::none)},
      {"a wrapped card set elsewhere", chart(Kind::container, 4, 0, Relayout::move)},
      {"a wrapped card grown", chart(Kind::container, 24, 0, Relayout::grow)},
  };
  testing::PrivacyPropertyRig rig;
  for (const auto& c : cases) {
    EXPECT_TRUE(c.tree.exercises(testing::PrivacyDimension::overhangingCharts)) << c.what;
    EXPECT_GT(rig.drawnSecretPixels(c.tree), 500) << c.what << ": the secrets draw alike";
    EXPECT_EQ(rig.checkScreenshot(c.tree), "") << c.what << "\n" << c.tree.describe();
    EXPECT_GT(rig.drawnPixels(), 500) << c.what << ": the masked content is drawn";
    EXPECT_EQ(rig.checkWireframe(c.tree), "") << c.what;
  }
}

// A marked chart whose layer the host put into a sheet view or a stand-alone layer that slides
// over a second, photographed half way, and a clip set after the commit on a marked chart whose
// bars stand past it or on the plot they hang out of: the chart's ink is black in the frame and the
// two secrets' masks have one shape. The sliding rows showed the bars where the walk placed the
// chart at rest, the clipped rows where the walk read the clip the renderer had not drawn yet.
TEST_F(PrivacyPropertyTest, ChartsInSlidingHoldersAndClipsSetAfterTheCommitAreCovered) {
  using Late = PrivacyNode::Late;
  // A marked card of four bars hanging past it, the first and last the tallest for both secrets.
  const auto chart = [](Rect frame, Late late, bool inPlot) {
    PrivacyNode card = filled(node(Kind::marked, frame));
    card.background = 1;
    PrivacyNode plot = node(Kind::container, Rect{{4, 4}, {frame.width() - 8, 8}});
    const double heights[]{60, 20, 45, 60};
    const double heightsB[]{60, 50, 10, 60};
    for (int i = 0; i < 4; ++i) {
      PrivacyNode bar = node(Kind::container, Rect{{16.0 * i, 2}, {10, heights[i]}});
      bar.frameB = Rect{{16.0 * i, 2}, {10, heightsB[i]}};
      bar.background = 2 + i % 2;
      plot.children.push_back(std::move(bar));
    }
    (inPlot ? plot : card).late = late;
    card.children.push_back(std::move(plot));
    return card;
  };
  const auto sliding = [&chart](Kind holderKind, int slide) {
    PrivacyNode holder = node(holderKind, Rect{{-40, 10}, {150, 120}});
    holder.background = 7;
    holder.slide = slide;
    PrivacyNode borrowed = chart(Rect{{50, 10}, {70, 24}}, Late::none, false);
    borrowed.borrowed = true;
    holder.children.push_back(std::move(borrowed));
    return PrivacyTree{Level::allow, {holder}};
  };
  const auto clipped = [&chart](bool inPlot) {
    return PrivacyTree{Level::allow, {chart(Rect{{30, 20}, {70, 24}}, Late::clip, inPlot)}};
  };
  struct Case {
    const char* what;
    PrivacyTree tree;
    testing::PrivacyDimension dimension;
  };
  using testing::PrivacyDimension;
  const Case cases[]{
      {"a marked chart's layer in a sheet view sliding right", sliding(Kind::container, 1),
       PrivacyDimension::animatedHolders},
      {"a marked chart's layer in a stand-alone layer sliding down and left",
       sliding(Kind::holderLayer, 2), PrivacyDimension::animatedHolders},
      {"a marked chart clipped after the commit", clipped(false), PrivacyDimension::lateClips},
      {"a marked chart's plot clipped after the commit", clipped(true),
       PrivacyDimension::lateClips},
  };
  testing::PrivacyPropertyRig rig;
  for (const auto& c : cases) {
    EXPECT_TRUE(c.tree.exercises(c.dimension)) << c.what;
    EXPECT_GT(rig.drawnSecretPixels(c.tree), 100) << c.what << ": the secrets draw alike";
    EXPECT_EQ(rig.checkScreenshot(c.tree), "") << c.what << "\n" << c.tree.describe();
    EXPECT_GT(rig.drawnPixels(), 300) << c.what << ": the masked content is drawn";
    EXPECT_EQ(rig.checkWireframe(c.tree), "") << c.what;
  }
}

TEST_F(PrivacyPropertyTest, RandomTreesKeepMaskedContentOutOfFramesAndRecords) {
  using testing::PrivacyDimension;
  constexpr std::uint64_t kTrees = 300;
  constexpr PrivacyDimension kDimensions[]{
      PrivacyDimension::controls,          PrivacyDimension::covers,
      PrivacyDimension::patterns,          PrivacyDimension::hostDrawing,
      PrivacyDimension::borrowedLayers,    PrivacyDimension::lateContents,
      PrivacyDimension::coverImages,       PrivacyDimension::wrappedContent,
      PrivacyDimension::recycledViews,     PrivacyDimension::symbolPhotos,
      PrivacyDimension::textOnPatterns,    PrivacyDimension::coverDrawings,
      PrivacyDimension::markedMasks,       PrivacyDimension::containerSubclasses,
      PrivacyDimension::overhangingCharts, PrivacyDimension::lateClips,
      PrivacyDimension::animatedHolders};
  testing::PrivacyPropertyRig rig;
  std::int64_t drawn = 0;
  double brightest = 0;
  int exercised[std::size(kDimensions)]{};
  for (std::uint64_t seed = 1; seed <= kTrees; ++seed) {
    testing::PrivacyChoices choices(seed);
    const PrivacyTree tree = testing::PrivacyTreeGenerator(choices).generate();
    const std::string screenshot = rig.checkScreenshot(tree);
    ASSERT_EQ(screenshot, "") << "seed " << seed << "\n" << tree.describe();
    drawn += rig.drawnPixels();
    brightest = std::max(brightest, rig.brightestCovered());
    ASSERT_EQ(rig.checkWireframe(tree), "") << "seed " << seed << "\n" << tree.describe();
    for (std::size_t d = 0; d < std::size(kDimensions); ++d)
      exercised[d] += tree.exercises(kDimensions[d]) ? 1 : 0;
  }
  // The trees do draw masked content where the frame shows it, and change after their commit.
  EXPECT_GT(drawn, 10'000);
  EXPECT_GT(rig.lateDrops(), 5);
  // Every dimension in force is drawn from, by a good share of the trees.
  for (std::size_t d = 0; d < std::size(kDimensions); ++d) {
    if (testing::kPrivacyDimensionsInForce.has(kDimensions[d])) {
      EXPECT_GT(exercised[d], 30) << "dimension " << static_cast<unsigned>(kDimensions[d]);
    }
  }
  RecordProperty("masked_pixels", std::to_string(drawn));
  RecordProperty("brightest_covered_luma", std::to_string(brightest));
}

}  // namespace
}  // namespace vernalo
