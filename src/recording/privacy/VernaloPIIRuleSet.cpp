/*
 * Settles which built-in rules run and which custom expressions are usable, sorting each
 * expression into either `compiled` or `rejectedPatterns`.
 */
#include "recording/privacy/VernaloPIIRuleSet.hpp"

#include <unicode/utf8.h>

namespace vernalo {

std::size_t utf16Length(std::string_view text) {
  std::size_t units = 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t at = 0; at < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    // Code points above U+FFFF take a surrogate pair; an invalid byte reads as a negative value
    // and counts as one.
    units += (c > 0xFFFF) ? 2 : 1;
  }
  return units;
}

VernaloPIIRuleSet::VernaloPIIRuleSet(const std::map<Rule, bool>& rules,
                                     const std::vector<std::string>& customPatterns,
                                     VernaloScreenRecordingTelemetry& telemetry) {
  for (Rule rule : kAllRules) {
    auto found = rules.find(rule);
    // A rule missing from the map is on; only an explicit false turns it off.
    if (found == rules.end() || found->second) enabled.insert(rule);
  }
  for (std::size_t i = 0; i < customPatterns.size(); ++i) {
    const std::string& pattern = customPatterns[i];
    std::unique_ptr<VernaloPIICustomPattern> usable;
    // The index is tested first, so patterns past the limit are neither measured nor compiled.
    if (i < kMaxPatterns && utf16Length(pattern) <= kMaxPatternUnits) {
      usable = VernaloPIICustomPattern::compile(pattern, telemetry);
    }
    if (usable) {
      compiled.push_back(std::move(usable));
    } else {
      rejectedPatterns.push_back(pattern);
      countInvalidPIIPattern(telemetry);
    }
  }
}

}  // namespace vernalo
