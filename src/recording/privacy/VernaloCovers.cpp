/*
 * Finds the mask rectangles, text candidates and marks that lie behind opaque views higher in the
 * window, and proposes those views as their covers. The proposals first rank the window's subviews
 * by stacking order, then collect the opaque areas of the views above each one and test its items
 * against them. A layer that fails a check adds no opaque area, so doubt leaves an item uncovered.
 */
#include "recording/privacy/VernaloCovers.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include "platform/ui/ViewController.hpp"
#include "platform/ui/graphics/Color.hpp"
#include "recording/privacy/VernaloAnimatedTransition.hpp"

namespace vernalo {

namespace {

using platform::Layer;
using platform::LayerProperties;
using platform::Rect;
using platform::Transform3D;

bool hasArea(const Rect& rect) { return rect.width() > 0 && rect.height() > 0; }

// Translation and positive scale only: no rotation, skew or mirroring.
bool translatesAndScales(const Transform3D& t) {
  // m[1] and m[4] hold rotation and skew, m[0] and m[5] the scales. A rectangle stays an upright
  // rectangle under such a transform, which the frame arithmetic below depends on.
  return t.isAffine() && t.m[1] == 0 && t.m[4] == 0 && t.m[0] > 0 && t.m[5] > 0;
}

// A pattern may have see-through parts, and a colour whose components cannot be read proves
// nothing, so both count as not opaque.
bool opaqueColour(const std::shared_ptr<const platform::Color>& colour) {
  if (!colour || colour->kind() == platform::Color::Kind::pattern) return false;
  const auto parts = colour->components();
  return parts && parts->alpha >= 1.0;
}

bool contains(const Rect& outer, const Rect& inner) {
  return inner.minX() >= outer.minX() && inner.minY() >= outer.minY() &&
         inner.maxX() <= outer.maxX() && inner.maxY() <= outer.maxY();
}

// One fill must hold the whole item; two fills that cover half each do not count. Touching a
// corner square with any area rules that fill out, though another may still qualify.
bool covered(const Rect& item, const std::vector<VernaloOpaqueFill>& fills) {
  return std::any_of(fills.begin(), fills.end(), [&](const VernaloOpaqueFill& fill) {
    return contains(fill.rect, item) &&
           std::none_of(fill.openCorners.begin(), fill.openCorners.end(),
                        [&](const Rect& corner) { return hasArea(corner.intersection(item)); });
  });
}

}  // namespace

// Requires the model and the presentation copy to agree, because the model may already hold a
// final value that the screen does not show yet. The negated comparisons also turn down a NaN
// opacity.
bool VernaloOpaqueFill::drawsAsItsModelSays(const Layer& layer, const LayerProperties& shown) {
  if (layer.isHidden() || !(layer.opacity() >= 1.0)) return false;
  if (!layer.animationKeys().empty()) return false;
  if (layer.mask() || layer.compositingFilter() || !layer.filters().empty()) return false;
  // A transform layer draws only its sublayers, so its own background colour would cover nothing.
  if (layer.classInfo().isKindOf("CATransformLayer")) return false;
  if (!translatesAndScales(layer.transform()) || !translatesAndScales(layer.sublayerTransform()))
    return false;
  // The presentation copy carries no filters of its own: they are the model's, checked above.
  if (shown.hidden || !(shown.opacity >= 1.0)) return false;
  const LayerProperties& model = layer.model();
  return shown.bounds == model.bounds && shown.position == model.position &&
         shown.anchorPoint == model.anchorPoint && shown.transform == model.transform &&
         shown.sublayerTransform == model.sublayerTransform &&
         shown.masksToBounds == model.masksToBounds && shown.cornerRadius == model.cornerRadius;
}

// Colours are not part of the agreement check above, so both are tested here.
bool VernaloOpaqueFill::fillsItsBounds(const Layer& layer, const LayerProperties& shown) {
  return opaqueColour(layer.backgroundColor()) && opaqueColour(shown.backgroundColor);
}

// Squares at the four corners where a rounded background may let content through, twice the radius
// wide to allow for curves longer than a plain arc. At scale 1, radius 10 in a 100 by 50 frame
// gives side 20; radius 40 gives min(80, 100, 50) = 50, so the squares take up the whole frame and
// nothing counts as covered.
std::vector<Rect> VernaloOpaqueFill::corners(Rect frame, const Layer& layer) {
  const double radius = layer.cornerRadius();
  if (!(radius > 0)) return {};
  const Rect bounds = layer.bounds();
  const double sx = bounds.width() > 0 ? frame.width() / bounds.width() : 1;
  const double sy = bounds.height() > 0 ? frame.height() / bounds.height() : 1;
  const double side = std::min({2 * radius * std::max(sx, sy), frame.width(), frame.height()});
  return {Rect{{frame.minX(), frame.minY()}, {side, side}},
          Rect{{frame.maxX() - side, frame.minY()}, {side, side}},
          Rect{{frame.minX(), frame.maxY() - side}, {side, side}},
          Rect{{frame.maxX() - side, frame.maxY() - side}, {side, side}}};
}

// Walks down from a view and stops at the first opaque background on each branch. A view that
// fails a check ends its branch as well, since its opacity, mask or transform would affect
// everything inside it.
void VernaloOpaqueFill::collect(const platform::View& view, const platform::Window& window,
                                Rect clip, const std::vector<Rect>& openCorners, int depth,
                                std::vector<VernaloOpaqueFill>& fills) {
  if (depth > kMaxDepth) return;
  const Layer& layer = *view.layer();
  const auto& shown = layer.presentation();
  if (!shown || !drawsAsItsModelSays(layer, *shown)) return;
  const Rect frame = view.convertRectTo(view.bounds(), &window);
  const Rect visible = frame.intersection(clip);
  if (!hasArea(visible)) return;
  std::vector<Rect> own = corners(frame, layer);
  std::vector<Rect> withOwn = openCorners;
  withOwn.insert(withOwn.end(), own.begin(), own.end());
  if (fillsItsBounds(layer, *shown)) {
    fills.push_back(VernaloOpaqueFill{visible, std::move(withOwn)});
    return;
  }
  // Only a clipping view cuts its subviews to its visible area and rounds them off with its
  // corners; otherwise they keep the clip and corners received from above.
  const bool clips = layer.masksToBounds();
  for (const auto& subview : view.subviews()) {
    collect(*subview, window, clips ? visible : clip, clips ? withOwn : openCorners, depth + 1,
            fills);
  }
}

std::vector<VernaloCoverProposal> VernaloWindowSubviewShares::proposals(
    const platform::Window& window, const std::vector<Rect>& rects,
    const std::vector<VernaloTextCandidate>& candidates, const std::vector<Rect>& marks) const {
  if (shares.size() < 2) return {};
  if (VernaloAnimatedTransition::active(window.rootViewController())) return {};

  const auto& sublayers = window.layer()->sublayers();
  std::vector<Placed> placed;
  for (const Share& share : shares) {
    const auto& layer = share.view->layer();
    const auto at = std::find(sublayers.begin(), sublayers.end(), layer);
    // A view whose layer is not directly in the window's layer, or has no presentation copy, has
    // no known rank and is left out both as cover and as covered.
    if (at == sublayers.end() || !layer->presentation()) continue;
    const auto position = static_cast<std::size_t>(at - sublayers.begin());
    // Rank is zPosition first, then place among the sublayers: (0, 1) lies above (0, 0), but (1,
    // 0) lies above both.
    placed.push_back(Placed{
        share, {layer->zPosition(), position}, {layer->presentation()->zPosition, position}});
  }

  // Filled on first use, so each view is walked at most once however many views lie below it.
  std::vector<std::optional<std::vector<VernaloOpaqueFill>>> fillsOf(placed.size());
  std::map<std::vector<std::size_t>, VernaloWalkItems> groups;
  for (std::size_t i = 0; i < placed.size(); ++i) {
    std::vector<std::size_t> uppers;
    std::vector<VernaloOpaqueFill> fills;
    for (std::size_t j = 0; j < placed.size(); ++j) {
      // The other view must be above in both the model and the shown order; a pair that is
      // changing places gives no cover.
      if (!(placed[i].model < placed[j].model && placed[i].shown < placed[j].shown)) continue;
      uppers.push_back(j);
      if (!fillsOf[j]) {
        fillsOf[j].emplace();
        VernaloOpaqueFill::collect(*placed[j].share.view, window, window.bounds(), {}, 0,
                                   *fillsOf[j]);
      }
      fills.insert(fills.end(), fillsOf[j]->begin(), fillsOf[j]->end());
    }
    if (fills.empty()) continue;
    const Share& share = placed[i].share;
    VernaloWalkItems items;
    for (std::size_t k = share.rects.begin; k < share.rects.end; ++k) {
      if (covered(rects[k], fills)) items.rects.insert(k);
    }
    for (std::size_t k = share.candidates.begin; k < share.candidates.end; ++k) {
      if (covered(candidates[k].rect, fills)) items.candidates.insert(k);
    }
    for (std::size_t k = share.marks.begin; k < share.marks.end; ++k) {
      if (covered(marks[k], fills)) items.marks.insert(k);
    }
    if (items.empty()) continue;
    // Views with the same set of views above them share one proposal. The entry is made only after
    // the empty check, so no proposal comes out without items.
    VernaloWalkItems& group = groups[uppers];
    group.rects.insert(items.rects.begin(), items.rects.end());
    group.candidates.insert(items.candidates.begin(), items.candidates.end());
    group.marks.insert(items.marks.begin(), items.marks.end());
  }

  std::vector<VernaloCoverProposal> out;
  for (auto& [key, items] : groups) {
    std::vector<std::size_t> order = key;
    // The key lists the covers by index; the proposal lists them from lowest to topmost as shown.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return placed[a].shown < placed[b].shown;
    });
    VernaloCoverProposal proposal;
    for (std::size_t index : order) proposal.uppers.push_back(placed[index].share.view);
    proposal.items = std::move(items);
    out.push_back(std::move(proposal));
  }
  return out;
}

}  // namespace vernalo
