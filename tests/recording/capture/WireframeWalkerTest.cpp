// The wireframe walk of a window: culling, flattening of plain containers, groups, placeholders,
// SwiftUI coverage, unmask marks and wrapped content; and the backend that refuses windows it may
// not capture.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/ClassInfo.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/View.hpp"
#include "platform/ui/Window.hpp"
#include "platform/ui/controls/Label.hpp"
#include "platform/ui/controls/ValueControls.hpp"
#include "platform/ui/graphics/Color.hpp"
#include "recording/capture/VernaloWireframeBackend.hpp"
#include "recording/capture/VernaloWireframeSerializer.hpp"
#include "recording/capture/VernaloWireframeWalker.hpp"
#include "recording/privacy/VernaloPrivacyPolicy.hpp"
#include "vernalo/platform/ui/ScreenRecordingMasking.hpp"

namespace vernalo {
namespace {

using platform::Color;
using platform::Rect;
using platform::View;
using Metric = VernaloScreenRecordingTelemetry::Metric;
using TextPrivacy = VernaloScreenRecordingTextPrivacy;
using ImagePrivacy = VernaloScreenRecordingImagePrivacy;

// A host view that draws something of its own.
struct Gauge : View {
  using View::View;
  // Draws nothing: the test that uses this view checks the node recorded for it and not any
  // pixels.
  void drawContent(platform::GraphicsContext& /*context*/, Rect /*bounds*/) const override {}
};

class WireframeWalkerTest : public ::testing::Test {
 protected:
  // Every test gets a 400 × 800 window that is visible and key. The coordinates and coverage
  // figures below rest on that size, and the backend test on the window being key.
  WireframeWalkerTest() {
    window = platform::Window::make(Rect{{0, 0}, {400, 800}});
    window->makeKeyAndVisible();
  }
  void TearDown() override { platform::Application::shared().reset(); }

  // Each call walks the window afresh, so a test can change a view and compare the results before
  // and after.
  VernaloWireframeWalker::Result walk() { return walker.capture(*window); }
  // The window's tree in its wire form, as a record carries it.
  std::string record() { return VernaloWireframeSerializer{}.json(walk().root).dump(); }

  // Adds the label to `parent` and also returns it, so a test can go on to change or remove it.
  std::shared_ptr<platform::Label> label(View& parent, Rect frame, std::string text) {
    auto l = platform::Label::make(frame, std::move(text));
    parent.addSubview(l);
    return l;
  }

