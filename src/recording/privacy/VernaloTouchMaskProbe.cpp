/*
 * Decides whether a touch falls on masked content by walking down the view tree, converting the
 * point into each subview's coordinates. Ordinary views follow the topmost visible subview under
 * the point, while below a SwiftUI view any branch holding the point can decide. A list of
 * ancestors is gathered once at the start and passed down, so the walk can reach wrapped content
 * that lies outside its parents' bounds.
 */
#include "recording/privacy/VernaloTouchMaskProbe.hpp"

#include <algorithm>

#include "recording/privacy/VernaloScreenRecordingMarkers.hpp"

namespace vernalo {
namespace {

bool isVisible(const platform::View& view) { return !view.isHidden() && view.alpha() > 0; }

bool holdsIn(const platform::View& view, platform::Point point, const platform::View& from) {
  return view.bounds().contains(view.convertPointFrom(point, &from));
}

}  // namespace

VernaloTouchMaskProbe::Reach VernaloTouchMaskProbe::reach(const platform::View& root,
                                                          platform::Point point) {
  Reach out;
  for (const auto& content : VernaloScreenRecordingSwiftUIMaskTags::wrappedContents(root)) {
    if (!holdsIn(*content, point, root)) continue;
    const std::size_t before = out.size();
    // The content itself is not added, as its own bounds hold the point, and neither is root,
    // where the walk starts.
    for (auto up = content->superview(); up && up.get() != &root; up = up->superview()) {
      // Cut away there by a clipping ancestor: the screen shows no content under the point.
      if (up->clipsToBounds() && !holdsIn(*up, point, root)) {
        // Drops only what this content added; the ancestors of earlier contents stay.
        out.resize(before);
        break;
      }
      out.push_back(up.get());
    }
  }
  return out;
}

// A subview under the point counts unless it is a marker standing aside, which would otherwise
// answer in place of the content below it. One that is not under the point counts only when it
// leads to wrapped content.
bool VernaloTouchMaskProbe::holds(const platform::View& subview, platform::Point inSubview,
                                  const Reach& reach) {
  if (subview.bounds().contains(inSubview)) return !screenRecordingMarkerStandsAside(subview);
  return std::ranges::find(reach, &subview) != reach.end();
}

bool VernaloTouchMaskProbe::suppressesByItself(const platform::View& view) {
  // No inherited unmask and no server scope: touches never read server rules.
  const auto verdict = policy_.evaluate(view, false, nullptr).verdict;
  return verdict == VernaloMaskEvaluation::Verdict::alwaysMasked ||
         verdict == VernaloMaskEvaluation::Verdict::maskTag;
}

bool VernaloTouchMaskProbe::suppresses(const platform::View& view, platform::Point point) {
  return suppresses(view, point, reach(view, point));
}

bool VernaloTouchMaskProbe::suppresses(const platform::View& view, platform::Point point,
                                       const Reach& reach) {
  if (!isVisible(view)) return false;
  if (suppressesByItself(view)) return true;
  if (policy_.isSwiftUIOriginView(view)) return anySuppresses(view, point, reach);
  const auto& subviews = view.subviews();
  // Walks from the last subview, which is drawn on top. The first match gives the answer, so
  // masked siblings beneath it are not considered.
  for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
    const platform::View& subview = **it;
    if (!isVisible(subview)) continue;
    const platform::Point inSubview = subview.convertPointFrom(point, &view);
    if (holds(subview, inSubview, reach)) return suppresses(subview, inSubview, reach);
  }
  return false;
}

bool VernaloTouchMaskProbe::anySuppresses(const platform::View& under, platform::Point point) {
  return anySuppresses(under, point, reach(under, point));
}

// Judges the views below, not the one passed as under; suppresses tests that one before calling.
bool VernaloTouchMaskProbe::anySuppresses(const platform::View& under, platform::Point point,
                                          const Reach& reach) {
  for (const auto& child : under.subviews()) {
    const platform::View& subview = *child;
    if (!isVisible(subview)) continue;
    const platform::Point inSubview = subview.convertPointFrom(point, &under);
    if (!holds(subview, inSubview, reach)) continue;
    if (suppressesByItself(subview) || anySuppresses(subview, inSubview, reach)) return true;
  }
  return false;
}

bool VernaloTouchMaskProbe::suppressesInWindow(const platform::View& window,
                                               platform::Point point) {
  // A point outside the window returns false before any walk of the tree.
  if (!window.bounds().contains(point)) return false;
  return suppresses(window, point);
}

}  // namespace vernalo
