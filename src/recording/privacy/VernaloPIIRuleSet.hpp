#pragma once
// The personal-data rules in force for one frame processor: which built-in detectors run and the
// custom expressions of the service, compiled once.
//
// Building a set counts each custom pattern it sets aside once as
// "screen_recording_degraded_total" {"reason": "pii_pattern_invalid"} in the telemetry given, and
// the compiled patterns count their own retirement on a match limit the same way (see
// VernaloPIICustomPattern), so the owner counts none of them again. Copies of a set share their
// compiled patterns and with them a retirement.
//
// Threads: a built set is only read (its spare ICU objects have their own lock); it may be used by
// several threads at once.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "recording/control/VernaloPIIRule.hpp"
#include "recording/privacy/VernaloIcuSpares.hpp"
#include "recording/privacy/VernaloPIICustomPattern.hpp"

namespace vernalo {

class VernaloScreenRecordingTelemetry;

struct VernaloPIIRuleSet {
  using Rule = VernaloPIIRule;
  static constexpr const auto& kAllRules = kAllPIIRules;
  // Only the first patterns are read, and each only up to this many UTF-16 units.
  static constexpr std::size_t kMaxPatterns = 16;
  static constexpr std::size_t kMaxPatternUnits = 256;

  std::set<Rule> enabled;
  std::vector<std::shared_ptr<const VernaloPIICustomPattern>> compiled;
  std::vector<std::string> rejectedPatterns;
  // The grapheme break iterators the scans of texts beyond ASCII borrow; shared by copies.
  std::shared_ptr<VernaloIcuSpares<UBreakIterator>> graphemeBreaks =
      std::make_shared<VernaloIcuSpares<UBreakIterator>>();

  // Every rule is in force unless `rules` maps it to false. Of `customPatterns` the first 16 are
  // read: each longer than 256 UTF-16 units or refused by ICU goes to `rejectedPatterns`, the
  // others are compiled in order; every later pattern goes to `rejectedPatterns` unread. Never
  // fails. `telemetry` must outlive the set and its copies.
  VernaloPIIRuleSet(const std::map<Rule, bool>& rules,
                    const std::vector<std::string>& customPatterns,
                    VernaloScreenRecordingTelemetry& telemetry);

  // The rule whose settings key equals `key` exactly, else none.
  static std::optional<Rule> ruleFromConfigKey(std::string_view key) {
    return piiRuleFromConfigKey(key);
  }
  static std::optional<Rule> ruleFromRaw(std::string_view raw) { return piiRuleFromRaw(raw); }

  bool isEnabled(Rule rule) const { return enabled.contains(rule); }
};

// The number of UTF-16 units of a UTF-8 text (an invalid byte counts as one unit, as ICU reads it).
std::size_t utf16Length(std::string_view text);

}  // namespace vernalo
