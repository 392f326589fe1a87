/*
 * Turns the runs a drawing reports into mask rectangles and text candidates, by joining the
 * verdict on each run's owner with that on the layer drawings around it. `begin` ties the state to
 * one window. `hides`, called while painting, and `resolve`, called with the finished runs, both
 * go through `judge`, so verdicts made for the first serve the second. `resolve` discards that
 * state before it returns.
 */
#include "recording/privacy/VernaloDrawnRunMasks.hpp"

#include <algorithm>
#include <string>

#include "recording/privacy/VernaloScreenRecordingTags.hpp"

namespace vernalo {

namespace {

using platform::DrawnRun;
using platform::DrawnRunKind;
using platform::Rect;
using platform::View;

// `scale` must be above zero, which `resolve` checks first. At scale 3, a device rectangle at (30,
// 60) of 90 by 30 becomes (10, 20) of 30 by 10.
Rect inPoints(const Rect& device, double scale) {
  return Rect{{device.minX() / scale, device.minY() / scale},
              {device.width() / scale, device.height() / scale}};
}

}  // namespace

// `index` must lie within `layers`; both callers check it. The reference points into `drawings_`,
// so a later call with a longer table may invalidate it.
const VernaloDrawnRunMasks::Drawing& VernaloDrawnRunMasks::drawingOf(
    std::int32_t index, const std::vector<platform::DrawnLayer>& layers) {
  // The table grows while its drawing runs; a drawing, once listed, never changes.
  if (drawings_.size() < layers.size()) drawings_.resize(layers.size());
  // The drawings not judged yet up to the first judged one (or the top), then judged top down.
  std::vector<std::int32_t> chain;
  // A judged entry already sums up everything above it, so the climb can stop there. If 5 lies in
  // 3, 3 in 0, and 0 is judged, the chain is 5, 3 and the loop below judges 3, then 5.
  for (std::int32_t at = index; at >= 0 && !drawings_[at].judged; at = layers[at].parent)
    chain.push_back(at);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const std::int32_t parentIndex = layers[*it].parent;
    const Drawing parent = parentIndex >= 0 ? drawings_[parentIndex] : Drawing{};
    Drawing& drawing = drawings_[*it];
    // Starting from the parent's result makes the bad states stick: nothing further down can turn
    // an unknown, masked or out-of-place chain back.
    drawing = parent;
    drawing.judged = true;
    const platform::Layer* layer = layers[*it].layer;
    // Without a layer there is nothing to judge or to compare a superlayer with, so the parent's
    // mask still holds but no root is offered from here down.
    if (layer == nullptr) {
      drawing.inPlace = false;
      continue;
    }
    if (parentIndex >= 0 && drawing.inPlace)
      drawing.inPlace = layer->superlayer().get() == layers[parentIndex].layer;
    if (const std::shared_ptr<View> view = layer->delegateView()) {
      const VernaloViewVerdicts::Verdict& verdict = views_.of(*view);
      drawing.known = parent.known && verdict.known;
      drawing.masked = parent.masked || verdict.masked;
      // Set only while nothing above is masked, which keeps the outermost view. Under a masked
      // layer of no view it stays null, even if a masked view follows.
      if (!parent.masked) drawing.root = verdict.masked ? view.get() : nullptr;
      // Only the view's own chain relaxes what lies below it.
      drawing.childUnmask = verdict.childUnmask;
    } else if (!drawing.masked && drawing.known) {
      // Judged with the unmask state from above; the layer's own unmask tag is added to what is
      // passed down.
      drawing.masked = policy_.decision(*layer, parent.childUnmask) == VernaloMaskDecision::mask;
      drawing.childUnmask = parent.childUnmask || layerScreenRecordingUnmask(*layer);
    }
  }
  return drawings_[index];
}

// The entries are keyed by table index and raw view pointer, so they mean nothing for another
// drawing.
void VernaloDrawnRunMasks::forget() {
  views_.forget();
  drawings_.clear();
  counted_.clear();
}

void VernaloDrawnRunMasks::begin(const platform::Window& window, const VernaloMaskScreen& screen) {
  forget();
  std::optional<VernaloRemoteRuleScope> remote;
  const auto& rules = policy_.remoteRules();
  if (rules && (!rules->maskEntries().empty() || !rules->unmaskEntries().empty()))
    remote = VernaloRemoteRuleScope{rules, screen};
  views_.begin(window, std::move(remote));
}

