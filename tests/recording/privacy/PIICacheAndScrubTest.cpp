/*
 * Checks how personal data is replaced by stars in single texts and in whole node trees, and how a
 * cache saves repeated scans. The cache is given a scan that logs each text before passing it to
 * the real scanner, so the length of the log tells a cached answer from a fresh one. Cached
 * answers are not tied to a rule set: whoever owns the cache has to clear it when the rules
 * change. Trees are scrubbed in place, so every run starts from a newly built one.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "recording/control/VernaloScreenRecordingTelemetry.hpp"
#include "recording/model/VernaloNodeModel.hpp"
#include "recording/privacy/VernaloEffectivePII.hpp"
#include "recording/privacy/VernaloPIIRuleSet.hpp"
#include "recording/privacy/VernaloPIITextScanner.hpp"
#include "recording/privacy/VernaloPIIVerdictCache.hpp"

namespace vernalo {
namespace {

using Rule = VernaloPIIRuleSet::Rule;
using Fields = VernaloCleartextFields;

// The flags in cleartext decide which fields a scrub may scan; the caller fills in the contents
// afterwards.
VernaloNodeAttributes node(std::int64_t id, Fields cleartext) {
  VernaloNodeAttributes out;
  out.id = id;
  out.type = VernaloWireType::text;
  out.cleartext = cleartext;
  return out;
}

// Root: an e-mail in its flagged text and label. Child 2: a card in its flagged text, an integer
// value flagged. Child 3: no flags, personal data everywhere. Child 3's child: a flagged string
// value with a phone number and a flagged label without personal data.
VernaloNodeAttributes tree() {
  VernaloNodeAttributes root = node(1, {Fields::text, Fields::label});
  root.text = "Mail jane@example.com";
  root.label = "from bob@example.org";
  VernaloNodeAttributes card = node(2, {Fields::text, Fields::value});
  card.text = "Card 4111 1111 1111 1111";
  card.value = VernaloNodeValue::integer(4111111111111111);
  VernaloNodeAttributes hidden = node(3, {});
  hidden.text = "jane@example.com";
  hidden.label = "4111111111111111";
  hidden.value = VernaloNodeValue::string("+49 151 2345678");
  // A flagged node below an unflagged one: it is scrubbed only if the walk goes on through parents
  // that have nothing to scan themselves.
  VernaloNodeAttributes field = node(4, {Fields::label, Fields::value});
  field.label = "Phone";
  field.value = VernaloNodeValue::string("+49 151 2345678");
  hidden.children.push_back(field);
  // The children are copied here, so field has to be in hidden before this line.
  root.children = {card, hidden};
  return root;
}

// Holds a pointer so that copies of the functor write to the same log. The vector must outlive the
// cache, which is why the tests declare it first.
struct CountingScan {
  std::vector<std::string>* seen;
  VernaloPIITextScanner::Result operator()(std::string_view text,
                                           const VernaloPIIRuleSet& rules) const {
    seen->emplace_back(text);
    return VernaloPIITextScanner::scrub(text, rules);
  }
};

// Every rule switched off but those given.
std::map<Rule, bool> only(const std::set<Rule>& on) {
  // Each rule is written out as true or false because a rule missing from the map counts as
  // switched on. An empty set therefore switches everything off.
  std::map<Rule, bool> rules;
  for (Rule rule : VernaloPIIRuleSet::kAllRules) rules[rule] = on.contains(rule);
  return rules;
}

// Counts scans and entries side by side: a repeated text leaves the log alone, and a new text adds
// one line to it.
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

  // Starts at 1 because the mail text already holds one place: 1 + 511 labels make 512 entries,
  // and 2 + 511 scans make 513.
  for (int i = 1; i < 512; ++i) cache.scrub("label " + std::to_string(i), none);
  EXPECT_EQ(cache.size(), 512u);
  EXPECT_EQ(seen.size(), 513u);
  // The 513th distinct text does not push out a single old entry: the cache drops all 512 and
  // keeps just this one.
  cache.scrub("label 513", none);
  EXPECT_EQ(cache.size(), 1u);
  cache.scrub("label 513", none);
  EXPECT_EQ(seen.size(), 514u);
  // Scanned again, which shows that the mail text went with the rest.
  cache.scrub("mail a@b.de", none);
  EXPECT_EQ(seen.size(), 515u);
}

TEST(EffectivePII, EqualOnlyWithEqualRulesAndPatternsInOrder) {
  const VernaloEffectivePII base{{{Rule::email, true}}, {"a", "b"}};
  EXPECT_EQ(base, (VernaloEffectivePII{{{Rule::email, true}}, {"a", "b"}}));
  EXPECT_NE(base, (VernaloEffectivePII{{{Rule::email, false}}, {"a", "b"}}));
  EXPECT_NE(base, (VernaloEffectivePII{{{Rule::email, true}}, {"b", "a"}}));
  // A rule left out and a rule set to true enable the same detectors, but the settings still
  // compare as different.
  EXPECT_NE(base, (VernaloEffectivePII{{}, {"a", "b"}}));
}

TEST(PIITreeScrub, ScrubsFlaggedFieldsDepthFirstWithAndWithoutCache) {
  VernaloScreenRecordingTelemetry telemetry;
  const VernaloPIIRuleSet rules({}, {}, telemetry);
  std::vector<std::string> seen;
  VernaloPIIVerdictCache cache(CountingScan{&seen});

  VernaloNodeAttributes cached = tree();
  const auto totals = VernaloPIITextScanner::scrubTree(cached, rules, &cache);
  VernaloNodeAttributes direct = tree();
  EXPECT_EQ(VernaloPIITextScanner::scrubTree(direct, rules, nullptr), totals);
  EXPECT_EQ(direct, cached);

  // Two e-mails come from the root's text and label, the card from child 2 and the phone number
  // from the innermost node. Child 3 holds one of each without flags and adds nothing.
  EXPECT_EQ(totals,
            (VernaloPIITextScanner::Counts{{Rule::email, 2}, {Rule::card, 1}, {Rule::phone, 1}}));
  VernaloNodeAttributes expected = tree();
  expected.text = "Mail ***";
  expected.label = "from ***";
  expected.children[0].text = "Card ***";  // the integer value stays
  expected.children[1].children[0].value = VernaloNodeValue::string("***");  // label "Phone" stays
  EXPECT_EQ(cached, expected);
  // Only flagged string fields reach the scan, the root's before its children's.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"Mail jane@example.com", "from bob@example.org",
                                      "Card 4111 1111 1111 1111", "Phone", "+49 151 2345678"}));
}

TEST(PIITreeScrub, AFieldThatStoppedACustomPatternBecomesStars) {
  VernaloScreenRecordingTelemetry telemetry;
  const VernaloPIIRuleSet rules({}, {"(a+)+$"}, telemetry);
  VernaloNodeAttributes root = node(1, {Fields::text, Fields::label});
  // The closing "!" keeps the pattern from ever reaching the end of the text, so the matcher tries
  // one split of the long run after another until it hits its limit.
  root.text = std::string(50'000, 'a') + "!";
  root.label = "plain";
  VernaloPIIVerdictCache cache;
  // This call does the scrubbing that the next checks look at. A stopped pattern counts as no
  // match, so the totals stay empty although the text is replaced whole.
  EXPECT_TRUE(VernaloPIITextScanner::scrubTree(root, rules, &cache).empty());
  EXPECT_EQ(root.text, "***");
  EXPECT_EQ(root.label, "plain");
}

}  // namespace
}  // namespace vernalo
