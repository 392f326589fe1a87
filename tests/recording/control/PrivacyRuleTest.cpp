/*
 * Reads single privacy rules from JSON text and checks which are accepted, which count as equal
 * and what is written back. Literal text goes through `parsed` and then to one of two readers:
 * `Rule::Entry::read` yields an optional rule with a count of unknown fields, and `Rule::fromJson`
 * yields a rule or an error with a message and a path.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/Json.hpp"
#include "recording/control/VernaloScreenRecordingPrivacyRule.hpp"

namespace vernalo {
namespace {

using Rule = VernaloScreenRecordingPrivacyRule;

// Uses EXPECT because an ASSERT cannot return from a function that has a result. Bad text is
// recorded as a failure and the test goes on with a default value.
json::Json parsed(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(json::Json());
}

TEST(PrivacyRule, ValidationTable) {
  struct Case {
    const char* json;
    bool valid;
    // Counted only for an accepted rule: the extra keys "a" and "b" give 2 beside a valid target,
    // but 0 beside "Nope".
    std::int64_t unknownFields;
  };
  // Names are matched with their case, so "Button" passes and "button" does not. An empty value is
  // refused while one of two spaces is accepted. A null "screens" is allowed, but one element that
  // is not a string rejects the whole rule.
  const std::vector<Case> cases = {
      {R"("Mask")", false, 0},
      {"5", false, 0},
      {R"({"action":"Mask","target":"Role","match":"Equals","value":"Button"})", true, 0},
      {R"({"action":"Mask","target":"Role","match":"Equals","value":"button"})", false, 0},
      {R"({"action":"Mask","target":"Role","match":"Equals","value":"Link"})", false, 0},
      {R"({"action":"Mask","target":"tag","match":"Equals","value":"x"})", false, 0},
      {R"({"action":"Mask","target":"Tag","match":"Equals","value":""})", false, 0},
      {R"({"action":"Mask","target":"Tag","match":"Equals","value":"  "})", true, 0},
      {R"({"action":"Unmask","target":"Text","match":"Matches","value":"x","screens":null})", true,
       0},
      {R"({"action":"Mask","target":"Tag","match":"Equals","value":"x","screens":"Home"})", false,
       0},
      {R"({"action":"Mask","target":"Tag","match":"Equals","value":"x","screens":["Home",3]})",
       false, 0},
      {R"({"action":"Mask","target":"Tag","match":"Equals","value":"x","a":1,"b":2})", true, 2},
      {R"({"action":"Mask","target":"Nope","match":"Equals","value":"x","a":1,"b":2})", false, 0},
      {R"({"target":"Tag","match":"Equals","value":"x"})", false, 0},
  };
  for (const auto& c : cases) {
    auto entry = Rule::Entry::read(parsed(c.json));
    EXPECT_EQ(entry.rule.has_value(), c.valid) << c.json;
    EXPECT_EQ(entry.unknownFields, c.unknownFields) << c.json;
  }
}

TEST(PrivacyRule, ScreensAreTrimmedForEqualityAndKeptForEncoding) {
  auto loose = Rule::fromJson(parsed(
      R"({"action":"Mask","target":"Tag","match":"Equals","value":"x","screens":[" Home\n","","\u00a0\u3000"]})"));
  auto tight = Rule::fromJson(parsed(
      R"({"action":"Mask","target":"Tag","match":"Equals","value":"x","screens":["Home"]})"));
  ASSERT_TRUE(loose && tight);
  // " Home\n" trims to "Home"; the other two entries trim to nothing and are dropped.
  EXPECT_EQ(loose->screenNames(), std::vector<std::string>{"Home"});
  EXPECT_EQ(*loose, *tight);
  // Encoding returns the names as they were read, blanks included, although equality looks only at
  // the trimmed ones.
  EXPECT_EQ(loose->toJson()["screens"], json::Json({" Home\n", "", "\u00a0\u3000"}));

  auto none =
      Rule::fromJson(parsed(R"({"action":"Mask","target":"Tag","match":"Equals","value":"x"})"));
  auto blank = Rule::fromJson(
      parsed(R"({"action":"Mask","target":"Tag","match":"Equals","value":"x","screens":[" "]})"));
  ASSERT_TRUE(none && blank);
  // A list of blanks leaves no screen name, so the rule equals one without the key. The two still
  // encode differently, each keeping the key only if it was read with it.
  EXPECT_EQ(*none, *blank);
  EXPECT_FALSE(none->toJson().contains("screens"));
  EXPECT_TRUE(blank->toJson().contains("screens"));

  // Unicode's white space is trimmed too; letters beyond ASCII are kept.
  auto unicode = Rule::fromJson(parsed(
      R"({"action":"Mask","target":"Tag","match":"Equals","value":"x","screens":["\u2028Caf\u00e9\u00a0"]})"));
  ASSERT_TRUE(unicode);
  EXPECT_EQ(unicode->screenNames(), std::vector<std::string>{"Caf\u00e9"});
}

TEST(PrivacyRule, ALoneBadRuleFailsAtItsPath) {
  // Target, match and value are all missing, yet there is one error for the rule as a whole, at
  // the path passed in.
  auto rule = Rule::fromJson(parsed(R"({"action":"Mask"})"), "privacyRules[0]");
  ASSERT_FALSE(rule.has_value());
  EXPECT_EQ(rule.error().message, "malformed rule (REQ-SHR-MSK-007b clause 7)");
  EXPECT_EQ(rule.error().path, "privacyRules[0]");
}

}  // namespace
}  // namespace vernalo
