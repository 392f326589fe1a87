#pragma once
// The personal-data detectors as the settings name them. The compiled rule set (enabled rules,
// custom patterns) is built on top of these names by the privacy side. Plain values, any thread.

#include <array>
#include <optional>
#include <string_view>

namespace vernalo {

enum class VernaloPIIRule { email, iban, card, phone, nationalID, ip, custom };

inline constexpr std::array kAllPIIRules{
    VernaloPIIRule::email,      VernaloPIIRule::iban, VernaloPIIRule::card,  VernaloPIIRule::phone,
    VernaloPIIRule::nationalID, VernaloPIIRule::ip,   VernaloPIIRule::custom};

// "email", "iban", "card", "phone", "national_id", "ip", "custom": the wire and telemetry name.
const char* rawValue(VernaloPIIRule rule);
std::optional<VernaloPIIRule> piiRuleFromRaw(std::string_view raw);
// "nationalId" for nationalID, the raw value otherwise: the key the settings use.
const char* configKey(VernaloPIIRule rule);
// The rule whose settings key equals `key` exactly (case-sensitive), else none.
std::optional<VernaloPIIRule> piiRuleFromConfigKey(std::string_view key);

}  // namespace vernalo
