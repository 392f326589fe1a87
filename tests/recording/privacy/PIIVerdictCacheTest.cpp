/*
 * Checks that the verdict cache scans a text once and answers repeats from memory, and that
 * effective PII settings compare by value. The cache gets a scan function that logs its calls, so
 * the log's length shows which lookups missed. Cached answers are keyed by text alone, so the
 * owner has to call clear() when the rules change.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "recording/control/VernaloScreenRecordingTelemetry.hpp"
#include "recording/privacy/VernaloEffectivePII.hpp"
#include "recording/privacy/VernaloPIIRuleSet.hpp"
#include "recording/privacy/VernaloPIITextScanner.hpp"
#include "recording/privacy/VernaloPIIVerdictCache.hpp"

namespace vernalo {
namespace {

using Rule = VernaloPIIRuleSet::Rule;

struct CountingScan {
  // A pointer, so that a copy of this functor still logs into the test's own vector.
  std::vector<std::string>* seen;
  VernaloPIITextScanner::Result operator()(std::string_view text,
                                           const VernaloPIIRuleSet& rules) const {
    seen->emplace_back(text);
    return VernaloPIITextScanner::scrub(text, rules);
  }
};

// Every rule switched off but those given.
std::map<Rule, bool> only(const std::set<Rule>& on) {
  std::map<Rule, bool> rules;
  // Sets an explicit false for the rules left out, because a rule missing from the map would stay
  // on.
  for (Rule rule : VernaloPIIRuleSet::kAllRules) rules[rule] = on.contains(rule);
  return rules;
}

TEST(PIIVerdictCache, ScansATextOnceAndEmptiesWholeBeyond512Texts) {
  VernaloScreenRecordingTelemetry telemetry;
  const VernaloPIIRuleSet emailOnly(only({Rule::email}), {}, telemetry);
  const VernaloPIIRuleSet none(only({}), {}, telemetry);
  std::vector<std::string> seen;
  VernaloPIIVerdictCache cache(CountingScan{&seen});

  EXPECT_EQ(cache.scrub("mail a@b.de", emailOnly).text, "mail ***");
  // Answered from the cache, even under another rule set, until the owner empties it.
  EXPECT_EQ(cache.scrub("mail a@b.de", none).text, "mail ***");
  EXPECT_EQ(seen.size(), 1u);
  cache.clear();
  EXPECT_EQ(cache.scrub("mail a@b.de", none).text, "mail a@b.de");
  EXPECT_EQ(seen.size(), 2u);

  // The cache already holds the mail text, so 511 labels fill it to 512 entries, with 2 + 511 =
  // 513 scans so far.
  for (int i = 1; i < 512; ++i) cache.scrub("label " + std::to_string(i), none);
  EXPECT_EQ(cache.size(), 512u);
  EXPECT_EQ(seen.size(), 513u);
  // The 513th text drops all 512 entries and is then stored alone, so the mail text below must be
  // scanned again.
  cache.scrub("label 513", none);
  EXPECT_EQ(cache.size(), 1u);
  cache.scrub("label 513", none);
  EXPECT_EQ(seen.size(), 514u);
  cache.scrub("mail a@b.de", none);
  EXPECT_EQ(seen.size(), 515u);
}

TEST(EffectivePII, EqualOnlyWithEqualRulesAndPatternsInOrder) {
  const VernaloEffectivePII base{{{Rule::email, true}}, {"a", "b"}};
  EXPECT_EQ(base, (VernaloEffectivePII{{{Rule::email, true}}, {"a", "b"}}));
  EXPECT_NE(base, (VernaloEffectivePII{{{Rule::email, false}}, {"a", "b"}}));
  EXPECT_NE(base, (VernaloEffectivePII{{{Rule::email, true}}, {"b", "a"}}));
  EXPECT_NE(base, (VernaloEffectivePII{{}, {"a", "b"}}));
}

}  // namespace
}  // namespace vernalo