VernaloDrawnRunMasks::Judgement VernaloDrawnRunMasks::judge(
    const View* owner, const platform::Layer* layer, std::int32_t drawnIn,
    const std::vector<platform::DrawnLayer>& layers, DrawnRunKind kind, bool symbolImage) {
  const VernaloViewVerdicts::Verdict* verdict = owner != nullptr ? &views_.of(*owner) : nullptr;
  // An index outside the table adds no verdict, and the owner alone decides.
  const Drawing* drawing = drawnIn >= 0 && static_cast<std::size_t>(drawnIn) < layers.size()
                               ? &drawingOf(drawnIn, layers)
                               : nullptr;
  // Nobody the policy judged drew this: fail closed.
  if (verdict == nullptr || !verdict->known || (drawing != nullptr && !drawing->known))
    return Judgement::unplaced;
  // The drawing's chain holds the run's own layer of no view, judged already.
  bool masked = verdict->masked || (drawing != nullptr && drawing->masked);
  if (!masked && layer != nullptr) {
    // Judged in the drawing's chain too; the run's own layer also masks the image it paints.
    masked = policy_.masksLayerRun(*layer, verdict->childUnmask, kind);
  } else if (!masked) {
    masked = policy_.masksRun(verdict->evaluation, kind, symbolImage);
  }
  return masked ? Judgement::mask : Judgement::show;
}

const View* VernaloDrawnRunMasks::rootOf(const DrawnRun& run,
                                         const std::vector<platform::DrawnLayer>& layers) {
  if (run.kind == DrawnRunKind::layerApart || run.drawnIn < 0 ||
      static_cast<std::size_t>(run.drawnIn) >= layers.size())
    return nullptr;
  const Drawing& drawing = drawingOf(run.drawnIn, layers);
  return drawing.masked && drawing.inPlace ? drawing.root : nullptr;
}

void VernaloDrawnRunMasks::countUnplaced(const View* owner) {
  // Runs without an owner share the null entry, so together they count once.
  if (counted_.insert(owner).second) {
    policy_.countFailClosed(owner != nullptr ? owner->classInfo().unqualifiedName
                                             : std::string("unowned"));
  }
}

bool VernaloDrawnRunMasks::hides(const platform::DrawnRuns& runs, bool symbolImage) {
  // Not begun: nothing to judge by, so nothing shows.
  if (views_.window() == nullptr) return true;
  const Judgement judgement = judge(runs.owner(), runs.layer(), runs.drawing(), runs.layers(),
                                    DrawnRunKind::image, symbolImage);
  if (judgement == Judgement::unplaced) countUnplaced(runs.owner());
  return judgement != Judgement::show;
}

VernaloDrawnMasks VernaloDrawnRunMasks::resolve(const std::vector<DrawnRun>& runs,
                                                const std::vector<platform::DrawnLayer>& layers,
                                                double scale, const platform::Window& window,
                                                const VernaloMaskScreen& screen) {
  VernaloDrawnMasks out;
  // Beginning again here would throw away the verdicts `hides` made for this same window.
  if (views_.window() != &window) begin(window, screen);
  // Written as a negation so that NaN is rejected too, before anything is divided by it.
  if (runs.empty() || !(scale > 0)) {
    forget();
    return out;
  }
  views_.reserve(runs.size());
  // Never shrinks the list, so entries judged during the drawing survive.
  drawings_.resize(std::max(drawings_.size(), layers.size()));
  // The last masked rectangle and its owner: a view's text lies inside its own drawing's box.
  const View* lastOwner = nullptr;
  Rect lastMasked;
  // A null `lastOwner` matches no run, since ownerless runs are unplaced and never get here. After
  // a masked (0, 0) 100 by 40, the same owner's (10, 10) 50 by 20 ends at 60 and 30 and adds
  // nothing.
  const auto insideLast = [&](const DrawnRun& run, const Rect& rect) {
    return run.owner == lastOwner && rect.minX() >= lastMasked.minX() &&
           rect.minY() >= lastMasked.minY() && rect.maxX() <= lastMasked.maxX() &&
           rect.maxY() <= lastMasked.maxY();
  };
  for (std::uint32_t index = 0; index < runs.size(); ++index) {
    const DrawnRun& run = runs[index];
    // Painted over by an opaque fill: nothing of it shows.
    if (run.occluded) continue;
    const Rect rect = inPoints(run.deviceRect, scale);
    const Judgement judgement =
        judge(run.owner, run.layer, run.drawnIn, layers, run.kind, run.symbolImage);
    if (judgement == Judgement::unplaced) {
      // Counts runs, unlike `countUnplaced`: three runs of one unknown owner give 3 here but a
      // single fail-closed count.
      ++out.unplaced;
      countUnplaced(run.owner);
      out.rects.push_back(rect);
      out.rectRuns.push_back(index);
      // Pushed even when null, because the three lists are read by the same index.
      out.rectRoots.push_back(nullptr);
      continue;
    }
    const bool masked = judgement == Judgement::mask;
    if (masked) {
      if (insideLast(run, rect)) continue;
      out.rects.push_back(rect);
      out.rectRuns.push_back(index);
      out.rectRoots.push_back(rootOf(run, layers));
      lastOwner = run.owner;
      lastMasked = rect;
    } else if ((run.kind == DrawnRunKind::text || run.kind == DrawnRunKind::inputText) &&
               !run.text.empty()) {
      out.candidates.push_back(VernaloTextCandidate{rect, run.text});
      out.candidateRuns.push_back(index);
    }
  }
  forget();
  return out;
}

}  // namespace vernalo
