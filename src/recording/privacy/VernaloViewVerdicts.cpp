/*
 * Judges a view by climbing its superviews to the window or the nearest view already judged, then
 * asking the policy from the top of that chain down. Verdicts are cached by view address, so
 * siblings share the work done for their ancestors. `begin` has to come before `of`, and a later
 * change to the tree is not seen for a cached view until the verdicts are forgotten.
 */
#include "recording/privacy/VernaloViewVerdicts.hpp"

#include <memory>
#include <vector>

namespace vernalo {

using platform::View;

void VernaloViewVerdicts::begin(const platform::Window& window,
                                std::optional<VernaloRemoteRuleScope> remote) {
  forget();
  window_ = &window;
  remote_ = std::move(remote);
}

void VernaloViewVerdicts::forget() {
  window_ = nullptr;
  remote_.reset();
  verdicts_.clear();
}

const VernaloViewVerdicts::Verdict& VernaloViewVerdicts::of(const View& view) {
  if (auto found = verdicts_.find(&view); found != verdicts_.end()) return found->second;
  const VernaloRemoteRuleScope* remote = remote_ ? &*remote_ : nullptr;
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
    if (up.get() == window_) {
      reachesWindow = true;
      break;
    }
    up = up->superview();
  }
  const auto judge = [&](const View& v, const Verdict* parent, bool known) -> const Verdict& {
    Verdict verdict;
    verdict.known = known;
    if (known) {
      // Under a masked parent the policy is not asked: `evaluation` keeps its defaults and an
      // unmask mark here has no effect.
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
  // For a view in B in A in the window, `chain` holds B, A, window and is judged in reverse. If
  // the climb ends elsewhere, the whole chain is stored as not known.
  const bool known = &view == window_ || reachesWindow || (above != nullptr && above->known);
  // Views above are judged before the views below them; `above` stays valid (node-based map).
  const Verdict* parent = above;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) parent = &judge(**it, parent, known);
  return judge(view, parent, known);
}

}  // namespace vernalo
