// Drawing a view hierarchy into the current graphics context: the layer tree as the screen shows
// it. Each layer draws, in its own bounds' coordinates: its background (round corners with the
// corner radius), then its contents image, its view's own content (drawContent) or its string (a
// text layer), clipped to its bounds as the screen's backing store of the layer is, then its
// sublayers in order (lower zPosition first), clipped to its bounds only when it masks to them;
// then its border on top. A sublayer transform turns the sublayers about the layer's anchor point
// (not the layer's own drawing, nor its mask). Opacity below 1 and a mask layer compose the whole
// layer at once, as a group.
//
// A context that carries a run recorder (DrawnRuns.hpp) learns each run drawn, the view that
// owns it and the layers it is drawn inside; a view's layer contents, and any pattern colour,
// that the recorder's judge hides are painted flat. A layer drawn apart from its place in the layer
// tree is a run of its own (its box) besides: inside a layer mask, whose shape is what the masked
// layer shows, and in a hierarchy drawn inside another layer's drawing (a view's drawContent
// calling drawHierarchy), which puts views where the layer tree does not.
//
// What is not drawn, so that a screenshot never shows more than the privacy walk looks at: hidden
// layers and layers of opacity at or below 0.01 (compared as the screen's 32-bit float), with
// their sublayers; the own drawing of a layer without area (zero or negative width or height), and
// everything below such a layer when it masks to its bounds. The sublayers of a layer without area
// that does not mask to its bounds are drawn where they land, as the screen draws them.
//
// The state drawn is each layer's presentation copy (the last commit, with animations where they
// are), placed as OnScreen.hpp says (the mask walk of screen recording reads the same); a layer
// that was never committed is not on screen yet and is left out with its sublayers.
// Drawing depends on nothing but that state and the geometry of the target, so a view drawn alone
// has, where it is opaque, the same pixels it has in the drawing of its whole window. Layers wholly
// outside the target (rows scrolled away, content beyond a clip) are not drawn.

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "platform/ui/Animation.hpp"
#include "platform/ui/Layer.hpp"
#include "platform/ui/MainThreadCheck.hpp"
#include "platform/ui/OnScreen.hpp"
#include "platform/ui/View.hpp"
#include "platform/ui/ViewDrawingOverride.hpp"
#include "platform/ui/graphics/Color.hpp"
#include "platform/ui/graphics/DrawingLibrary.hpp"
#include "platform/ui/graphics/DrawnRuns.hpp"
#include "platform/ui/graphics/GraphicsContext.hpp"
#include "platform/ui/graphics/Image.hpp"
#include "platform/ui/graphics/TextDrawing.hpp"

namespace vernalo::platform {

namespace {

bool finite(Rect r) {
  return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
         std::isfinite(r.size.height);
}

void concat(GraphicsContext& context, const AffineTransform& t) {
  if (!t.isIdentity()) context.concat(t.a, t.b, t.c, t.d, t.tx, t.ty);
}

bool hasArea(Rect r) { return r.size.width > 0 && r.size.height > 0; }

// A text layer's string, set from the top left of its bounds (white unless a colour is given).
void drawTextLayer(GraphicsContext& context, const TextLayer& layer, Rect bounds) {
  TextStyle style;
  style.font = Font::systemFont(layer.fontSize());
  style.color = layer.foregroundColor() ? *layer.foregroundColor() : Color::white();
  style.alignment = TextAlignment::left;
  style.numberOfLines = layer.isWrapped() ? 0 : 1;
  style.lineBreakMode =
      layer.isWrapped() ? LineBreakMode::byWordWrapping : LineBreakMode::byClipping;
  drawText(context, layer.string(), style, bounds);
}

class LayerDrawer {
 public:
  // `deviceClip`: the part of the target that can be drawn, in pixels. `apart`: every layer is
  // drawn apart from its place in the layer tree (a hierarchy drawn inside another drawing).
  LayerDrawer(GraphicsContext& context, Rect deviceClip, bool apart)
      : context_(context), deviceClip_(deviceClip), apart_(apart ? 1 : 0) {}

