/*
 * Keeps invisible marker views lined up with their content and lets an unmask marker set and clear
 * marks on the views and layers it covers. The two wrapping functions at the end build a container
 * holding the content and its markers. A mask or unmask marker that enters a window joins a shared
 * list and leaves it on the way out; refresh realigns the listed markers, and the other queries
 * read the same list. Old marks are released before new ones are set, so an unmask marker clears
 * only what it set itself.
 */
#include "recording/privacy/VernaloScreenRecordingMarkers.hpp"

#include <algorithm>

#include "platform/ui/Window.hpp"
#include "platform/ui/graphics/Color.hpp"
#include "recording/privacy/VernaloScreenRecordingTags.hpp"
#include "recording/privacy/VernaloViewTree.hpp"

namespace vernalo {
namespace {

using platform::ClassRegistry;
using platform::Layer;
using platform::Rect;
using platform::View;

// The platform major from which content layers drawn without views are marked too.
constexpr int kLayerMarksFromMajor = 26;

std::shared_ptr<const platform::ClassInfo> markerClass(std::string_view name) {
  auto& registry = ClassRegistry::shared();
  const ClassRegistry::Facts facts{.bundleIdentifier = kVernaloClassBundle};
  registry.define(VernaloScreenRecordingTagMarkerView::kClassName, ClassRegistry::kView, facts);
  return registry.define(name, VernaloScreenRecordingTagMarkerView::kClassName, facts);
}

bool positive(Rect rect) { return rect.size.width > 0 && rect.size.height > 0; }

bool contains(Rect rect, platform::Point point) {
  return point.x >= rect.origin.x && point.x <= rect.origin.x + rect.size.width &&
         point.y >= rect.origin.y && point.y <= rect.origin.y + rect.size.height;
}

// Adds matching layers in pre-order. A skipped layer takes its whole subtree with it, whether it
// has a delegate view, is a marker's layer or has no area.
void collect(const Layer& layer, Rect area, std::vector<std::shared_ptr<Layer>>& out) {
  for (const auto& sublayer : layer.sublayers()) {
    if (sublayer->delegateView() || sublayer->name() == kScreenRecordingTagMarkerLayerName ||
        !positive(sublayer->bounds()))
      continue;
    const Rect inRoot = sublayer->convertRectTo(sublayer->bounds(), nullptr);
    const platform::Point centre{inRoot.origin.x + inRoot.size.width / 2,
                                 inRoot.origin.y + inRoot.size.height / 2};
    // Only the centre decides: for an area spanning x 0 to 100, a layer from 80 to 110 has its
    // centre at 95 and is taken, while one from 90 to 130 has it at 110 and is not. Sublayers are
    // searched either way.
    if (contains(area, centre)) out.push_back(sublayer);
    collect(*sublayer, area, out);
  }
}

// The mask and unmask markers in a window, as they entered one. Main thread only, like the views;
// entries of released markers are dropped at the next refresh. Never destroyed: the main thread may
// still capture while another thread runs the process's exit.
std::vector<std::weak_ptr<View>>& markersInWindow() {
  static auto* const markers = new std::vector<std::weak_ptr<View>>();
  return *markers;
}

// Also drops entries whose view is gone; a null marker equals no live view, so passing null only
// prunes.
void forgetMarker(const View* marker) {
  std::erase_if(markersInWindow(), [marker](const std::weak_ptr<View>& entry) {
    const auto view = entry.lock();
    return !view || view.get() == marker;
  });
}

// Puts a clear container in the content's place and the content inside it. Content at {20, 30}
// sized 100 by 50 gives the container that frame and ends at {0, 0} with the same size. Without a
// superview, placing the container is left to the caller.
std::shared_ptr<View> containerFor(const std::shared_ptr<View>& content) {
  const Rect frame = content->frame();
  auto container = View::make(frame);
  container->setBackgroundColor(std::make_shared<const platform::Color>(platform::Color::clear()));
  container->setOpaque(false);
  if (auto superview = content->superview()) {
    const auto& siblings = superview->subviews();
    // The index is taken before the insert, because siblings refers to the superview's own list,
    // which the insert changes.
    const auto at = std::find(siblings.begin(), siblings.end(), content) - siblings.begin();
    superview->insertSubview(container, static_cast<std::size_t>(at));
  }
  content->setFrame({{0, 0}, frame.size});
  container->addSubview(content);
  return container;
}

}  // namespace

VernaloScreenRecordingTagMarkerView::VernaloScreenRecordingTagMarkerView(std::string_view className)
    : View(Rect{}, markerClass(className)) {
  setBackgroundColor(std::make_shared<const platform::Color>(platform::Color::clear()));
  setOpaque(false);
  setUserInteractionEnabled(false);
  setIsAccessibilityElement(false);
  setAccessibilityElementsHidden(true);
  layer()->setName(kScreenRecordingTagMarkerLayerName);
}

void VernaloScreenRecordingTagMarkerView::followContent() {
  const auto content = content_.lock();
  const auto holder = superview();
  if (!content || !holder || content == holder || !content->isDescendantOf(*holder)) return;
  // Converting the content's bounds, rather than copying its frame, keeps this right when the host
  // has nested the content deeper below the superview.
  const Rect frame = content->convertRectTo(content->bounds(), holder.get());
  if (frame != this->frame()) setFrame(frame);
}

VernaloScreenRecordingMaskMarkerView::VernaloScreenRecordingMaskMarkerView()
    : VernaloScreenRecordingTagMarkerView(kClassName) {
  setScreenRecordingMask(true);
}

bool VernaloScreenRecordingTagMarkerView::listInWindow() {
  View::didMoveToWindow();
  // Removing the old entry first keeps one entry per marker when it moves straight from one window
  // to another.
  forgetMarker(this);
  if (!window()) return false;
  markersInWindow().push_back(weak_from_this());
  return true;
}

void VernaloScreenRecordingMaskMarkerView::didMoveToWindow() {
  if (listInWindow()) followContent();
}

// Shared ownership is required: listInWindow stores weak_from_this, which is empty for a marker
// that no shared_ptr holds.
std::shared_ptr<VernaloScreenRecordingMaskMarkerView> VernaloScreenRecordingMaskMarkerView::make() {
  return std::make_shared<VernaloScreenRecordingMaskMarkerView>();
}

VernaloScreenRecordingUnmaskAnchorView::VernaloScreenRecordingUnmaskAnchorView()
    : VernaloScreenRecordingTagMarkerView(kClassName) {}

std::shared_ptr<VernaloScreenRecordingUnmaskAnchorView>
VernaloScreenRecordingUnmaskAnchorView::make() {
  return std::make_shared<VernaloScreenRecordingUnmaskAnchorView>();
}

VernaloScreenRecordingUnmaskMarkerView::VernaloScreenRecordingUnmaskMarkerView()
    : VernaloScreenRecordingTagMarkerView(kClassName) {}

std::shared_ptr<VernaloScreenRecordingUnmaskMarkerView>
VernaloScreenRecordingUnmaskMarkerView::make() {
  return std::make_shared<VernaloScreenRecordingUnmaskMarkerView>();
}

const std::vector<std::shared_ptr<const platform::ClassInfo>>&
VernaloScreenRecordingUnmaskMarkerView::ignoredContainerClasses() {
  // Never destroyed: a capture pass may walk the views while the process exits.
  static const auto* const classes = [] {
    auto* out = new std::vector<std::shared_ptr<const platform::ClassInfo>>();
    for (const char* name : {"SwiftUI._UIInheritedView"}) {
      if (auto cls = ClassRegistry::shared().lookup(name)) out->push_back(std::move(cls));
    }
    return out;
  }();
  return *classes;
}

void VernaloScreenRecordingUnmaskMarkerView::didMoveToWindow() {
  if (listInWindow()) {
    refreshTags();
  } else {
    releaseTags();
  }
}

// Touches only the views and layers this marker recorded, and leaves both lists empty, so a second
// call changes nothing.
void VernaloScreenRecordingUnmaskMarkerView::releaseTags() {
  for (const auto& weak : taggedViews_) {
    if (auto view = weak.lock()) view->setScreenRecordingUnmask(false);
  }
  taggedViews_.clear();
  for (const auto& weak : taggedLayers_) {
    if (auto layer = weak.lock()) setLayerScreenRecordingUnmask(*layer, false);
  }
  taggedLayers_.clear();
}

void VernaloScreenRecordingUnmaskMarkerView::refreshTags() {
  followContent();
  // Comes before the early returns, so a marker without a window or link keeps no marks, and
  // before tagging, so the already-unmasked checks below do not take this marker's own old marks
  // for someone else's.
  releaseTags();
  if (!window() || !link_) return;
  const auto anchor = link_->anchor.lock();
  if (!anchor) return;
  // The two frames share coordinates only under the same superview. A marker frame at {10, 20}
  // sized 100 by 40 puts the anchor at {60, 40}.
  if (content() && anchor->superview() == superview()) {
    const Rect over = frame();
    const Rect centre{{over.origin.x + over.size.width / 2, over.origin.y + over.size.height / 2},
                      {0, 0}};
    if (anchor->frame() != centre) anchor->setFrame(centre);
  }
  const auto ancestor = vernaloNearestCommonAncestor(*anchor, *this);
  if (!ancestor) return;
  for (const auto& view : vernaloDescendants(*ancestor, *anchor, *this)) {
    if (dynamic_cast<const VernaloScreenRecordingTagMarkerView*>(view.get()) != nullptr) continue;
    // A view that contains this marker is passed over, since it may also hold views beyond the
    // marker.
    if (isDescendantOf(*view)) continue;
    const auto& ignored = ignoredContainerClasses();
    if (std::any_of(ignored.begin(), ignored.end(),
                    [&](const auto& cls) { return view->classInfo().isSubclassOf(*cls); }))
      continue;
    // A mark already present was set elsewhere; leaving it unrecorded keeps releaseTags from
    // clearing it.
    if (view->screenRecordingUnmask()) continue;
    view->setScreenRecordingUnmask(true);
    taggedViews_.push_back(view);
  }
  if (ClassRegistry::shared().platformMajorVersion() < kLayerMarksFromMajor) return;
  for (const auto& layer : collectContentLayers()) {
    if (layerScreenRecordingUnmask(*layer)) continue;
    setLayerScreenRecordingUnmask(*layer, true);
    taggedLayers_.push_back(layer);
  }
}

// Climbs from the marker's superview and stops at the first level whose layer tree has a match, so
// layers further out stay unmarked once nearer ones are found. A marker without area yields no
// layers.
std::vector<std::shared_ptr<Layer>> VernaloScreenRecordingUnmaskMarkerView::collectContentLayers()
    const {
  const Rect area = convertRectTo(bounds(), nullptr);
  if (!positive(area)) return {};
  std::vector<std::shared_ptr<Layer>> out;
  for (auto view = superview(); view; view = view->superview()) {
    collect(*view->layer(), area, out);
    if (!out.empty()) return out;
  }
  return {};
}

void VernaloScreenRecordingSwiftUIMaskTags::refresh(const View& root) {
  auto& markers = markersInWindow();
  if (markers.empty()) return;
  forgetMarker(nullptr);
  // A copy: a refresh may move views, and with them markers, in or out of a window.
  const auto live = markers;
  for (const auto& entry : live) {
    const auto view = entry.lock();
    auto* marker = dynamic_cast<VernaloScreenRecordingTagMarkerView*>(view.get());
    // Checked for each entry in turn, since refreshing an earlier marker may have taken this one
    // out of its window or from under root.
    if (!marker || !marker->window() || !(marker == &root || marker->isDescendantOf(root)))
      continue;
    if (auto* unmask = dynamic_cast<VernaloScreenRecordingUnmaskMarkerView*>(marker)) {
      unmask->refreshTags();
    } else {
      marker->followContent();
    }
  }
}

std::size_t VernaloScreenRecordingSwiftUIMaskTags::markersInWindows() {
  forgetMarker(nullptr);
  return markersInWindow().size();
}

std::vector<std::shared_ptr<View>> VernaloScreenRecordingSwiftUIMaskTags::wrappedContents(
    const View& root) {
  auto& markers = markersInWindow();
  if (markers.empty()) return {};
  forgetMarker(nullptr);
  std::vector<std::shared_ptr<View>> out;
  for (const auto& entry : markers) {
    const auto view = entry.lock();
    const auto* marker = dynamic_cast<const VernaloScreenRecordingMaskMarkerView*>(view.get());
    if (!marker || !marker->window()) continue;
    auto content = marker->content();
    // The content's own place is tested against root, not the marker's, since the host may have
    // moved the two apart.
    if (content && content->isDescendantOf(root) && screenRecordingMaskWrapped(*content))
      out.push_back(std::move(content));
  }
  return out;
}

bool screenRecordingMarkerStandsAside(const View& view) {
  const auto* marker = dynamic_cast<const VernaloScreenRecordingTagMarkerView*>(&view);
  if (marker == nullptr) return false;
  if (dynamic_cast<const VernaloScreenRecordingMaskMarkerView*>(marker) == nullptr) return true;
  const auto content = marker->content();
  return content && screenRecordingMaskWrapped(*content);
}

std::shared_ptr<View> screenRecordingMask(const std::shared_ptr<View>& content) {
  auto container = containerFor(content);
  auto marker = VernaloScreenRecordingMaskMarkerView::make();
  marker->setContent(content);
  // Stored as std::weak_ptr<View> because screenRecordingMaskWrapped asks for that type.
  content->attached().set(kScreenRecordingMaskWrapperKey, std::weak_ptr<View>(marker));
  marker->setFrame(container->bounds());
  container->addSubview(marker);
  return container;
}

// Child order matters: the anchor at index 0, then the content, then the marker, so a pre-order
// walk meets the content between the two. Content and link are set before the marker is added,
// because entering a window runs refreshTags, which tags nothing without a link.
std::shared_ptr<View> screenRecordingUnmask(const std::shared_ptr<View>& content) {
  auto container = containerFor(content);
  auto link = std::make_shared<VernaloScreenRecordingTagLink>();
  auto anchor = VernaloScreenRecordingUnmaskAnchorView::make();
  const Rect bounds = container->bounds();
  anchor->setFrame({{bounds.size.width / 2, bounds.size.height / 2}, {0, 0}});
  link->anchor = anchor;
  container->insertSubview(anchor, 0);
  auto marker = VernaloScreenRecordingUnmaskMarkerView::make();
  marker->setContent(content);
  marker->setLink(std::move(link));
  marker->setFrame(bounds);
  container->addSubview(marker);
  return container;
}

}  // namespace vernalo
