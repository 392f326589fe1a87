/*
 * Converts the personal-data rules to and from two spellings, a raw name and a settings key, which
 * differ for nationalID alone. Both reverse lookups go through caseNamed with the matching forward
 * function, so parsing follows whatever the forward function returns.
 */
#include "recording/control/VernaloPIIRule.hpp"

#include "recording/control/CaseLookup.hpp"

namespace vernalo {

const char* rawValue(VernaloPIIRule rule) {
  switch (rule) {
    case VernaloPIIRule::email:
      return "email";
    case VernaloPIIRule::iban:
      return "iban";
    case VernaloPIIRule::card:
      return "card";
    case VernaloPIIRule::phone:
      return "phone";
    case VernaloPIIRule::nationalID:
      return "national_id";
    case VernaloPIIRule::ip:
      return "ip";
    case VernaloPIIRule::custom:
      break;
  }
  return "custom";
}

std::optional<VernaloPIIRule> piiRuleFromRaw(std::string_view raw) {
  return caseNamed(kAllPIIRules, raw, [](VernaloPIIRule rule) { return rawValue(rule); });
}

const char* configKey(VernaloPIIRule rule) {
  // nationalID gives "nationalId" here but "national_id" from rawValue; email gives "email" from
  // both.
  return rule == VernaloPIIRule::nationalID ? "nationalId" : rawValue(rule);
}

std::optional<VernaloPIIRule> piiRuleFromConfigKey(std::string_view key) {
  // "national_id" is not a settings key, so it yields none here.
  return caseNamed(kAllPIIRules, key, [](VernaloPIIRule rule) { return configKey(rule); });
}

}  // namespace vernalo