  // Draws `layer` in its own bounds' coordinates (the caller placed them). Without `shows` the
  // layer's own drawing falls outside the target and only its sublayers are drawn.
  void drawBody(Layer& layer, const LayerProperties& state, UserInterfaceStyle style, bool shows,
                Rect deviceBox) {
    const std::shared_ptr<View> view = layer.delegateView();
    if (view) style = view->traitCollection().userInterfaceStyle;
    // What this layer and its layers of no view draw belongs to its view, else to the view the
    // drawing is in (a layer mask belongs to the view whose layer it masks).
    DrawnRuns* runs = context_.drawnRuns();
    const DrawnRuns::OwnerScope owner(
        runs, view ? view.get() : (runs != nullptr ? runs->owner() : nullptr),
        view ? nullptr : &layer);
    const DrawnRuns::LayerScope drawing(runs, layer);
    context_.setUserInterfaceStyle(style);
    const bool grouped = state.opacity < 1 || layer.mask() != nullptr;
    if (grouped) context_.beginTransparencyLayer();
    if (layer.mask()) context_.beginTransparencyLayer();

    const Rect bounds = state.bounds;
    // A layer without area has no backing store: nothing of its own is drawn.
    shows = shows && hasArea(bounds);
    // Drawn apart from its place: in a mask the masked layer's content shows in this layer's
    // shape; in a hierarchy a view draws, this layer shows where the drawing put it.
    if (apart_ > 0 && shows && runs != nullptr)
      runs->recordBox(deviceBox.intersection(deviceClip_), DrawnRunKind::layerApart);
    if (shows && state.backgroundColor) {
      context_.fill(bounds, *state.backgroundColor, state.cornerRadius);
    }
    context_.save();
    const Rect outerClip = deviceClip_;
    if (state.masksToBounds) {
      context_.clip(bounds, state.cornerRadius);
      deviceClip_ = deviceClip_.intersection(deviceBox);
    }
    if (shows) drawOwnContent(layer, view.get(), state, deviceBox);
    // The sublayers turn about the anchor point, as the screen composes them.
    concat(context_, sublayerTransformOf(state));
    drawSublayers(layer, style);
    deviceClip_ = outerClip;
    context_.restore();
    context_.setUserInterfaceStyle(style);
    if (shows && state.borderColor && state.borderWidth > 0) {
      context_.strokeBorder(bounds, state.borderWidth, *state.borderColor, state.cornerRadius);
    }

    if (const std::shared_ptr<Layer>& mask = layer.mask()) applyMask(*mask, style);
    if (grouped) context_.endTransparencyLayer(std::isnan(state.opacity) ? 1.0 : state.opacity);
  }

  // The layer's contents image, its view's drawing or its string, inside its bounds (as the
  // screen's backing store of the layer holds them).
  void drawOwnContent(Layer& layer, const View* view, const LayerProperties& state,
                      Rect deviceBox) {
    const auto* text = view == nullptr ? dynamic_cast<const TextLayer*>(&layer) : nullptr;
    const bool draws = view != nullptr ? view->overridesDrawContent() : text != nullptr;
    if (!state.contents && !draws) return;
    // What is drawn here stays inside the bounds and the clips above.
    DrawnRuns* runs = context_.drawnRuns();
    const Rect ownClip = deviceClip_.intersection(deviceBox);
    const DrawnRuns::ClipScope clipScope(runs, ownClip);
    const Rect& bounds = state.bounds;
    const bool clipped = !state.masksToBounds;
    if (clipped) {
      context_.save();
      context_.clip(bounds);
    }
    if (state.contents) {
      // A view's contents lie beneath all the view draws: one the judge hides is painted flat.
      if (view != nullptr && runs != nullptr && !state.contents->empty() &&
          runs->hidesImagePaint(state.contents->isSymbolImage())) {
        context_.fill(bounds, hiddenImagePaint());
      } else {
        context_.drawImage(*state.contents, bounds);
      }
    }
    if (view != nullptr) {
      if (draws) {
        if (runs != nullptr) {
          runs->recordBox(ownClip, drawsHostContent(*view) ? DrawnRunKind::hostDrawing
                                                           : DrawnRunKind::platformDrawing);
        }
        view->drawContent(context_, bounds);
      }
    } else if (text != nullptr) {
      drawTextLayer(context_, *text, bounds);
    }
    if (clipped) context_.restore();
  }

  // The smallest pixel-space rectangle holding `rect` of the current user space.
  Rect deviceBox(Rect rect) const { return deviceBoxOf(context_, rect); }