  // Members are initialised in this order: the policy takes the telemetry, and the walker takes
  // both, so they have to be declared ahead of it.
  VernaloEffectivePrivacy privacy{TextPrivacy::allow, ImagePrivacy::allow, {}, {}, {}, {}, {}};
  VernaloScreenRecordingTelemetry telemetry;
  // The policy asks for the privacy settings through this callback instead of holding a copy, so
  // assigning to `privacy` in a test body takes effect on the next walk.
  VernaloPrivacyPolicy policy{[this] { return privacy; }, telemetry};
  VernaloWireframeWalker walker{policy, VernaloNodeRecorderRegistry::standard(), telemetry};
  std::shared_ptr<platform::Window> window;
};

TEST_F(WireframeWalkerTest, AnEmptyWindowIsAnOpaqueGroup) {
  // The window itself is the root of the result. It counts as an emitted node but not as a visited
  // view, hence 1 and 0 below.
  const auto [root, stats] = walk();
  EXPECT_EQ(root.type, VernaloWireType::group);
  EXPECT_TRUE(root.isOpaque);
  EXPECT_TRUE(root.children.empty());
  EXPECT_EQ(root.frame, (Rect{{0, 0}, {400, 800}}));
  EXPECT_EQ(root.style.backgroundColor, "#ffffffff");  // the system background, light
  EXPECT_EQ(stats.emittedNodeCount, 1);
  EXPECT_EQ(stats.visitedViewCount, 0);
  EXPECT_EQ(stats.culledHidden + stats.culledOffscreen + stats.maxDepth, 0);
  EXPECT_EQ(stats.swiftUICoverageRatio, 0);
  // A second walk of the unchanged window must give the root the same id.
  EXPECT_EQ(walk().root.id, root.id);
}

TEST_F(WireframeWalkerTest, NearlyTransparentViewsAreCulledWithTheirSubtrees) {
  auto faint = label(*window, {{0, 0}, {100, 20}}, "faint");
  // The limit lies between the two alphas used here: 0.01 is culled and 0.012 is kept.
  faint->setAlpha(0.01);
  faint->addSubview(View::make({{0, 0}, {5, 5}}));
  auto kept = label(*window, {{0, 30}, {100, 20}}, "kept");
  kept->setAlpha(0.012);
  auto hidden = label(*window, {{0, 60}, {100, 20}}, "hidden");
  hidden->setHidden(true);
  const auto [root, stats] = walk();
  ASSERT_EQ(root.children.size(), 1U);
  EXPECT_EQ(root.children[0].text, "kept");
  EXPECT_EQ(stats.culledHidden, 2);
  // Visited are the three labels, culled ones included. Walking into the faint label's subview
  // would make it 4.
  EXPECT_EQ(stats.visitedViewCount, 3);  // the faint label's subview is never visited
}

TEST_F(WireframeWalkerTest, ClippingParentsCullWhatLiesOutside) {
  auto parent = View::make({{0, 0}, {100, 100}});
  window->addSubview(parent);
  // At x = 150 the label is outside its parent, which is 100 wide, but well inside the window of
  // 400. Only the parent's clipping can therefore decide whether it is recorded.
  label(*parent, {{150, 0}, {50, 20}}, "outside");
  const auto open = walk();
  ASSERT_EQ(open.root.children.size(), 1U);
  EXPECT_EQ(open.root.children[0].frame, (Rect{{150, 0}, {50, 20}}));
  EXPECT_EQ(open.stats.culledOffscreen, 0);

  parent->setClipsToBounds(true);
  const auto clipped = walk();
  EXPECT_TRUE(clipped.root.children.empty());
  EXPECT_EQ(clipped.stats.culledOffscreen, 1);
}

TEST_F(WireframeWalkerTest, PlainContainersVanishAndGroupsStay) {
  auto container = View::make({{20, 100}, {200, 100}});
  window->addSubview(container);
  label(*container, {{10, 10}, {100, 20}}, "first");
  label(*container, {{10, 40}, {100, 20}}, "second");

  auto flat = walk().root;
  ASSERT_EQ(flat.children.size(), 2U);
  EXPECT_EQ(flat.children[0].text, "first");
  // Frames are in window coordinates: 20 + 10 = 30 and 100 + 10 = 110. They have to be, since the
  // container that held the label has no node of its own.
  EXPECT_EQ(flat.children[0].frame, (Rect{{30, 110}, {100, 20}}));
  EXPECT_EQ(flat.children[1].frame, (Rect{{30, 140}, {100, 20}}));

  // A visible background is enough to turn the same container from a flattened one into a group
  // that holds its labels as children.
  container->setBackgroundColor(std::make_shared<const Color>(Color::rgba(1, 0, 0, 0.5)));
  auto [grouped, stats] = walk();
  ASSERT_EQ(grouped.children.size(), 1U);
  const auto& group = grouped.children[0];
  EXPECT_EQ(group.type, VernaloWireType::group);
  EXPECT_EQ(group.frame, (Rect{{20, 100}, {200, 100}}));
  EXPECT_EQ(group.style.backgroundColor, "#ff000080");
  EXPECT_EQ(group.style.paddingLeft, 8);  // layout margins
  ASSERT_EQ(group.children.size(), 2U);
  EXPECT_EQ(group.children[1].text, "second");
  // The window, the group and its two labels.
  EXPECT_EQ(stats.emittedNodeCount, 4);
}

TEST_F(WireframeWalkerTest, ViewsThatDrawThemselvesAreFailClosedPlaceholders) {
  // The class is registered as one that overrides drawing, and the view below is created with it.
  // The walk cannot know what such a view draws, so it must not look for text in it.
  auto cls = platform::ClassRegistry::shared().define(
      "Shop.GaugeView", platform::ClassRegistry::kView,
      {.bundleIdentifier = "com.example.shop", .overridesDraw = true});
  auto gauge = std::make_shared<Gauge>(Rect{{10, 10}, {50, 50}}, cls);
  window->addSubview(gauge);
  label(*gauge, {{0, 0}, {50, 20}}, "inside");
  const auto [root, stats] = walk();
  ASSERT_EQ(root.children.size(), 1U);
  EXPECT_EQ(root.children[0].type, VernaloWireType::placeholder);
  EXPECT_TRUE(root.children[0].isOpaque);
  EXPECT_FALSE(root.children[0].isSwiftUIPlaceholder);
  EXPECT_TRUE(root.children[0].children.empty());
  // The class is counted without its module prefix: "Shop.GaugeView" becomes "GaugeView".
  EXPECT_EQ(telemetry.counter(Metric::maskFailClosed, {{"class", "GaugeView"}}), 1);
  // Only the gauge was visited; the label inside it stays out of the walk as well as out of the
  // tree.
  EXPECT_EQ(stats.visitedViewCount, 1);
}

TEST_F(WireframeWalkerTest, SwiftUIViewsArePlaceholdersMeasuredByArea) {
  // The class is defined with this name and no further traits, so the name is what marks its views
  // as SwiftUI content.
  auto hosting = platform::ClassRegistry::shared().define("_UIHostingView",
                                                          platform::ClassRegistry::kView, {});
  auto half = View::make({{0, 0}, {400, 400}}, hosting);
  half->addSubview(platform::Label::make({{0, 0}, {100, 20}}, "never visited"));
  window->addSubview(half);
  auto [root, stats] = walk();
  ASSERT_EQ(root.children.size(), 1U);
  EXPECT_TRUE(root.children[0].isSwiftUIPlaceholder);
  EXPECT_EQ(stats.swiftUIPlaceholderCount, 1);
  // 400 × 400 out of 400 × 800 is 160000 / 320000 = 0.5.
  EXPECT_DOUBLE_EQ(stats.swiftUICoverageRatio, 0.5);

  // This view reaches 50 past the window on either side; its full area alone would be 1.25 of the
  // window. Together with the overlapping views the ratio must still stop at 1.
  window->addSubview(View::make({{-50, 0}, {500, 800}}, hosting));
  window->addSubview(View::make({{0, 0}, {400, 800}}, hosting));
  EXPECT_EQ(walk().stats.swiftUICoverageRatio, 1.0);
}

TEST_F(WireframeWalkerTest, AnUnmaskIdentifierOnTheWindowUnmasksTheWholeWalk) {
  privacy.text = TextPrivacy::maskAll;
  auto container = View::make({{0, 0}, {200, 200}});
  window->addSubview(container);
  label(*container, {{0, 0}, {100, 20}}, "Balance 12");
  // The container is flattened away, so the first child is the label. Letters and digits turn into
  // x and the space stays: seven, then two.
  EXPECT_EQ(walk().root.children[0].text, "xxxxxxx xx");
  // The marker is recognised beside another word in the identifier. The text setting is still
  // maskAll, so the clear text below comes from the marker alone.
  window->setAccessibilityIdentifier("checkout screen-recording-unmask");
  EXPECT_EQ(walk().root.children[0].text, "Balance 12");
}

// A label's layer the host added to a marked card's layer is drawn inside the card: masked with
// it, wherever the label's superviews are, and placed where the layer tree draws it.
TEST_F(WireframeWalkerTest, AViewDrawnInsideAMarkedViewsLayerIsMaskedWithIt) {
  // The nodes of `root`'s tree, depth first.
  const auto nodes = [](const VernaloNodeAttributes& root) {
    std::vector<const VernaloNodeAttributes*> out;
    // A lambda cannot call itself by name, so it receives itself as its first argument.
    const auto visit = [&out](const auto& self, const VernaloNodeAttributes& node) -> void {
      out.push_back(&node);
      for (const auto& child : node.children) self(self, child);
    };
    visit(visit, root);
    return out;
  };
  // The unmarked round is the counterpart: it proves that the name is recorded when nothing masks
  // it, so its absence in the marked round is due to the mark.
  for (const bool marked : {true, false}) {
    SCOPED_TRACE(marked ? "marked card" : "unmarked card");
    auto card = View::make({{20, 100}, {300, 200}});
    card->setBackgroundColor(std::make_shared<const Color>(Color::white()));
    card->setScreenRecordingMask(marked);
    window->addSubview(card);
    auto name = label(*window, {{10, 10}, {200, 20}}, "Ann Shopper");
    // Moves only the layer. The label's superview is still the window, so a walk that looked at
    // superviews alone would find no mark above it.
    card->layer()->addSublayer(name->layer());
    // Kept in a local because nodes() returns pointers into this tree, which must stay alive
    // through the loop.
    const VernaloNodeAttributes root = walk().root;
    bool carried = false;
    bool placed = false;
    for (const VernaloNodeAttributes* node : nodes(root)) {
      carried = carried || (node->text && node->text->find("Ann") != std::string::npos);
      // The card's layer starts at (20, 100), so the label is drawn at 20 + 10 = 30 and 100 + 10 =
      // 110. Going by its superview it would be at (10, 10). This must hold whether the card is
      // marked or not.
      placed = placed || node->frame == Rect{{30, 110}, {200, 20}};
    }
    EXPECT_EQ(carried, !marked);
    EXPECT_TRUE(placed);
    // The label is a subview of the window and not of the card, so each has to be removed before
    // the next round.
    card->removeFromSuperview();
    name->removeFromSuperview();
  }
}

// Content wrapped for masking is left out of the record wherever the host's layout puts it
// afterwards: the card set to another place, grown with its label, or its label hanging past it.
// Unwrapped, the same cards are recorded with their names.
TEST_F(WireframeWalkerTest, WrappedContentIsLeftOutOfEveryWireframeAfterTheHostsLayout) {
  using Layout = std::function<void(View & card, View & name)>;
  struct Case {
    const char* what;
    Layout layout;
  };
  const Case cases[]{
      {"in place", [](View&, View&) {}},
      {"its frame set again",
       [](View& card, View&) {
         card.setFrame({{60, 300}, {200, 60}});
       }},
      {"grown",
       [](View& card, View& name) {
         card.setFrame({{0, 0}, {300, 260}});
         // The label now ends at 200 + 30 = 230, inside the card's new height of 260 but far past
         // the old 60.
         name.setFrame({{10, 200}, {280, 30}});
       }},
      {"its label hanging past it",
       [](View&, View& name) {
         // The label runs from y = 80 to 110 while the card is only 60 high, and nothing clips it.
         // It is drawn wholly outside the card and must be left out all the same.
         name.setFrame({{10, 80}, {300, 30}});
       }},
  };
  for (const Case& c : cases) {
    for (const bool wrapped : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (wrapped ? ", wrapped" : ", not wrapped"));
      auto card = View::make({{20, 100}, {200, 60}});
      card->setBackgroundColor(std::make_shared<const Color>(Color::white()));
      window->addSubview(card);
      auto name = label(*card, {{10, 10}, {180, 30}}, "Wrapped Holdername");
      std::shared_ptr<View> placed = card;
      // The returned view is the one standing in the window from now on, so it is what gets
      // removed at the end of the round. Wrapping comes ahead of the layout, since the point is
      // that later frame changes do not undo it.
      if (wrapped) placed = screenRecordingMask(card);
      c.layout(*card, *name);
      EXPECT_EQ(record().find("Holdername") != std::string::npos, !wrapped);
      placed->removeFromSuperview();
    }
  }
}

// A label the host takes out of an unmask-wrapped header (a recycled view) loses the header's
// unmask before the wireframe pass, as before a screenshot: under text MaskAll it is recorded
// masked, while inside the header it is recorded in clear.
TEST_F(WireframeWalkerTest, AViewLeavingAnUnmaskWrapperIsMaskedInTheNextWireframe) {
  privacy.text = TextPrivacy::maskAll;
  auto header = View::make({{0, 40}, {400, 60}});
  window->addSubview(header);
  auto moved = label(*header, {{10, 10}, {300, 30}}, "Moved Holdername");
  screenRecordingUnmask(header);
  // Without this first check the test would prove little: it shows that the unmask was in force
  // before the label left the header.
  EXPECT_NE(record().find("Moved Holdername"), std::string::npos);  // unmasked inside the header
  moved->removeFromSuperview();
  moved->setFrame({{10, 300}, {300, 30}});
  window->addSubview(moved);
  // No other call comes between the move and the record, so the walk itself must notice that the
  // label has left the header.
  const std::string after = record();
  EXPECT_EQ(after.find("Holdername"), std::string::npos) << after;
  // The label is still recorded, only masked: five x for "Moved" and ten for "Holdername".
  EXPECT_NE(after.find("xxxxx xxxxxxxxxx"), std::string::npos) << after;
}

TEST_F(WireframeWalkerTest, SegmentsKeepTheirIdsFromPassToPass) {
  auto control = platform::SegmentedControl::make({{0, 100}, {300, 32}}, {"A", "B", "C"});
  window->addSubview(control);
  const auto first = walk().root.children.at(0);
  const auto second = walk().root.children.at(0);
  ASSERT_EQ(first.children.size(), 3U);
  for (int i = 0; i < 3; ++i) {
    // The segments are no views of their own; their ids are kept for the control, so a later pass
    // does not see them as new nodes.
    EXPECT_EQ(first.children[i].id, second.children[i].id);
    // Here the frames are in window coordinates: the y of 100 is the control's own, added to
    // segment frames that start at 0.
    EXPECT_EQ(first.children[i].frame, (Rect{{i * 100.0, 100}, {100, 32}}));
    EXPECT_EQ(first.children[i].type, VernaloWireType::text);
  }
}

TEST_F(WireframeWalkerTest, TheBackendRefusesWindowsItMayNotCapture) {
  VernaloWindowRegistry windows;
  VernaloWireframeBackend backend(walker, telemetry, windows);
  const VernaloCaptureContext context{1'700'000'000'123, "Home",
                                      VernaloScreenRecordingTelemetry::ForcedReason::keyboard,
                                      "session-1", "Home screen"};
  const auto capture = backend.acquire(window, context);
  ASSERT_TRUE(capture && capture->wireframe());
  // The time, forced reason and session id are carried from the context into the capture
  // unchanged, while the size comes from the window.
  EXPECT_EQ(capture->wireframe()->timestamp, context.nowMs);
  EXPECT_EQ(capture->wireframe()->forcedReason, context.forcedReason);
  EXPECT_EQ(capture->wireframe()->screenRecordingSessionId, "session-1");
  EXPECT_EQ(capture->wireframe()->windowSize, (platform::Size{400, 800}));
  // The second capture is made with an empty context, so the key must depend on the window alone.
  EXPECT_EQ(backend.acquire(window, {})->wireframe()->windowKey, capture->wireframe()->windowKey);

  auto other = platform::Window::make(Rect{{0, 0}, {400, 800}});
  other->makeVisible();  // visible, not key
  // Being visible is not enough; a window that is not key is refused.
  EXPECT_FALSE(backend.acquire(other, context));
  window->setHidden(true);
  EXPECT_FALSE(backend.acquire(window, context));
  // Both refusals, the window that is not key and the hidden one, are counted under this one
  // reason, which makes 2.
  EXPECT_EQ(telemetry.counter(Metric::framesDropped,
                              {{"mode", "wireframe"}, {"reason", "window_invisible"}}),
            2);
}

}  // namespace
}  // namespace vernalo
