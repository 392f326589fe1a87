/*
 * Looks a text up by its bytes and scans it only on a miss; a hit does not even build a key
 * string.
 */
#include "recording/privacy/VernaloPIIVerdictCache.hpp"

namespace vernalo {

VernaloPIIVerdictCache::VernaloPIIVerdictCache(Scan scan) : scan_(std::move(scan)) {}

const VernaloPIITextScanner::Result& VernaloPIIVerdictCache::scrub(std::string_view text,
                                                                   const VernaloPIIRuleSet& rules) {
  if (auto found = verdicts_.find(text); found != verdicts_.end()) return found->second;
  VernaloPIITextScanner::Result result = scan_(text, rules);
  // Cleared before the insertion, so the reference returned below stays valid.
  if (verdicts_.size() >= kCapacity) verdicts_.clear();
  return verdicts_.emplace(std::string(text), std::move(result)).first->second;
}

}  // namespace vernalo
