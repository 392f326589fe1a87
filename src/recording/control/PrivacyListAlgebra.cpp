/*
 * Merges two lists into a new vector by linear search and leaves both inputs untouched, so the
 * cost grows with the product of their lengths.
 */
#include "recording/control/PrivacyListAlgebra.hpp"

#include <algorithm>

namespace vernalo {

std::vector<std::string> vernaloUnion(const std::vector<std::string>& a,
                                      const std::vector<std::string>& b) {
  std::vector<std::string> out = a;
  // Searching `out` rather than `a` also drops repeats within `b`: {x} with {y, y} gives {x, y}.
  for (const auto& item : b)
    if (std::ranges::find(out, item) == out.end()) out.push_back(item);
  return out;
}

std::vector<std::string> vernaloIntersection(const std::vector<std::string>& a,
                                             const std::vector<std::string>& b) {
  std::vector<std::string> out;
  for (const auto& item : a)
    if (std::ranges::find(b, item) != b.end()) out.push_back(item);
  return out;
}

std::vector<VernaloScreenRecordingPrivacyRule> vernaloEffectiveRules(
    const std::vector<VernaloScreenRecordingPrivacyRule>& sessionStart,
    const std::vector<VernaloScreenRecordingPrivacyRule>& live) {
  using Action = VernaloScreenRecordingPrivacyRule::Action;
  // An unmask rule that only `live` holds is left out: {mask A, unmask B} with {unmask C, mask D}
  // gives {mask A, mask D}.
  std::vector<VernaloScreenRecordingPrivacyRule> out;
  for (const auto& rule : sessionStart)
    if (rule.action == Action::mask || std::ranges::find(live, rule) != live.end())
      out.push_back(rule);
  for (const auto& rule : live)
    if (rule.action == Action::mask && std::ranges::find(out, rule) == out.end())
      out.push_back(rule);
  return out;
}

}  // namespace vernalo
