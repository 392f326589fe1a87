/*
 * Gives the rules nested in VernaloPIIRuleSet their raw names and settings keys, and finds a rule
 * from either. Each reverse lookup passes its forward function to caseNamed over kAllRules, so a
 * new rule needs an entry in that array as well as a name.
 */
#include "recording/control/VernaloPIIRuleSet.hpp"

#include "recording/control/CaseLookup.hpp"

namespace vernalo {

const char* VernaloPIIRuleSet::rawValue(Rule rule) {
  switch (rule) {
    case Rule::email:
      return "email";
    case Rule::iban:
      return "iban";
    case Rule::card:
      return "card";
    case Rule::phone:
      return "phone";
    case Rule::nationalID:
      return "national_id";
    case Rule::ip:
      return "ip";
    case Rule::custom:
      break;
  }
  return "custom";
}

std::optional<VernaloPIIRuleSet::Rule> VernaloPIIRuleSet::ruleFromRaw(std::string_view raw) {
  return caseNamed(kAllRules, raw, &rawValue);
}

const char* VernaloPIIRuleSet::configKey(Rule rule) {
  // Only nationalID needs its own key; a rule whose raw name changes changes its settings key too.
  return rule == Rule::nationalID ? "nationalId" : rawValue(rule);
}

std::optional<VernaloPIIRuleSet::Rule> VernaloPIIRuleSet::ruleFromConfigKey(std::string_view key) {
  return caseNamed(kAllRules, key, &configKey);
}

}  // namespace vernalo
