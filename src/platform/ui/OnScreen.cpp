/*
 * Turns layer states into affine maps from a layer's coordinates to its superlayer's.
 * placementInSuperlayer() covers the layer's own geometry, toSuperlayer() adds the superlayer's
 * sublayer transform, and onScreenToSuperlayer() chooses the states. In each chain of concat() the
 * leftmost transform applies first.
 */
#include "platform/ui/OnScreen.hpp"

#include <cmath>

namespace vernalo::platform {

bool drawnWith(const LayerProperties& state) {
  const Rect& b = state.bounds;
  // The cast matters at the limit: 0.01 as a double is slightly more than 0.01F and would count as
  // drawn.
  return !state.hidden && static_cast<float>(state.opacity) > 0.01F && std::isfinite(b.origin.x) &&
         std::isfinite(b.origin.y) && std::isfinite(b.size.width) && std::isfinite(b.size.height);
}

AffineTransform placementInSuperlayer(const LayerProperties& state) {
  const Rect& b = state.bounds;
  // With bounds of 100 × 50 at the origin, anchor (0.5, 0.5) and position (200, 100), the corner
  // (0, 0) goes to (-50, -25) and then to (150, 75).
  const AffineTransform toAnchor =
      AffineTransform::translation(-(b.origin.x + state.anchorPoint.x * b.width()),
                                   -(b.origin.y + state.anchorPoint.y * b.height()));
  const AffineTransform turned = state.transform.affine();
  const AffineTransform placed = AffineTransform::translation(state.position.x, state.position.y);
  return turned.isIdentity() ? toAnchor.concat(placed) : toAnchor.concat(turned).concat(placed);
}

AffineTransform sublayerTransformOf(const LayerProperties& state) {
  if (state.sublayerTransform.isIdentity()) return AffineTransform::identity();
  const Rect& b = state.bounds;
  const Point pivot{b.origin.x + state.anchorPoint.x * b.width(),
                    b.origin.y + state.anchorPoint.y * b.height()};
  // Moves the pivot to the origin and back, so that it stays fixed when the transform turns or
  // scales.
  return AffineTransform::translation(-pivot.x, -pivot.y)
      .concat(state.sublayerTransform.affine())
      .concat(AffineTransform::translation(pivot.x, pivot.y));
}

AffineTransform toSuperlayer(const LayerProperties& state, const LayerProperties* superState) {
  const AffineTransform placed = placementInSuperlayer(state);
  if (superState == nullptr || superState->sublayerTransform.isIdentity()) return placed;
  return placed.concat(sublayerTransformOf(*superState));
}

AffineTransform onScreenToSuperlayer(const Layer& layer) {
  const LayerProperties* mine = onScreenState(layer);
  const auto up = layer.superlayer();
  const LayerProperties* above = nullptr;
  if (up) above = onScreenState(*up) != nullptr ? onScreenState(*up) : &up->model();
  return toSuperlayer(mine != nullptr ? *mine : layer.model(), above);
}

}  // namespace vernalo::platform
