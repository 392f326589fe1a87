#include <gtest/gtest.h>

#include <string>

#include "recording/control/VernaloScreenRecordingTelemetry.hpp"
#include "recording/privacy/VernaloPIIRuleSet.hpp"
#include "recording/privacy/VernaloPIITextScanner.hpp"

namespace vernalo {
namespace {

using Rule = VernaloPIIRuleSet::Rule;
using Metric = VernaloScreenRecordingTelemetry::Metric;

// ICU's limit counts match steps, not time: the same pattern on the same text stops at the same
// step on any machine, so nothing here depends on speed.
TEST(PIIPatternLimits, ABacktrackingPatternStopsOnTheLimitIsRetiredAndMarksTheTextSensitive) {
  VernaloScreenRecordingTelemetry telemetry;
  VernaloPIIRuleSet rules({}, {"(a+)+$", "secret-\\d+"}, telemetry);
  ASSERT_EQ(rules.compiled.size(), 2u);
  const std::string hostile = "mail jane@example.com " + std::string(50'000, 'a') + "!";

  const auto first = VernaloPIITextScanner::scrub(hostile, rules);
  EXPECT_TRUE(first.sensitive);
  EXPECT_TRUE(rules.compiled[0]->retired());
  EXPECT_FALSE(rules.compiled[1]->retired());
  // The other detectors still ran on the text.
  EXPECT_EQ(first.matches.at(Rule::email), 1);
  EXPECT_EQ(first.text.substr(0, 9), "mail *** ");
  EXPECT_EQ(telemetry.counter(Metric::degraded, {{"reason", "pii_pattern_invalid"}}), 1);

  // The retired pattern never runs again, in this set or its copies; the other one still does.
  const VernaloPIIRuleSet copy = rules;
  for (const VernaloPIIRuleSet* set : {static_cast<const VernaloPIIRuleSet*>(&rules), &copy}) {
    const auto again = VernaloPIITextScanner::scrub(hostile, *set);
    EXPECT_FALSE(again.sensitive);
    EXPECT_EQ(again.matches.count(Rule::custom), 0u);
    const auto other = VernaloPIITextScanner::scrub("code secret-42 aaa", *set);
    EXPECT_EQ(other.text, "code *** aaa");
    EXPECT_FALSE(other.sensitive);
  }
  EXPECT_EQ(telemetry.counter(Metric::degraded, {{"reason", "pii_pattern_invalid"}}), 1);
}

}  // namespace
}  // namespace vernalo
