#pragma once
// The personal-data settings in force, in the comparable form by which a frame processor notices
// that its rule set must be rebuilt and its verdict cache emptied. A plain value; any thread.

#include <map>
#include <string>
#include <vector>

#include "recording/control/VernaloPIIRule.hpp"

namespace vernalo {

struct VernaloEffectivePII {
  std::map<VernaloPIIRule, bool> rules;
  std::vector<std::string> customPatterns;

  bool operator==(const VernaloEffectivePII&) const = default;
};

}  // namespace vernalo