 private:
  // Draws `layer` placed in its superlayer's coordinates (the current ones). A layer wholly
  // outside the drawable part is skipped, with its sublayers when it clips them or has none.
  void drawPlaced(Layer& layer, UserInterfaceStyle style) {
    const LayerProperties* state = onScreenState(layer);
    if (state == nullptr || !drawnWith(*state)) return;
    const Rect& bounds = state->bounds;
    context_.save();
    concat(context_, placementInSuperlayer(*state));
    const Rect box = deviceBox(bounds);
    const bool shows = box.intersects(deviceClip_);
    // A layer that masks to bounds without area clips everything below it away.
    const bool clipsAll = state->masksToBounds && !hasArea(bounds);
    if (!clipsAll && (shows || (!state->masksToBounds && !layer.sublayers().empty()))) {
      drawBody(layer, *state, style, shows, box);
    }
    context_.restore();
  }

  static double zOf(const Layer& layer) {
    const LayerProperties* state = onScreenState(layer);
    return state != nullptr ? state->zPosition : 0;
  }

  void drawSublayers(Layer& layer, UserInterfaceStyle style) {
    const auto& sublayers = layer.sublayers();
    const bool layered = std::any_of(sublayers.begin(), sublayers.end(),
                                     [](const auto& sublayer) { return zOf(*sublayer) != 0; });
    if (!layered) {
      for (const auto& sublayer : sublayers) drawPlaced(*sublayer, style);
      return;
    }
    std::vector<Layer*> ordered;
    ordered.reserve(sublayers.size());
    for (const auto& sublayer : sublayers) ordered.push_back(sublayer.get());
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Layer* a, const Layer* b) { return zOf(*a) < zOf(*b); });
    for (Layer* sublayer : ordered) drawPlaced(*sublayer, style);
  }

  // The layer's drawing so far (the open group) keeps only what the mask layer's alpha covers.
  void applyMask(Layer& mask, UserInterfaceStyle style) {
    cairo_t* cairo = context_.cairo();
    cairo_pattern_t* content = detail::drawing().cairo_pop_group(cairo);
    detail::drawing().cairo_push_group(cairo);
    ++apart_;
    drawPlaced(mask, style);
    --apart_;
    cairo_pattern_t* alpha = detail::drawing().cairo_pop_group(cairo);
    detail::drawing().cairo_set_source(cairo, content);
    detail::drawing().cairo_mask(cairo, alpha);
    detail::drawing().cairo_pattern_destroy(alpha);
    detail::drawing().cairo_pattern_destroy(content);
  }

  GraphicsContext& context_;
  Rect deviceClip_;
  int apart_ = 0;  // layer masks being drawn, and a hierarchy drawn inside another drawing
};

}  // namespace

bool View::drawHierarchy(Rect rect, bool afterScreenUpdates) {
  checkMainThread("drawHierarchy");
  GraphicsContext* context = GraphicsContext::current();
  if (context == nullptr || !finite(rect) || rect.isEmpty()) return false;
  if (afterScreenUpdates) Transaction::commit();
  const std::shared_ptr<Layer>& root = layer();
  const LayerProperties* state = onScreenState(*root);
  // Never committed: not on the screen yet, so there is nothing to show.
  if (state == nullptr || !finite(state->bounds) || state->bounds.isEmpty()) return false;
  if (!drawnWith(*state)) return true;
  const Rect& bounds = state->bounds;
  context->save();
  const UserInterfaceStyle outerStyle = context->userInterfaceStyle();
  context->translate(rect.origin.x, rect.origin.y);
  context->scale(rect.size.width / bounds.size.width, rect.size.height / bounds.size.height);
  context->translate(-bounds.origin.x, -bounds.origin.y);
  // Drawn by a view's drawing of another layer: these layers are not where the layer tree puts
  // them.
  const bool apart = context->drawnRuns() != nullptr && context->drawnRuns()->drawingLayer();
  LayerDrawer drawer(*context, deviceClipOf(*context), apart);
  drawer.drawBody(*root, *state, traitCollection().userInterfaceStyle, true,
                  drawer.deviceBox(bounds));
  context->setUserInterfaceStyle(outerStyle);
  context->restore();
  return true;
}

}  // namespace vernalo::platform
