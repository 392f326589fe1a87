#include "recording/privacy/VernaloMaskRectResolver.hpp"

#include <algorithm>

#include "platform/ui/controls/Label.hpp"
#include "platform/ui/controls/TextInputs.hpp"
#include "recording/privacy/VernaloCovers.hpp"
#include "recording/privacy/VernaloScreenRecordingMarkers.hpp"
#include "recording/privacy/VernaloScreenRecordingTags.hpp"

namespace vernalo {

namespace {

using platform::Layer;
using platform::Rect;
using platform::View;
using platform::Window;

// Opacity is compared as the screen's 32-bit float against 0.01.
bool invisibleOpacity(double opacity) { return static_cast<float>(opacity) <= 0.01F; }

bool hasArea(const Rect& rect) { return rect.width() > 0 && rect.height() > 0; }

// A marker view's layer: it draws nothing, so moving it (as it follows its content before the
// walk) changes no pixel of the drawing. Asked only of layers already found moved.
bool drawsNothing(const Layer& layer) {
  const auto view = layer.delegateView();
  return dynamic_cast<const VernaloScreenRecordingTagMarkerView*>(view.get()) != nullptr;
}

}  // namespace

bool VernaloMaskRectResolver::isDrawn(const Layer& layer) {
  const auto& shown = layer.presentation();
  if (layer.isHidden() || invisibleOpacity(layer.opacity())) {
    // Being faded or moved in: the screen shows it already.
    return shown && !shown->hidden && !invisibleOpacity(shown->opacity);
  }
  if (!layer.animationKeys().empty() && shown &&
      (shown->hidden || invisibleOpacity(shown->opacity)))
    return false;
  return true;
}

bool VernaloMaskRectResolver::movedSinceCommit(const Layer& layer) {
  const auto& shown = layer.presentation();
  if (!shown || !layer.animationKeys().empty()) return false;
  // Where the layer and its sublayers are drawn: its place, size, scroll offset (the bounds'
  // origin), anchor and both transforms.
  const platform::LayerProperties& model = layer.model();
  return shown->position != model.position || shown->bounds != model.bounds ||
         shown->anchorPoint != model.anchorPoint || !(shown->transform == model.transform) ||
         !(shown->sublayerTransform == model.sublayerTransform);
}

std::optional<Rect> VernaloMaskRectResolver::presentedFrameInWindow(const Layer& layer,
                                                                    const Window& window,
                                                                    bool animating) {
  if (!animating || !layer.presentation() || !window.layer()->presentation()) return std::nullopt;
  return layer.convertPresentedRectTo(layer.presentation()->bounds, window.layer().get());
}

std::optional<std::string> VernaloMaskRectResolver::readableText(const View& view) {
  if (const auto* label = dynamic_cast<const platform::Label*>(&view)) return label->text();
  if (const auto* textView = dynamic_cast<const platform::TextView*>(&view))
    return textView->text();
  if (const auto* field = dynamic_cast<const platform::TextField*>(&view)) return field->text();
  return std::nullopt;
}

std::optional<std::string> VernaloMaskRectResolver::readableText(const Layer& layer) {
  if (const auto* text = dynamic_cast<const platform::TextLayer*>(&layer)) return text->string();
  return std::nullopt;
}

std::vector<VernaloTextCandidate> VernaloMaskRectResolver::candidates(
    std::vector<VernaloTextCandidate> candidates, const std::vector<Rect>& outside) {
  if (outside.empty()) return candidates;
  std::vector<VernaloTextCandidate> kept;
  kept.reserve(candidates.size());
  for (auto& candidate : candidates) {
    bool swallowed = false;
    for (const Rect& rect : outside) {
      const Rect grown{{rect.minX() - 0.01, rect.minY() - 0.01},
                       {rect.width() + 0.02, rect.height() + 0.02}};
      const Rect& c = candidate.rect;
      if (c.minX() >= grown.minX() && c.minY() >= grown.minY() && c.maxX() <= grown.maxX() &&
          c.maxY() <= grown.maxY()) {
        swallowed = true;
        break;
      }
    }
    if (!swallowed) kept.push_back(std::move(candidate));
  }
  return kept;
}

VernaloMaskWalk VernaloMaskRectResolver::walk(const std::shared_ptr<Window>& window,
                                              const VernaloMaskScreen& screen) {
  VernaloMaskWalk result;
  changeSeen_ = false;
  if (!window) return result;
  // Brings the class rules and the server rules up to date with the privacy in force.
  policy_.refreshClassRulesIfNeeded();
  const auto& rules = policy_.remoteRules();
  if (rules && (!rules->maskEntries().empty() || !rules->unmaskEntries().empty())) {
    remote_ = VernaloRemoteRuleScope{rules, screen};
  } else {
    remote_.reset();
  }
  // Unmask markers tag their views before the first decision.
  VernaloScreenRecordingSwiftUIMaskTags::refresh(*window);

  VernaloWindowSubviewShares shares;
  walk(*window, *window, false, false, window->bounds(), Above{},
       Lists{result.rects, result.candidates, result.marks, result.sources}, &shares);
  result.proposals = shares.proposals(*window, result.rects, result.candidates, result.marks);
  remote_.reset();
  result.changeSeen = changeSeen_;
  return result;
}

platform::AffineTransform VernaloMaskRectResolver::toWindow(const Layer& layer, const Above& above,
                                                            const Window& window) {
  // Where the layer tree draws the layer: through its superlayers, not its view's superviews,
  // since a host may add a view's layer to any other layer.
  if (above.layer != nullptr && layer.superlayer().get() == above.layer)
    return layer.localToSuperlayer().concat(above.toWindow);
  return layer.transformToRoot().concat(window.layer()->transformToRoot().inverted());
}

void VernaloMaskRectResolver::noteMoved(const Layer& layer) {
  if (!changeSeen_ && movedSinceCommit(layer) && !drawsNothing(layer)) noteChange();
}

VernaloMaskRectResolver::Placement VernaloMaskRectResolver::place(const Layer& layer,
                                                                  const Window& window,
                                                                  bool animating, Rect clip,
                                                                  Rect fallback) {
  // Waiting for layout after it has been on screen: what is drawn is about to change.
  if (!changeSeen_ && layer.needsLayout() && layer.presentation() && !drawsNothing(layer))
    noteChange();
  const bool nowAnimating = animating || !layer.animationKeys().empty();
  const Rect frame = presentedFrameInWindow(layer, window, nowAnimating).value_or(fallback);
  const Rect visible = frame.intersection(clip);
  const bool clips = layer.masksToBounds();
  if (!hasArea(frame) || !hasArea(visible)) {
    // Nothing of its own shows; what lies below shows unless it clips it away.
    return Placement{std::nullopt, clip, nowAnimating, !clips && !layer.sublayers().empty()};
  }
  return Placement{visible, clips ? visible : clip, nowAnimating, !layer.sublayers().empty()};
}

void VernaloMaskRectResolver::extendBelow(const Layer& layer, const Window& window,
                                          const Placement& placed, const Above& mine,
                                          std::optional<Rect>& extent) {
  for (const auto& sublayer : layer.sublayers()) {
    if (!isDrawn(*sublayer)) continue;
    noteMoved(*sublayer);
    const Above sub{sublayer.get(), toWindow(*sublayer, mine, window)};
    const Placement below = place(*sublayer, window, placed.animating, placed.childClip,
                                  sub.toWindow.apply(sublayer->bounds()));
    if (below.visible) extent = extent ? extent->unionWith(*below.visible) : *below.visible;
    // Below a clipping layer everything lies inside its visible part, now in the extent.
    if (below.reachesBelow && !(below.visible && sublayer->masksToBounds()))
      extendBelow(*sublayer, window, below, sub, extent);
  }
}

void VernaloMaskRectResolver::addMasked(const Layer& layer, const Window& window,
                                        const Placement& placed, const Above& mine, Lists lists,
                                        const View& source, bool marked) {
  // One box, whatever the content draws inside or past the element: its shape tells no more than
  // where the drawing reaches.
  std::optional<Rect> extent = placed.visible;
  // What a layer clipping to its bounds draws below it lies inside its visible part.
  if (placed.reachesBelow && !(placed.visible && layer.masksToBounds()))
    extendBelow(layer, window, placed, mine, extent);
  if (!extent) return;
  lists.addRect(*extent, source);
  if (marked) lists.addMark(*extent, source);
}

void VernaloMaskRectResolver::addCandidate(Rect visible, std::optional<std::string> text,
                                           Lists lists, const View& source) {
  if (!text || text->empty()) return;
  lists.addCandidate(VernaloTextCandidate{visible, std::move(*text)}, source);
}

void VernaloMaskRectResolver::walk(View& view, const Window& window, bool unmaskActive,
                                   bool animating, Rect clip, const Above& above, Lists lists,
                                   VernaloWindowSubviewShares* shares) {
  const Layer& layer = *view.layer();
  if (!isDrawn(layer)) return;
  // Any drawn element changed since the last commit moves what is drawn below it too.
  noteMoved(layer);
  const Above mine{&layer, toWindow(layer, above, window)};
  const Placement placed =
      place(layer, window, animating, clip, mine.toWindow.apply(layer.bounds()));
  if (!placed.visible && !placed.reachesBelow) return;

  const VernaloMaskEvaluation evaluation =
      policy_.evaluate(view, unmaskActive, remote_ ? &*remote_ : nullptr);
  if (policy_.decision(evaluation, view) == VernaloMaskDecision::mask) {
    addMasked(layer, window, placed, mine, lists, view,
              dynamic_cast<const VernaloScreenRecordingMaskMarkerView*>(&view) != nullptr);
    return;
  }
  if (placed.visible) addCandidate(*placed.visible, readableText(view), lists, view);

  const bool childUnmask = unmaskActive || evaluation.unmasksDescendants;
  for (const auto& sublayer : layer.sublayers()) {
    if (sublayer->delegateView() == nullptr)
      walk(*sublayer, view, window, childUnmask, placed.animating, placed.childClip, mine, lists);
  }
  for (const auto& subview : view.subviews()) {
    const std::size_t rects = lists.rects.size();
    const std::size_t candidates = lists.candidates.size();
    const std::size_t marks = lists.marks.size();
    walk(*subview, window, childUnmask, placed.animating, placed.childClip, mine, lists, nullptr);
    if (shares != nullptr) {
      shares->shares.push_back(
          VernaloWindowSubviewShares::Share{subview,
                                            {rects, lists.rects.size()},
                                            {candidates, lists.candidates.size()},
                                            {marks, lists.marks.size()}});
    }
  }
}

void VernaloMaskRectResolver::walk(Layer& layer, const View& host, const Window& window,
                                   bool unmaskActive, bool animating, Rect clip, const Above& above,
                                   Lists lists) {
  if (!isDrawn(layer)) return;
  noteMoved(layer);
  const Above mine{&layer, toWindow(layer, above, window)};
  const Placement placed =
      place(layer, window, animating, clip, mine.toWindow.apply(layer.bounds()));
  if (!placed.visible && !placed.reachesBelow) return;

  if (policy_.decision(layer, unmaskActive) == VernaloMaskDecision::mask) {
    addMasked(layer, window, placed, mine, lists, host, false);
    return;
  }
  if (placed.visible) addCandidate(*placed.visible, readableText(layer), lists, host);

  const bool childUnmask = unmaskActive || layerScreenRecordingUnmask(layer);
  for (const auto& sublayer : layer.sublayers()) {
    if (sublayer->delegateView() == nullptr)
      walk(*sublayer, host, window, childUnmask, placed.animating, placed.childClip, mine, lists);
  }
}

}  // namespace vernalo
