#pragma once
// The personal-data detectors as the settings name them. The rule set's compiled form (enabled
// rules, custom patterns) is built by the capture side on top of these names. Plain values, any
// thread.

#include <array>
#include <optional>
#include <string_view>

namespace vernalo {

struct VernaloPIIRuleSet {
  enum class Rule { email, iban, card, phone, nationalID, ip, custom };
  static constexpr std::array kAllRules{Rule::email,      Rule::iban, Rule::card,  Rule::phone,
                                        Rule::nationalID, Rule::ip,   Rule::custom};

  // "email", "iban", "card", "phone", "national_id", "ip", "custom": the wire and telemetry name.
  static const char* rawValue(Rule rule);
  static std::optional<Rule> ruleFromRaw(std::string_view raw);
  // "nationalId" for nationalID, the raw value otherwise: the key the settings use.
  static const char* configKey(Rule rule);
  // The rule whose settings key equals `key` exactly (case-sensitive), else none.
  static std::optional<Rule> ruleFromConfigKey(std::string_view key);
};

}  // namespace vernalo
