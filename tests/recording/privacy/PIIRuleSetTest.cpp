/*
 * Checks how settings become a rule set: which detectors are on, which custom patterns compile and
 * which setting names are understood. Rules start switched on and the settings can only take them
 * away. Patterns are taken in the order given, and each one turned down is both listed in the set
 * and counted in the telemetry, so the tests compare the two.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "recording/control/VernaloScreenRecordingTelemetry.hpp"
#include "recording/privacy/VernaloPIIRuleSet.hpp"

namespace vernalo {
namespace {

using Rule = VernaloPIIRuleSet::Rule;
using Metric = VernaloScreenRecordingTelemetry::Metric;

std::int64_t invalidPatterns(const VernaloScreenRecordingTelemetry& telemetry) {
  return telemetry.counter(Metric::degraded, {{"reason", "pii_pattern_invalid"}});
}

// Reads the patterns back as text in their compiled order, so a case can compare them with plain
// strings.
std::vector<std::string> sources(const VernaloPIIRuleSet& set) {
  std::vector<std::string> out;
  for (const auto& pattern : set.compiled) out.push_back(pattern->source());
  return out;
}

TEST(PIIRuleSet, EnablesEveryRuleThatIsNotSwitchedOff) {
  const std::set<Rule> all(VernaloPIIRuleSet::kAllRules.begin(),
                           VernaloPIIRuleSet::kAllRules.end());
  std::set<Rule> withoutIban = all;
  withoutIban.erase(Rule::iban);
  // Setting a rule to true changes nothing, since it is on already; only false removes one.
  const std::vector<std::pair<std::map<Rule, bool>, std::set<Rule>>> cases{
      {{}, all},
      {{{Rule::iban, false}}, withoutIban},
      {{{Rule::custom, true}}, all},
      {{{Rule::email, false}, {Rule::iban, true}},
       {Rule::iban, Rule::card, Rule::phone, Rule::nationalID, Rule::ip, Rule::custom}},
  };
  VernaloScreenRecordingTelemetry telemetry;
  for (const auto& [rules, enabled] : cases) {
    EXPECT_EQ(VernaloPIIRuleSet(rules, {}, telemetry).enabled, enabled);
  }
  // Six left without one rule pins the full number at seven, so a new rule has to be added here as
  // well.
  EXPECT_EQ(withoutIban.size(), 6u);
}

TEST(PIIRuleSet, CompilesTheFirstSixteenPatternsWithinTheUnitCapAndCountsEachReject) {
  std::vector<std::string> seventeen;
  for (int i = 0; i < 17; ++i) seventeen.push_back("p" + std::to_string(i));
  // Each character takes two UTF-16 units, so 200 of them exceed the cap of 256 that 200 plain
  // letters would meet.
  std::string astral;
  for (int i = 0; i < 200; ++i) astral += "\xF0\x9F\x98\x80";  // 200 × U+1F600, 400 units
  struct Case {
    const char* name;
    std::vector<std::string> patterns;
    std::vector<std::string> compiled;
    std::vector<std::string> rejected;
  };
  const std::vector<Case> cases{
      {"seventeen valid",
       seventeen,
       std::vector<std::string>(seventeen.begin(), seventeen.begin() + 16),
       {seventeen[16]}},
      {"256 units pass", {std::string(256, 'a')}, {std::string(256, 'a')}, {}},
      {"257 units fail", {std::string(257, 'a')}, {}, {std::string(257, 'a')}},
      {"200 astral characters", {astral}, {}, {astral}},
      {"unbalanced bracket", {"(", "ok\\d+"}, {"ok\\d+"}, {"("}},
      {"ICU syntax as written",
       {"(?i)(?<=id:)\\s*\\p{Lu}{2}\\d{4}", "[[:alpha:]]+\\b"},
       {"(?i)(?<=id:)\\s*\\p{Lu}{2}\\d{4}", "[[:alpha:]]+\\b"},
       {}},
      {"rejects first, then those after the 16th",
       [&] {
         // Gives p0, "[", p1 to p16. The broken pattern uses up one of the sixteen places, so the
         // last one considered is p14; p15 and p16 are turned down although only fifteen compiled.
         auto p = seventeen;
         p.insert(p.begin() + 1, "[");
         return p;
       }(),
       [&] {
         std::vector<std::string> c(seventeen.begin(), seventeen.begin() + 15);
         return c;
       }(),
       {"[", seventeen[15], seventeen[16]}},
  };
  for (const auto& c : cases) {
    // New for each case, so the counter starts at zero and must equal that case's rejects.
    VernaloScreenRecordingTelemetry telemetry;
    VernaloPIIRuleSet set({}, c.patterns, telemetry);
    EXPECT_EQ(sources(set), c.compiled) << c.name;
    EXPECT_EQ(set.rejectedPatterns, c.rejected) << c.name;
    EXPECT_EQ(invalidPatterns(telemetry), static_cast<std::int64_t>(c.rejected.size())) << c.name;
  }
}

// Settings and raw names spell the same rule differently, and neither lookup accepts the other's
// spelling or another letter case.
TEST(PIIRuleSet, SettingsKeysMatchExactly) {
  const std::vector<std::pair<std::string, std::optional<Rule>>> keys{
      {"nationalId", Rule::nationalID}, {"nationalID", std::nullopt}, {"national_id", std::nullopt},
      {"email", Rule::email},           {"Email", std::nullopt},      {"custom", Rule::custom}};
  for (const auto& [key, rule] : keys) {
    EXPECT_EQ(VernaloPIIRuleSet::ruleFromConfigKey(key), rule) << key;
  }
  EXPECT_EQ(VernaloPIIRuleSet::ruleFromRaw("nationalId"), std::nullopt);
  EXPECT_EQ(VernaloPIIRuleSet::ruleFromRaw("national_id"), Rule::nationalID);
}

}  // namespace
}  // namespace vernalo
