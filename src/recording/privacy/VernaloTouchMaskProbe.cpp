#include "recording/privacy/VernaloTouchMaskProbe.hpp"

namespace vernalo {
namespace {

bool isVisible(const platform::View& view) { return !view.isHidden() && view.alpha() > 0; }

}  // namespace

bool VernaloTouchMaskProbe::suppressesByItself(const platform::View& view) {
  // No inherited unmask and no server scope: touches never read server rules.
  const auto verdict = policy_.evaluate(view, false, nullptr).verdict;
  return verdict == VernaloMaskEvaluation::Verdict::alwaysMasked ||
         verdict == VernaloMaskEvaluation::Verdict::maskTag;
}

bool VernaloTouchMaskProbe::suppresses(const platform::View& view, platform::Point point) {
  if (!isVisible(view)) return false;
  if (suppressesByItself(view)) return true;
  if (policy_.isSwiftUIOriginView(view)) return anySuppresses(view, point);
  const auto& subviews = view.subviews();
  for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
    const platform::View& subview = **it;
    if (!isVisible(subview)) continue;
    const platform::Point inSubview = subview.convertPointFrom(point, &view);
    if (subview.bounds().contains(inSubview)) return suppresses(subview, inSubview);
  }
  return false;
}

bool VernaloTouchMaskProbe::anySuppresses(const platform::View& under, platform::Point point) {
  for (const auto& child : under.subviews()) {
    const platform::View& subview = *child;
    if (!isVisible(subview)) continue;
    const platform::Point inSubview = subview.convertPointFrom(point, &under);
    if (!subview.bounds().contains(inSubview)) continue;
    if (suppressesByItself(subview) || anySuppresses(subview, inSubview)) return true;
  }
  return false;
}

bool VernaloTouchMaskProbe::suppressesInWindow(const platform::View& window,
                                               platform::Point point) {
  if (!window.bounds().contains(point)) return false;
  return suppresses(window, point);
}

}  // namespace vernalo
