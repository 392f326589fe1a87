#include "recording/privacy/VernaloDrawnRunMasks.hpp"

#include <set>
#include <string>

#include "recording/privacy/VernaloScreenRecordingTags.hpp"

namespace vernalo {

namespace {

using platform::DrawnRun;
using platform::DrawnRunKind;
using platform::Rect;
using platform::View;

Rect inPoints(const Rect& device, double scale) {
  return Rect{{device.minX() / scale, device.minY() / scale},
              {device.width() / scale, device.height() / scale}};
}

}  // namespace

const VernaloDrawnRunMasks::Verdict& VernaloDrawnRunMasks::verdictOf(
    const View& view, const platform::Window& window, const VernaloRemoteRuleScope* remote) {
  if (auto found = verdicts_.find(&view); found != verdicts_.end()) return found->second;
  // The chain up to the window or to a view already judged, then judged top down.
  std::vector<std::shared_ptr<View>> chain;
  const Verdict* above = nullptr;
  bool reachesWindow = false;
  std::shared_ptr<View> up = view.superview();
  while (up) {
    if (auto found = verdicts_.find(up.get()); found != verdicts_.end()) {
      above = &found->second;
      break;
    }
    chain.push_back(up);
    if (up.get() == &window) {
      reachesWindow = true;
      break;
    }
    up = up->superview();
  }
  const auto judge = [&](const View& v, const Verdict* parent, bool known) -> const Verdict& {
    Verdict verdict;
    verdict.known = known;
    if (known) {
      if (parent != nullptr && parent->masked) {
        verdict.masked = true;
      } else {
        const bool unmaskActive = parent != nullptr && parent->childUnmask;
        verdict.evaluation = policy_.evaluate(v, unmaskActive, remote);
        verdict.masked = verdict.evaluation.masksScreenshot || verdict.evaluation.masksNode;
        verdict.childUnmask = unmaskActive || verdict.evaluation.unmasksDescendants;
      }
    }
    return verdicts_.insert_or_assign(&v, verdict).first->second;
  };
  const bool known = &view == &window || reachesWindow || (above != nullptr && above->known);
  // Views above are judged before the views below them; `above` stays valid (node-based map).
  const Verdict* parent = above;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) parent = &judge(**it, parent, known);
  return judge(view, parent, known);
}

const VernaloDrawnRunMasks::Drawing& VernaloDrawnRunMasks::drawingOf(
    std::int32_t index, const std::vector<platform::DrawnLayer>& layers,
    const platform::Window& window, const VernaloRemoteRuleScope* remote) {
  // The drawings not judged yet up to the first judged one (or the top), then judged top down.
  std::vector<std::int32_t> chain;
  for (std::int32_t at = index; at >= 0 && !drawings_[at].judged; at = layers[at].parent)
    chain.push_back(at);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const std::int32_t parentIndex = layers[*it].parent;
    const Drawing parent = parentIndex >= 0 ? drawings_[parentIndex] : Drawing{};
    Drawing& drawing = drawings_[*it];
    drawing = parent;
    drawing.judged = true;
    const platform::Layer* layer = layers[*it].layer;
    if (layer == nullptr) continue;
    if (const std::shared_ptr<View> view = layer->delegateView()) {
      const Verdict& verdict = verdictOf(*view, window, remote);
      drawing.known = parent.known && verdict.known;
      drawing.masked = parent.masked || verdict.masked;
      // Only the view's own chain relaxes what lies below it.
      drawing.childUnmask = verdict.childUnmask;
    } else if (!drawing.masked && drawing.known) {
      drawing.masked = policy_.decision(*layer, parent.childUnmask) == VernaloMaskDecision::mask;
      drawing.childUnmask = parent.childUnmask || layerScreenRecordingUnmask(*layer);
    }
  }
  return drawings_[index];
}

VernaloDrawnMasks VernaloDrawnRunMasks::resolve(const std::vector<DrawnRun>& runs,
                                                const std::vector<platform::DrawnLayer>& layers,
                                                double scale, const platform::Window& window,
                                                const VernaloMaskScreen& screen) {
  VernaloDrawnMasks out;
  verdicts_.clear();
  drawings_.clear();
  if (runs.empty() || !(scale > 0)) return out;
  verdicts_.reserve(runs.size());
  drawings_.resize(layers.size());
  const auto& rules = policy_.remoteRules();
  std::optional<VernaloRemoteRuleScope> remote;
  if (rules && (!rules->maskEntries().empty() || !rules->unmaskEntries().empty()))
    remote = VernaloRemoteRuleScope{rules, screen};
  std::set<const View*> counted;
  // The last masked rectangle and its owner: a view's text lies inside its own drawing's box.
  const View* lastOwner = nullptr;
  Rect lastMasked;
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
    const VernaloRemoteRuleScope* scope = remote ? &*remote : nullptr;
    const Verdict* verdict = run.owner != nullptr ? &verdictOf(*run.owner, window, scope) : nullptr;
    const Drawing* drawing =
        run.drawnIn >= 0 && static_cast<std::size_t>(run.drawnIn) < layers.size()
            ? &drawingOf(run.drawnIn, layers, window, scope)
            : nullptr;
    if (verdict == nullptr || !verdict->known || (drawing != nullptr && !drawing->known)) {
      // Nobody the policy judged drew this: fail closed.
      ++out.unplaced;
      if (counted.insert(run.owner).second) {
        policy_.countFailClosed(run.owner != nullptr ? run.owner->classInfo().unqualifiedName
                                                     : std::string("unowned"));
      }
      out.rects.push_back(rect);
      out.rectRuns.push_back(index);
      continue;
    }
    // The drawing's chain holds the run's own layer of no view, judged already.
    bool masked = verdict->masked || (drawing != nullptr && drawing->masked);
    if (!masked && run.layer != nullptr) {
      // Judged in the drawing's chain too; the run's own layer also masks the image it paints.
      masked = policy_.masksLayerRun(*run.layer, verdict->childUnmask, run.kind);
    } else if (!masked) {
      masked = policy_.masksRun(verdict->evaluation, run.kind, run.symbolImage);
    }
    if (masked) {
      if (insideLast(run, rect)) continue;
      out.rects.push_back(rect);
      out.rectRuns.push_back(index);
      lastOwner = run.owner;
      lastMasked = rect;
    } else if ((run.kind == DrawnRunKind::text || run.kind == DrawnRunKind::inputText) &&
               !run.text.empty()) {
      out.candidates.push_back(VernaloTextCandidate{rect, run.text});
      out.candidateRuns.push_back(index);
    }
  }
  verdicts_.clear();
  drawings_.clear();
  return out;
}

}  // namespace vernalo
