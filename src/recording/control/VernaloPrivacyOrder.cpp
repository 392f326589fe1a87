/*
 * Compares two session snapshots field by field and names the first field on which the first hides
 * less than the second. Privacy levels compare by strictness, lists by containment, and rule maps
 * with a missing entry read as on. The checks return at the first hit, so their order decides
 * which key is reported when several fields are looser.
 */
#include "recording/control/VernaloPrivacyOrder.hpp"

#include <algorithm>

namespace vernalo {

namespace {

using Action = VernaloScreenRecordingPrivacyRule::Action;

// Whether every item of `items` is in `within`.
template <class T>
bool allIn(const std::vector<T>& items, const std::vector<T>& within) {
  // An empty `items` gives true, so a side that lists nothing demands nothing.
  return std::ranges::all_of(
      items, [&](const T& item) { return std::ranges::find(within, item) != within.end(); });
}

// The rules of `rules` with the action `action`.
std::vector<VernaloScreenRecordingPrivacyRule> withAction(
    const std::vector<VernaloScreenRecordingPrivacyRule>& rules, Action action) {
  std::vector<VernaloScreenRecordingPrivacyRule> out;
  for (const auto& rule : rules)
    if (rule.action == action) out.push_back(rule);
  return out;
}

bool isOn(const std::map<VernaloPIIRule, bool>& rules, VernaloPIIRule rule) {
  const auto found = rules.find(rule);
  return found == rules.end() || found->second;
}

}  // namespace

std::optional<std::string_view> vernaloLooserField(
    const VernaloScreenRecordingSessionSnapshot& made,
    const VernaloScreenRecordingSessionSnapshot& asked) {
  if (made.mode == VernaloScreenRecordingMode::screenshot &&
      asked.mode == VernaloScreenRecordingMode::wireframe) {
    return "mode";
  }
  if (screenRecordingStrictness(made.privacyText) < screenRecordingStrictness(asked.privacyText)) {
    return "privacyText";
  }
  if (screenRecordingStrictness(made.privacyImages) <
      screenRecordingStrictness(asked.privacyImages)) {
    return "privacyImages";
  }
  if (screenRecordingStrictness(made.privacyTouch) <
      screenRecordingStrictness(asked.privacyTouch)) {
    return "privacyTouch";
  }
  // Mask entries hide, so `made` must cover `asked`: with A and B asked and only A made, B is
  // missing and the field is looser.
  if (!allIn(asked.maskViewClasses, made.maskViewClasses)) return "privacyMaskViewClasses";
  // The arguments swap for unmask lists because their entries reveal: one that only `made` has
  // shows more than was asked.
  if (!allIn(made.unmaskViewClasses, asked.unmaskViewClasses)) return "privacyUnmaskViewClasses";
  if (!allIn(asked.maskTags, made.maskTags)) return "privacyMaskTags";
  if (!allIn(made.unmaskTags, asked.unmaskTags)) return "privacyUnmaskTags";
  // Rules mix both directions, so mask rules are checked from `asked` and unmask rules from
  // `made`.
  if (!allIn(withAction(asked.rules, Action::mask), made.rules) ||
      !allIn(withAction(made.rules, Action::unmask), asked.rules)) {
    return "privacyRules";
  }
  for (const auto& [rule, on] : asked.piiRules) {
    if (on && !isOn(made.piiRules, rule)) return "piiRules";
  }
  // A rule `asked` does not name counts as on there.
  for (const auto& [rule, on] : made.piiRules) {
    // Rules that `asked` names were settled by the loop above. With ip off in `made` and absent
    // from `asked`, ip counts as asked for, so `made` is looser.
    if (!on && !asked.piiRules.contains(rule)) return "piiRules";
  }
  if (!allIn(asked.piiCustomPatterns, made.piiCustomPatterns)) return "piiCustomPatterns";
  return std::nullopt;
}

}  // namespace vernalo
