#pragma once
// How a configuration that arrives during an open recording session is merged into the session's
// lists so that privacy only tightens: mask lists unite, unmask lists intersect, personal-data
// rules stay on when either side has them on. Pure functions, any thread.

#include <map>
#include <string>
#include <vector>

#include "recording/control/VernaloScreenRecordingPrivacyRule.hpp"

namespace vernalo {

// `a` unchanged (its duplicates kept), then each item of `b` in order that is neither in `a` nor
// already appended.
std::vector<std::string> vernaloUnion(const std::vector<std::string>& a,
                                      const std::vector<std::string>& b);
// The items of `a`, in order and with its duplicates, that `b` contains; empty when `a` is.
std::vector<std::string> vernaloIntersection(const std::vector<std::string>& a,
                                             const std::vector<std::string>& b);
// The mask rules of `sessionStart` and those of its unmask rules that `live` holds as well, in
// order; then the mask rules of `live` not yet in the result.
std::vector<VernaloScreenRecordingPrivacyRule> vernaloEffectiveRules(
    const std::vector<VernaloScreenRecordingPrivacyRule>& sessionStart,
    const std::vector<VernaloScreenRecordingPrivacyRule>& live);

// Over the union of both key sets: false only where both maps hold false; a key absent from one map
// counts as enabled.
template <class K>
std::map<K, bool> vernaloEitherEnabled(const std::map<K, bool>& a, const std::map<K, bool>& b) {
  std::map<K, bool> out;
  for (const auto& [key, on] : a) out[key] = true;
  for (const auto& [key, on] : b) out[key] = true;
  for (auto& [key, on] : out) {
    auto left = a.find(key);
    auto right = b.find(key);
    on = !(left != a.end() && !left->second && right != b.end() && !right->second);
  }
  return out;
}

}  // namespace vernalo
