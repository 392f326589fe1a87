/*
 * Checks how the wrappers screenRecordingMask and screenRecordingUnmask carry a mark to content
 * through marker views in a container. Masking leaves the content's own flag alone and shows in
 * the policy's verdict, while unmasking sets flags on the wrapped views, or on layers, once the
 * container enters a window and takes them back when it leaves. A refresh of a window brings
 * marker frames and unmask flags up to date again. The class registry and the count of markers in
 * windows outlive a test, so the platform major is restored and counts are compared with a
 * starting value.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/ClassInfo.hpp"
#include "platform/ui/Layer.hpp"
#include "platform/ui/View.hpp"
#include "platform/ui/Window.hpp"
#include "recording/control/VernaloScreenRecordingTelemetry.hpp"
#include "recording/privacy/VernaloPrivacyPolicy.hpp"
#include "recording/privacy/VernaloScreenRecordingMarkers.hpp"
#include "recording/privacy/VernaloScreenRecordingTags.hpp"
#include "recording/privacy/VernaloViewTree.hpp"
#include "support/common/UiTrees.hpp"

namespace vernalo {
namespace {

using platform::ClassRegistry;
using platform::Layer;
using platform::Rect;
using platform::View;
using platform::Window;
using platform::testing::find;
using platform::testing::nameOf;
using platform::testing::tree;

// Turns views into names in the same order, so that comparisons check the order of traversal as
// well as the members.
std::vector<std::string> names(const std::vector<std::shared_ptr<View>>& views) {
  std::vector<std::string> out;
  for (const auto& view : views) out.push_back(nameOf(*view));
  return out;
}

// Holds the platform major for a test and restores it.
class PlatformMajor {
 public:
  // The old value is read in the initializer list, before the body overwrites it.
  explicit PlatformMajor(int major) : saved_(ClassRegistry::shared().platformMajorVersion()) {
    ClassRegistry::shared().setPlatformMajorVersion(major);
  }
  // Runs on every way out of the scope, an early return from a fatal assertion included.
  ~PlatformMajor() { ClassRegistry::shared().setPlatformMajorVersion(saved_); }
  // A copy would restore the saved major a second time, possibly while another holder is active.
  PlatformMajor(const PlatformMajor&) = delete;
  PlatformMajor& operator=(const PlatformMajor&) = delete;

 private:
  int saved_;
};

// Descendants come depth first, parents before children, without the root. The range form takes
// the views strictly between two others in that order.
TEST(ViewTree, CommonAncestorAndDescendantsBetween) {
  auto root = tree("r(a(b c) d(e) f)");
  EXPECT_EQ(names(vernaloDescendants(*root)),
            (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
  struct Case {
    const char* first;
    const char* last;
    const char* ancestor;
    std::vector<std::string> between;
  };
  // In the order a b c d e f, the views between b and e are c and d, although d is the parent of
  // e. From a to f, the children of a count too. With the ends swapped, as in e to b, the range is
  // empty.
  const Case cases[]{
      {"b", "e", "r", {"c", "d"}},
      {"b", "c", "a", {}},
      {"a", "f", "r", {"b", "c", "d", "e"}},
      {"e", "b", "r", {}},
  };
  for (const auto& c : cases) {
    auto first = find(root, c.first);
    auto last = find(root, c.last);
    EXPECT_EQ(nameOf(*vernaloNearestCommonAncestor(*first, *last)), c.ancestor);
    EXPECT_EQ(names(vernaloDescendants(*root, *first, *last)), c.between)
        << c.first << " " << c.last;
  }
  // Views of separate trees share no ancestor, which gives null.
  auto stranger = View::make();
  EXPECT_EQ(vernaloNearestCommonAncestor(*root, *stranger), nullptr);
}

TEST(MarkerViews, MaskMarkerCoversTheContentTakesNoTouchesAndIsMasked) {
  auto window = Window::make(Rect{{0, 0}, {200, 200}});
  auto content = tree("c[10,10,80,40]");
  window->addSubview(content);
  // The content is already in the window, so the container takes its place there with its frame,
  // and the marker fills the container from its own origin (0,0).
  auto container = screenRecordingMask(content);
  EXPECT_EQ(container->superview(), window);
  EXPECT_EQ(container->frame(), (Rect{{10, 10}, {80, 40}}));
  const auto marker = container->subviews().back();
  EXPECT_EQ(marker->frame(), (Rect{{0, 0}, {80, 40}}));
  EXPECT_EQ(marker->layer()->name(), kScreenRecordingTagMarkerLayerName);
  EXPECT_FALSE(marker->isUserInteractionEnabled());
  EXPECT_FALSE(marker->isAccessibilityElement());
  EXPECT_TRUE(marker->accessibilityElementsHidden());
  EXPECT_EQ(marker->classInfo().bundleIdentifier, kVernaloClassBundle);
  // The point is the middle of the 80 by 40 container. The marker lies in front there, and the
  // content is hit only because the marker takes no interaction.
  EXPECT_EQ(container->hitTest({40, 20}), content);

  VernaloScreenRecordingTelemetry telemetry;
  // Default privacy settings, so the mask verdict has to come from the marker and not from a
  // configured class.
  VernaloPrivacyPolicy policy([] { return VernaloEffectivePrivacy{}; }, telemetry);
  const auto evaluation = policy.evaluate(*marker, true, nullptr);
  EXPECT_EQ(evaluation.verdict, VernaloMaskEvaluation::Verdict::maskTag);
  EXPECT_EQ(policy.decision(evaluation, *marker), VernaloMaskDecision::mask);
}

// The wrapped content reads as marked itself while it stays in its wrapper, and the marker takes
// the content's frame again at every refresh, whatever the host's layout did to it.
TEST(MarkerViews, MaskWrappedContentIsMarkedAndItsMarkerFollowsIt) {
  using Verdict = VernaloMaskEvaluation::Verdict;
  VernaloScreenRecordingTelemetry telemetry;
  VernaloPrivacyPolicy policy([] { return VernaloEffectivePrivacy{}; }, telemetry);
  auto window = Window::make(Rect{{0, 0}, {200, 200}});
  auto content = tree("c[10,10,80,40](x[0,0,10,10])");
  window->addSubview(content);
  auto container = screenRecordingMask(content);
  const auto marker = container->subviews().back();
  EXPECT_FALSE(content->screenRecordingMask());  // the host's own mark stays untouched
  EXPECT_EQ(policy.evaluate(*content, false, nullptr).verdict, Verdict::maskTag);
  // Only the content and the marker read as marked; the container falls through to the ordinary
  // levels.
  EXPECT_EQ(policy.evaluate(*container, false, nullptr).verdict, Verdict::privacyLevels);

  // A move, a growth and a partly negative position; the marker must copy each frame exactly,
  // without clipping it to the container.
  const Rect cases[]{{{30, 50}, {80, 40}}, {{0, 0}, {150, 120}}, {{-20, 5}, {10, 10}}};
  for (const Rect& frame : cases) {
    content->setFrame(frame);
    VernaloScreenRecordingSwiftUIMaskTags::refresh(*window);
    EXPECT_EQ(marker->frame(), frame);
  }
  // Moved out of its wrapper, the content is the host's plain view again.
  window->addSubview(content);
  EXPECT_EQ(policy.evaluate(*content, false, nullptr).verdict, Verdict::privacyLevels);
  VernaloScreenRecordingSwiftUIMaskTags::refresh(*window);
  // With the content gone the marker keeps the last frame it took, {-20,5} with size {10,10}.
  EXPECT_EQ(marker->frame(), cases[2]);
}

// The anchor is the container's first subview and the marker its last, so the wrapped content is
// what lies between them. Marks appear on entering a window and go on leaving it.
TEST(MarkerViews, UnmaskMarkerTagsViewsBetweenAnchorAndMarkerWhileInAWindow) {
  // Registered first so that the tree below can create a view of this class, which the tagging
  // must pass over.
  ClassRegistry::shared().define("SwiftUI._UIInheritedView", ClassRegistry::kView);
  auto window = Window::make(Rect{{0, 0}, {200, 200}});
  auto content = tree("h(x inherited:SwiftUI._UIInheritedView kept)");
  auto kept = find(content, "kept");
  // Set before wrapping, to tell the app's own mark from those the marker adds and later removes.
  kept->setScreenRecordingUnmask(true);
  auto container = screenRecordingUnmask(content);
  const auto anchor = container->subviews().front();
  const auto marker = container->subviews().back();
  EXPECT_EQ(anchor->frame(), (Rect{{50, 50}, {0, 0}}));
  EXPECT_FALSE(content->screenRecordingUnmask());  // not in a window yet

  window->addSubview(container);
  for (const auto* name : {"h", "x", "kept"}) {
    EXPECT_TRUE(find(content, name)->screenRecordingUnmask()) << name;
  }
  EXPECT_FALSE(find(content, "inherited")->screenRecordingUnmask());
  // The ends of the range and their common parent are not part of it and stay unmarked.
  EXPECT_FALSE(container->screenRecordingUnmask());
  EXPECT_FALSE(anchor->screenRecordingUnmask());
  EXPECT_FALSE(marker->screenRecordingUnmask());

  container->removeFromSuperview();
  EXPECT_FALSE(find(content, "h")->screenRecordingUnmask());
  EXPECT_FALSE(find(content, "x")->screenRecordingUnmask());
  EXPECT_TRUE(kept->screenRecordingUnmask());  // the app's own mark stays
}

// Losing the anchor leaves the marker in the window with no range to tag, so the refresh must
// withdraw the marks it set earlier.
TEST(MarkerViews, ReleasedAnchorLeavesNoMarksAtTheNextRefresh) {
  auto window = Window::make(Rect{{0, 0}, {200, 200}});
  auto content = tree("h(x)");
  auto container = screenRecordingUnmask(content);
  window->addSubview(container);
  EXPECT_TRUE(content->screenRecordingUnmask());
  container->subviews().front()->removeFromSuperview();  // the anchor, now owned by nobody
  VernaloScreenRecordingSwiftUIMaskTags::refresh(*window);
  EXPECT_FALSE(content->screenRecordingUnmask());
  EXPECT_FALSE(find(content, "x")->screenRecordingUnmask());
}

TEST(MarkerViews, ContentLayersAreMarkedOnlyFromPlatformMajor26) {
  // Content drawn without views: layers of the view that holds the marker (a hosting view).
  const auto addLayer = [](Layer& parent, const char* name, Rect frame) {
    auto layer = Layer::make();
    layer->setName(name);
    layer->setFrame(frame);
    parent.addSublayer(layer);
    return layer;
  };
  // One major below the threshold and the threshold itself; the same layers must be marked in the
  // second pass only.
  for (int major : {17, 26}) {
    // Declared first and so destroyed last: the window and views of this pass are torn down while
    // its major still holds.
    PlatformMajor held(major);
    auto window = Window::make(Rect{{0, 0}, {200, 200}});
    auto content = tree("h(v)");
    auto container = screenRecordingUnmask(content);
    // Five layers, one condition each: inside qualifies, nested follows its parent, outside starts
    // at (150,150) away from the content, flat has zero width and so no area, and named carries
    // the marker's own layer name.
    auto inside = addLayer(*container->layer(), "inside", {{10, 10}, {20, 20}});
    auto nested = addLayer(*inside, "nested", {{0, 0}, {10, 10}});
    auto outside = addLayer(*container->layer(), "outside", {{150, 150}, {20, 20}});
    auto flat = addLayer(*container->layer(), "flat", {{10, 10}, {0, 20}});
    auto named =
        addLayer(*container->layer(), kScreenRecordingTagMarkerLayerName, {{10, 10}, {20, 20}});
    // The layers are in place before this call, since entering the window is what triggers the
    // marking.
    window->addSubview(container);
    EXPECT_EQ(layerScreenRecordingUnmask(*inside), major >= 26) << major;
    EXPECT_EQ(layerScreenRecordingUnmask(*nested), major >= 26) << major;
    EXPECT_FALSE(layerScreenRecordingUnmask(*outside));
    EXPECT_FALSE(layerScreenRecordingUnmask(*flat));
    EXPECT_FALSE(layerScreenRecordingUnmask(*named));
    // The layer of a wrapped view gets no layer mark, as the view carries the mark itself.
    EXPECT_FALSE(layerScreenRecordingUnmask(*content->layer()));
    container->removeFromSuperview();
    EXPECT_FALSE(layerScreenRecordingUnmask(*inside));
  }
}

// The refresh before each mask walk visits the unmask markers that are in a window and nothing
// else: none while no marker is in one, a marker from the moment it enters one until it leaves it
// or is released; and a mark cleared behind a marker's back comes again at the next refresh of its
// window, not at a refresh of another.
TEST(MarkerViews, TheRefreshVisitsOnlyTheMarkersInAWindow) {
  // The count spans the whole process, so only differences from this value are checked.
  const auto before = VernaloScreenRecordingSwiftUIMaskTags::markersInWindows();
  auto window = Window::make(Rect{{0, 0}, {200, 200}});
  auto other = Window::make(Rect{{0, 0}, {200, 200}});
  auto content = tree("h(x)");
  auto container = screenRecordingUnmask(content);
  EXPECT_EQ(VernaloScreenRecordingSwiftUIMaskTags::markersInWindows(), before);
  window->addSubview(container);
  EXPECT_EQ(VernaloScreenRecordingSwiftUIMaskTags::markersInWindows(), before + 1);

  // Clears the mark without the marker's knowledge; only a refresh of the window that holds the
  // marker may set it again.
  find(content, "x")->setScreenRecordingUnmask(false);
  VernaloScreenRecordingSwiftUIMaskTags::refresh(*other);
  EXPECT_FALSE(find(content, "x")->screenRecordingUnmask());
  VernaloScreenRecordingSwiftUIMaskTags::refresh(*window);
  EXPECT_TRUE(find(content, "x")->screenRecordingUnmask());

  container->removeFromSuperview();
  EXPECT_EQ(VernaloScreenRecordingSwiftUIMaskTags::markersInWindows(), before);
  other->addSubview(container);
  EXPECT_EQ(VernaloScreenRecordingSwiftUIMaskTags::markersInWindows(), before + 1);
  // Released while in a window: gone from the count without leaving it.
  other.reset();
  // Dropping the window is not enough, as this pointer still owns the container and through it the
  // marker.
  container.reset();
  content.reset();
  EXPECT_EQ(VernaloScreenRecordingSwiftUIMaskTags::markersInWindows(), before);
}

}  // namespace
}  // namespace vernalo
