/*
 * Checks how the recording settings are read from JSON, written back and looked up by name. The
 * decode table drives most of it: each row's change is applied to a fresh set of defaults, the
 * expected reject count is added, and the result is compared as a whole with what decode returns.
 * Because equality covers the reject count too, a row fails when a value is wrong and also when a
 * reject is missed or counted twice. The remaining tests pin the defaults, the round trip through
 * text and the exact spellings the lookup functions accept.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "json/Json.hpp"
#include "recording/control/VernaloScreenRecordingSettings.hpp"

namespace vernalo {
namespace {

using Settings = VernaloScreenRecordingSettings;
using Rule = VernaloScreenRecordingPrivacyRule;
using PII = VernaloPIIRule;

// A text that does not parse fails the test without stopping it: the caller gets a default Json,
// so the other rows of a table still run.
json::Json parsed(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(json::Json());
}

// Leaving out screens gives an empty optional, meaning no screen list at all, which is not the
// same value as a list with nothing in it.
Rule maskTagRule(std::string value, std::optional<std::vector<std::string>> screens = {}) {
  Rule rule;
  rule.action = Rule::Action::mask;
  rule.target = Rule::Target::tag;
  rule.match = Rule::Match::equals;
  rule.value = std::move(value);
  rule.screens = std::move(screens);
  return rule;
}

// A row whose change does nothing states that the input leaves the defaults as they are; count
// then tells a reject (1 or more) from input that is simply accepted or ignored (0).
struct DecodeCase {
  const char* name;
  const char* json;
  std::function<void(Settings&)> change;  // applied to the defaults
  std::int64_t count;
};

// Decoding never fails as a whole: a bad part is skipped and counted, and its neighbours still
// apply. A null field counts as absent (0), while a null inside a list is a reject.
TEST(ScreenRecordingSettings, DecodesLenientlyAndCountsEachReject) {
  // The count goes by faulty item, not by fault: a PII entry with both an unknown key and a
  // mistyped value adds 1. In the privacyRules row the extra key, the unknown action "Hide" and
  // the bare 5 add 1 each, making 3, yet the rule with the extra key is kept. Ages must lie
  // between 1 and 2147483647, so 0 and 2147483648 fall just outside; throttleMs has no such lower
  // bound and takes -5.
  const std::vector<DecodeCase> cases = {
      {"empty object", "{}", [](Settings&) {}, 0},
      {"a number", "42", [](Settings&) {}, 1},
      {"an array", "[1,2]", [](Settings&) {}, 1},
      {"a string", "\"on\"", [](Settings&) {}, 1},
      {"null enabled", R"({"enabled":null})", [](Settings&) {}, 0},
      {"string enabled", R"({"enabled":"false"})", [](Settings&) {}, 1},
      {"false enabled", R"({"enabled":false})", [](Settings& s) { s.enabled = false; }, 0},
      {"mode Wireframe", R"({"mode":"Wireframe"})",
       [](Settings& s) { s.mode = VernaloScreenRecordingMode::wireframe; }, 0},
      {"mode wireframe", R"({"mode":"wireframe"})", [](Settings&) {}, 1},
      {"mode empty", R"({"mode":""})", [](Settings&) {}, 1},
      {"age max", R"({"maxRecordAgeHours":2147483647})",
       [](Settings& s) { s.maxRecordAgeHours = 2147483647; }, 0},
      {"age zero", R"({"maxRecordAgeHours":0})", [](Settings&) {}, 1},
      {"age negative", R"({"maxRecordAgeHours":-1})", [](Settings&) {}, 1},
      {"age too big", R"({"maxRecordAgeHours":2147483648})", [](Settings&) {}, 1},
      {"age fraction", R"({"maxRecordAgeHours":1.5})", [](Settings&) {}, 1},
      {"negative throttle", R"({"throttleMs":-5})", [](Settings& s) { s.throttleMs = -5; }, 0},
      {"number as string", R"({"throttleMs":"5"})", [](Settings&) {}, 1},
      {"integer beyond 64 bits", R"({"throttleMs":18446744073709551615})", [](Settings&) {}, 1},
      {"mask tags with rejects", R"({"privacyMaskTags":["a",7,null,"a"]})",
       [](Settings& s) {
         // From ["a",7,null,"a"] the 7 and the null are dropped and counted, giving 2. The
         // repeated "a" stays, since duplicates are neither removed nor counted.
         s.privacyMaskTags = {"a", "a"};
       },
       2},
      {"mask tags as a string", R"({"privacyMaskTags":"a"})", [](Settings&) {}, 1},
      {"empty list replaces", R"({"privacyUnmaskTags":[]})", [](Settings&) {}, 0},
      {"email off", R"({"piiRules":{"email":false}})",
       [](Settings& s) { s.piiRules[PII::email] = false; }, 0},
      {"nationalId key", R"({"piiRules":{"nationalId":false}})",
       [](Settings& s) { s.piiRules[PII::nationalID] = false; }, 0},
      {"pii unknown and mistyped", R"({"piiRules":{"zzz":true,"iban":"no"}})", [](Settings&) {}, 2},
      {"pii unknown and mistyped once", R"({"piiRules":{"zzz":"x"}})", [](Settings&) {}, 1},
      {"pii not an object", R"({"piiRules":[]})", [](Settings&) {}, 1},
      {"error taps on", R"({"frustrationKinds":{"errorTap":true}})",
       [](Settings& s) { s.frustrationKinds[VernaloFrustrationKind::errorTap] = true; }, 0},
      {"rules: extra key, bad action, number",
       R"({"privacyRules":[{"action":"Mask","target":"Tag","match":"Equals","value":"x","extra":1},)"
       R"({"action":"Hide","target":"Tag","match":"Equals","value":"y"},5]})",
       [](Settings& s) { s.privacyRules = {maskTagRule("x")}; }, 3},
      {"key differing in case", R"({"Enabled":false})", [](Settings&) {}, 1},
      {"unknown key", R"({"whatever":1,"wifiOnly":true})", [](Settings& s) { s.wifiOnly = true; },
       1},
      {"levels",
       R"({"privacyText":"MaskAll","privacyImages":"MaskNonBundled","privacyTouch":"Hide"})",
       [](Settings& s) {
         s.privacyText = VernaloScreenRecordingTextPrivacy::maskAll;
         s.privacyImages = VernaloScreenRecordingImagePrivacy::maskNonBundled;
         s.privacyTouch = VernaloScreenRecordingTouchPrivacy::hide;
       },
       0},
      {"level in lower case", R"({"privacyTouch":"hide"})", [](Settings&) {}, 1},
  };
  for (const auto& c : cases) {
    // Starting from the defaults means that fields a row does not mention are checked as well: a
    // decode that disturbs one of them breaks the equality.
    Settings expected = Settings::defaults();
    c.change(expected);
    expected.unrecognizedCount = c.count;
    // EXPECT rather than ASSERT lets the later rows run after a mismatch, and the row's name in
    // the message tells which one failed.
    EXPECT_EQ(Settings::decode(parsed(c.json)), expected) << c.name;
  }
}

TEST(ScreenRecordingSettings, DefaultsMatchTheTable) {
  const Settings d = Settings::defaults();
  EXPECT_TRUE(d.enabled);
  EXPECT_EQ(d.mode, VernaloScreenRecordingMode::screenshot);
  EXPECT_EQ(d.maxFrameLongEdgePx, 1280);
  EXPECT_EQ(d.imageQualityPercent, 30);
  EXPECT_EQ(d.piiRules.size(), 7u);
  // The loop alone would pass on an empty map; it is the size check before it that makes this
  // cover seven rules.
  for (const auto& [rule, on] : d.piiRules) EXPECT_TRUE(on);
  EXPECT_EQ(d.frustrationKinds.size(), 2u);
  // Error taps have no entry here, rather than an entry set to false.
  EXPECT_FALSE(d.frustrationKinds.contains(VernaloFrustrationKind::errorTap));
  EXPECT_EQ(d.maxRecordAgeHours, 168);
  // Having no document at all is not a reject: the result equals the defaults, count included,
  // whereas a document that is a bare 42 adds 1.
  EXPECT_EQ(Settings::decode(std::optional<json::Json>{}), d);
  EXPECT_EQ(d, Settings());
}

// The values are picked to expose any tidying on the way: a negative number, a duplicate, empty
// strings and a screen name with spaces around it must all come back unchanged.
TEST(ScreenRecordingSettings, EncodingReadsBackEqualWithNoRejects) {
  Settings s;
  s.enabled = false;
  s.mode = VernaloScreenRecordingMode::wireframe;
  s.throttleMs = -3;
  s.privacyText = VernaloScreenRecordingTextPrivacy::maskInputs;
  s.privacyMaskViewClasses = {"A", "A", ""};
  s.privacyRules = {maskTagRule("secret", std::vector<std::string>{" Home ", ""})};
  s.piiRules[PII::nationalID] = false;
  s.frustrationKinds[VernaloFrustrationKind::errorTap] = false;
  s.piiCustomPatterns = {"\\d+"};
  s.unrecognizedCount = 4;
  const json::Json encoded = s.toJson();
  // The size is the full number of encoded keys, so adding a setting to the JSON means raising it
  // here.
  EXPECT_EQ(encoded.size(), 23u);
  EXPECT_FALSE(encoded.contains("unrecognizedCount"));
  EXPECT_EQ(encoded["mode"], "Wireframe");
  EXPECT_EQ(encoded["piiRules"]["nationalId"], false);
  EXPECT_EQ(encoded["privacyRules"][0]["screens"], json::Json({" Home ", ""}));
  auto text = json::encode(encoded);
  ASSERT_TRUE(text.has_value());
  // The count describes one decode and is not encoded, so the 4 set above is lost and a clean read
  // gives 0.
  Settings expected = s;
  expected.unrecognizedCount = 0;
  EXPECT_EQ(Settings::decode(parsed(*text)), expected) << *text;
  // Equality takes the count into account.
  EXPECT_NE(expected, s);
}

// Labels and raw values are separate spellings with a lookup each: "Wireframe" is a valid raw
// value but no label. Strictness is a number within each privacy type.
TEST(ScreenRecordingSettings, ModeLabelsAreExactAndLowerCase) {
  EXPECT_EQ(screenRecordingModeFromLabel("wireframe"), VernaloScreenRecordingMode::wireframe);
  EXPECT_EQ(screenRecordingModeFromLabel("screenshot"), VernaloScreenRecordingMode::screenshot);
  EXPECT_EQ(screenRecordingModeFromLabel("Wireframe"), std::nullopt);
  EXPECT_EQ(screenRecordingModeFromRaw("Wireframe"), VernaloScreenRecordingMode::wireframe);
  EXPECT_EQ(screenRecordingStrictness(VernaloScreenRecordingTextPrivacy::maskAll), 2);
  EXPECT_EQ(screenRecordingStrictness(VernaloScreenRecordingImagePrivacy::allow), 0);
  EXPECT_EQ(screenRecordingStrictness(VernaloScreenRecordingTouchPrivacy::hide), 1);
}

// The national ID rule has two outside spellings, "nationalId" as config key and "national_id" as
// raw value. Each lookup takes its own and rejects the other, so swapping the functions loses the
// rule.
TEST(ScreenRecordingSettings, PersonalDataAndFrustrationKeysMatchExactly) {
  EXPECT_EQ(piiRuleFromConfigKey("nationalId"), PII::nationalID);
  EXPECT_EQ(piiRuleFromConfigKey("nationalID"), std::nullopt);
  EXPECT_EQ(piiRuleFromConfigKey("national_id"), std::nullopt);
  EXPECT_EQ(piiRuleFromRaw("nationalId"), std::nullopt);
  EXPECT_EQ(piiRuleFromRaw("national_id"), PII::nationalID);
  EXPECT_EQ(frustrationKindFromConfigKey("rageTap"), VernaloFrustrationKind::rageTap);
  EXPECT_EQ(frustrationKindFromConfigKey("rage_tap"), std::nullopt);
  EXPECT_EQ(frustrationKindFromRaw("error_tap"), VernaloFrustrationKind::errorTap);
  VernaloFrustrationConfig config;
  EXPECT_TRUE(config.isOn(VernaloFrustrationKind::errorTap));  // missing counts as on
  config.kinds[VernaloFrustrationKind::deadTap] = false;
  EXPECT_FALSE(config.isOn(VernaloFrustrationKind::deadTap));
  // The overall switch wins over the kinds: rageTap has no entry and would count as on, but is off
  // once enabled is false.
  config.enabled = false;
  EXPECT_FALSE(config.isOn(VernaloFrustrationKind::rageTap));
}

}  // namespace
}  // namespace vernalo
