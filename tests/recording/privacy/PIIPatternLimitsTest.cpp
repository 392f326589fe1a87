#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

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

// Scans on several threads share one set: its patterns' matchers and its break iterators are
// lent out one scan at a time, and the pattern that stops on a limit is retired and counted once.
TEST(PIIPatternLimits, ConcurrentScansShareOneSetAndCountARetirementOnce) {
  VernaloScreenRecordingTelemetry telemetry;
  const VernaloPIIRuleSet rules({}, {"(a+)+$", "(?i)caf\\p{L}"}, telemetry);
  const std::string hostile = std::string(2'000, 'a') + "!";
  std::vector<std::thread> threads;
  std::vector<int> sensitive(4, 0);
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        sensitive[t] += VernaloPIITextScanner::scrub(hostile, rules).sensitive ? 1 : 0;
        const auto plain =
            VernaloPIITextScanner::scrub("Caf\u00e9 Z\u00fcrich 4111 1111 1111 1111", rules);
        wrong[t] += plain.text == "*** Z\u00fcrich ***" ? 0 : 1;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  int total = 0;
  for (int t = 0; t < 4; ++t) {
    total += sensitive[t];
    EXPECT_EQ(wrong[t], 0);
  }
  EXPECT_GE(total, 1);
  EXPECT_TRUE(rules.compiled[0]->retired());
  EXPECT_EQ(telemetry.counter(Metric::degraded, {{"reason", "pii_pattern_invalid"}}), 1);
}

}  // namespace
}  // namespace vernalo
