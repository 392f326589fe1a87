#include "recording/privacy/VernaloMaskRectResolver.hpp"

#include <algorithm>

#include "platform/ui/OnScreen.hpp"
#include "platform/ui/controls/Label.hpp"
#include "platform/ui/controls/TextInputs.hpp"
#include "recording/privacy/VernaloScreenRecordingMarkers.hpp"
#include "recording/privacy/VernaloScreenRecordingTags.hpp"

namespace vernalo {

namespace {

using platform::Layer;
using platform::LayerProperties;
using platform::Rect;
using platform::View;
using platform::Window;

bool hasArea(const Rect& rect) { return rect.width() > 0 && rect.height() > 0; }

// A marker view's layer: it draws nothing, so moving it (as it follows its content before the
// walk) changes no pixel of the drawing.
bool drawsNothing(const Layer& layer) {
  const auto view = layer.delegateView();
  return dynamic_cast<const VernaloScreenRecordingTagMarkerView*>(view.get()) != nullptr;
}

}  // namespace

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
  views_.begin(*window, remote_);
  // Unmask markers tag their views before the first decision.
  VernaloScreenRecordingSwiftUIMaskTags::refresh(*window);

  TopShares top;
  Above above;
  above.clip = window->bounds();
  enter(*window->layer(), above,
        Lists{result.rects, result.candidates, result.marks, result.sources}, &top);
  // One share per direct subview of the window, in subview order; one whose layer the window's
  // layer does not hold added nothing of its own.
  VernaloWindowSubviewShares shares;
  shares.shares.reserve(window->subviews().size());
  for (const auto& subview : window->subviews()) {
    const auto found = std::ranges::find_if(
        top, [&](const VernaloWindowSubviewShares::Share& s) { return s.view == subview; });
    shares.shares.push_back(
        found != top.end() ? *found : VernaloWindowSubviewShares::Share{subview, {}, {}, {}});
  }
  result.proposals = shares.proposals(*window, result.rects, result.candidates, result.marks);
  views_.forget();
  remote_.reset();
  result.changeSeen = changeSeen_;
  return result;
}

const LayerProperties* VernaloMaskRectResolver::take(const Layer& layer) {
  const LayerProperties* shown = platform::onScreenState(layer);
  const bool settled = shown != nullptr && !layer.needsLayout() && !layer.changedSinceCommit();
  // A marker stands for its content where that is now: it follows it before the walk.
  if (!settled && drawsNothing(layer))
    return platform::drawnWith(layer.model()) ? &layer.model() : nullptr;
  if (shown == nullptr || !platform::drawnWith(*shown)) return nullptr;
  if (!settled) noteChange();
  return shown;
}

VernaloMaskRectResolver::Placement VernaloMaskRectResolver::place(const Layer& layer,
                                                                  const LayerProperties& state,
                                                                  const Above& above) {
  Placement placed;
  placed.toWindow = above.layer == nullptr
                        ? platform::AffineTransform::identity()
                        : platform::toSuperlayer(state, above.state).concat(above.toWindow);
  const Rect frame = placed.toWindow.apply(state.bounds);
  const Rect visible = frame.intersection(above.clip);
  const bool clips = state.masksToBounds;
  const bool holds = !layer.sublayers().empty();
  if (!hasArea(frame) || !hasArea(visible)) {
    // Nothing of its own shows; what lies below shows unless it clips it away.
    placed.childClip = above.clip;
    placed.reachesBelow = !clips && holds;
    return placed;
  }
  placed.visible = visible;
  placed.childClip = clips ? visible : above.clip;
  placed.reachesBelow = holds;
  return placed;
}

std::optional<VernaloMaskEvaluation> VernaloMaskRectResolver::judge(const View* view,
                                                                    const Above& above,
                                                                    bool& unmask) {
  // A view's layer whose view is gone: nothing can judge what it draws.
  if (view == nullptr) return std::nullopt;
  unmask = above.viewUnmask;
  if (const std::shared_ptr<View> superview = view->superview(); superview.get() != above.host) {
    // Held where its superview did not put it: judged through its own chain.
    if (!superview) return std::nullopt;
    const VernaloViewVerdicts::Verdict& parent = views_.of(*superview);
    if (!parent.known || parent.masked) return std::nullopt;
    unmask = parent.childUnmask;
  }
  const VernaloMaskEvaluation evaluation =
      policy_.evaluate(*view, unmask, remote_ ? &*remote_ : nullptr);
  if (policy_.decision(evaluation, *view) == VernaloMaskDecision::mask) return std::nullopt;
  return evaluation;
}

