#pragma once
// What the screen draws of a layer tree, read in one place by the renderer (ViewDrawing.cpp) and by
// whoever must know where and whether it draws a layer (the screen recording's mask walk), so that
// the two never disagree.
//
// The screen draws each layer as its presentation copy says: its last commit, moved along its
// animations. A layer never committed is not on the screen yet, nor is anything inside it. A layer
// is placed in its superlayer by its state: its bounds at its position around its anchor point,
// turned by (the affine part of) its transform; then by its superlayer's sublayer transform, about
// that superlayer's anchor point. The tree itself (which layer holds which) is read as it is now.
//
// Main thread.

#include "platform/ui/Geometry.hpp"
#include "platform/ui/Layer.hpp"

namespace vernalo::platform {

// The state the screen draws `layer` with: its presentation copy; null before its first commit.
inline const LayerProperties* onScreenState(const Layer& layer) {
  const auto& shown = layer.presentation();
  return shown ? &*shown : nullptr;
}

// Whether a layer in `state` is drawn at all, with what it holds: not hidden, its opacity above
// 0.01 as the screen's 32-bit float, its bounds finite.
bool drawnWith(const LayerProperties& state);

// From the coordinates of a layer in `state` to its superlayer's, before the superlayer's sublayer
// transform: its bounds placed at its position around its anchor point, turned by its transform.
AffineTransform placementInSuperlayer(const LayerProperties& state);

// What a layer in `state` does to its sublayers' placement: its sublayer transform about its
// anchor point; the identity when it has none.
AffineTransform sublayerTransformOf(const LayerProperties& state);

// From the coordinates of a layer in `state` to those of its superlayer in `superState` (null: it
// has none).
AffineTransform toSuperlayer(const LayerProperties& state, const LayerProperties* superState);

// From `layer`'s coordinates to its superlayer's as the screen draws both (a layer not committed
// yet counts with its model).
AffineTransform onScreenToSuperlayer(const Layer& layer);

}  // namespace vernalo::platform
