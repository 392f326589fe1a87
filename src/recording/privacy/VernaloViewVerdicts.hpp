#pragma once
// The screenshot verdicts of views judged through their own superview chains: each view is
// evaluated top down from the window, with the unmask marks of its ancestors, once per drawing or
// walk. A view below one masked as a whole is masked with it; a view whose chain does not reach the
// window has no verdict (`known` false: whoever asks fails closed).
//
// The drawn-run masks judge every run's owner here; the mask walk asks for a view whose layer it
// meets where that view's superview did not put it (a layer the host added to another layer). One
// per drawing judged at a time, over the install's policy. Main thread, while the judged tree
// lives. Nothing fails.

#include <cstddef>
#include <optional>
#include <unordered_map>

#include "platform/ui/View.hpp"
#include "platform/ui/Window.hpp"
#include "recording/privacy/VernaloPrivacyPolicy.hpp"
#include "recording/privacy/VernaloRemoteMaskRules.hpp"

namespace vernalo {

class VernaloViewVerdicts {
 public:
  struct Verdict {
    bool known = false;   // the chain reaches the window
    bool masked = false;  // the view or an ancestor is masked as a whole
    bool childUnmask = false;
    VernaloMaskEvaluation evaluation;  // the view's own, when no ancestor is masked
  };

  // `policy` outlives this object.
  explicit VernaloViewVerdicts(VernaloPrivacyPolicy& policy) : policy_(policy) {}

  // Starts judging views of `window` under `remote` (null: no server rule in scope), forgetting
  // every verdict made before.
  void begin(const platform::Window& window, std::optional<VernaloRemoteRuleScope> remote);
  // Forgets the verdicts and the window.
  void forget();
  // The window begun with; null when none.
  const platform::Window* window() const { return window_; }
  const std::optional<VernaloRemoteRuleScope>& remote() const { return remote_; }

  // The verdict of `view` (and of every view above it, kept for later questions). Begun only.
  const Verdict& of(const platform::View& view);
  // Room for `views` verdicts.
  void reserve(std::size_t views) { verdicts_.reserve(views); }

 private:
  VernaloPrivacyPolicy& policy_;
  const platform::Window* window_ = nullptr;
  std::optional<VernaloRemoteRuleScope> remote_;
  std::unordered_map<const platform::View*, Verdict> verdicts_;  // node-based: references stay
};

}  // namespace vernalo
