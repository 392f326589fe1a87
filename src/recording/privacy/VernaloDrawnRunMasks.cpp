#include "recording/privacy/VernaloDrawnRunMasks.hpp"

#include <set>
#include <string>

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

VernaloDrawnMasks VernaloDrawnRunMasks::resolve(const std::vector<DrawnRun>& runs, double scale,
                                                const platform::Window& window,
                                                const VernaloMaskScreen& screen) {
  VernaloDrawnMasks out;
  verdicts_.clear();
  if (runs.empty() || !(scale > 0)) return out;
  verdicts_.reserve(runs.size());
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
  for (const DrawnRun& run : runs) {
    // Painted over by an opaque fill: nothing of it shows.
    if (run.occluded) continue;
    const Rect rect = inPoints(run.deviceRect, scale);
    const Verdict* verdict = run.owner != nullptr
                                 ? &verdictOf(*run.owner, window, remote ? &*remote : nullptr)
                                 : nullptr;
    if (verdict == nullptr || !verdict->known) {
      // Nobody the policy judged drew this: fail closed.
      ++out.unplaced;
      if (counted.insert(run.owner).second) {
        policy_.countFailClosed(run.owner != nullptr ? run.owner->classInfo().unqualifiedName
                                                     : std::string("unowned"));
      }
      out.rects.push_back(rect);
      continue;
    }
    bool masked = verdict->masked;
    if (!masked && run.layer != nullptr) {
      masked = policy_.masksLayerRun(*run.layer, verdict->childUnmask, run.kind);
    } else if (!masked) {
      masked = policy_.masksRun(verdict->evaluation, run.kind, run.symbolImage);
    }
    if (masked) {
      if (insideLast(run, rect)) continue;
      out.rects.push_back(rect);
      lastOwner = run.owner;
      lastMasked = rect;
    } else if ((run.kind == DrawnRunKind::text || run.kind == DrawnRunKind::inputText) &&
               !run.text.empty()) {
      out.candidates.push_back(VernaloTextCandidate{rect, run.text});
    }
  }
  verdicts_.clear();
  return out;
}

}  // namespace vernalo