void VernaloMaskRectResolver::extendBelow(const Layer& layer, const LayerProperties& state,
                                          const Placement& placed, std::optional<Rect>& extent) {
  Above here;
  here.layer = &layer;
  here.state = &state;
  here.toWindow = placed.toWindow;
  here.clip = placed.childClip;
  for (const auto& sublayer : layer.sublayers()) {
    const LayerProperties* drawn = take(*sublayer);
    if (drawn == nullptr) continue;
    const Placement below = place(*sublayer, *drawn, here);
    if (below.visible) extent = extent ? extent->unionWith(*below.visible) : *below.visible;
    // Below a clipping layer everything lies inside its visible part, now in the extent.
    if (below.reachesBelow && !(below.visible && drawn->masksToBounds))
      extendBelow(*sublayer, *drawn, below, extent);
  }
}

void VernaloMaskRectResolver::addMasked(const Layer& layer, const LayerProperties& state,
                                        const Placement& placed, Lists lists, const View& source,
                                        bool marked) {
  // One box, whatever the content draws inside or past the element: its shape tells no more than
  // where the drawing reaches.
  std::optional<Rect> extent = placed.visible;
  // What a layer clipping to its bounds draws below it lies inside its visible part.
  if (placed.reachesBelow && !(placed.visible && state.masksToBounds))
    extendBelow(layer, state, placed, extent);
  if (!extent) return;
  lists.addRect(*extent, source);
  if (marked) lists.addMark(*extent, source);
}

void VernaloMaskRectResolver::addCandidate(Rect visible, std::optional<std::string> text,
                                           Lists lists, const View& source) {
  if (!text || text->empty()) return;
  lists.addCandidate(VernaloTextCandidate{visible, std::move(*text)}, source);
}

void VernaloMaskRectResolver::enter(Layer& layer, const Above& above, Lists lists,
                                    TopShares* shares) {
  const LayerProperties* state = take(layer);
  if (state == nullptr) return;
  const Placement placed = place(layer, *state, above);
  if (!placed.visible && !placed.reachesBelow) return;

  Above below = above;
  below.layer = &layer;
  below.state = state;
  below.toWindow = placed.toWindow;
  below.clip = placed.childClip;
  if (layer.isViewLayer()) {
    const std::shared_ptr<View> view = layer.delegateView();
    bool unmask = false;
    const std::optional<VernaloMaskEvaluation> shown = judge(view.get(), above, unmask);
    if (!shown) {
      addMasked(layer, *state, placed, lists, view ? *view : *above.host,
                dynamic_cast<const VernaloScreenRecordingMaskMarkerView*>(view.get()) != nullptr);
      return;
    }
    if (placed.visible) addCandidate(*placed.visible, readableText(*view), lists, *view);
    below.host = view.get();
    below.viewUnmask = below.layerUnmask = unmask || shown->unmasksDescendants;
  } else {
    if (policy_.decision(layer, above.layerUnmask) == VernaloMaskDecision::mask) {
      addMasked(layer, *state, placed, lists, *above.host, false);
      return;
    }
    if (placed.visible) addCandidate(*placed.visible, readableText(layer), lists, *above.host);
    below.layerUnmask = above.layerUnmask || layerScreenRecordingUnmask(layer);
  }

  // Layers of no view first, then those of views, each in sublayer order.
  for (const auto& sublayer : layer.sublayers()) {
    if (!sublayer->isViewLayer()) enter(*sublayer, below, lists, nullptr);
  }
  for (const auto& sublayer : layer.sublayers()) {
    if (!sublayer->isViewLayer()) continue;
    const std::size_t rects = lists.rects.size();
    const std::size_t candidates = lists.candidates.size();
    const std::size_t marks = lists.marks.size();
    enter(*sublayer, below, lists, nullptr);
    if (shares == nullptr) continue;
    auto view = sublayer->delegateView();
    if (!view || view->superview().get() != below.host) continue;
    shares->push_back(VernaloWindowSubviewShares::Share{std::move(view),
                                                        {rects, lists.rects.size()},
                                                        {candidates, lists.candidates.size()},
                                                        {marks, lists.marks.size()}});
  }
}

}  // namespace vernalo
