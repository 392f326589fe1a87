#pragma once
// The orders in which the view and layer trees are walked, shared by everything that reads a
// window (capture, masking, screen reading). Main thread.

#include <functional>

#include "platform/ui/Layer.hpp"
#include "platform/ui/View.hpp"

namespace vernalo::platform {

// Visits `root`, then its subviews back to front, each before its own subviews. `visit` gets the
// view and its effective alpha (its alpha times those of its ancestors up to `root`, `root`'s
// included) and answers whether to go into the view's subviews.
void walkViews(View& root, const std::function<bool(View& view, double effectiveAlpha)>& visit);

// Visits `root`, then its sublayers: first the stand-alone ones (layers of no view) in sublayer
// order, then the layers of views in sublayer order, each before its own sublayers. `visit`
// answers whether to go into the layer's sublayers.
void walkLayers(Layer& root, const std::function<bool(Layer& layer)>& visit);

}  // namespace vernalo::platform
