/*
 * Runs strings through VernaloPIITextScanner::scrub and compares the text and the per-rule counts
 * that come back. The first test walks a table whose rows carry an input, the expected output and,
 * where needed, rule overrides and custom expressions; each row gets its own rule set. The second
 * sends the lines of the personal-data fixture through a rule set built without overrides. Both
 * pin the same contract: a found stretch becomes ***, and the characters around it come back
 * unchanged.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "recording/control/VernaloScreenRecordingTelemetry.hpp"
#include "recording/privacy/VernaloPIIRuleSet.hpp"
#include "recording/privacy/VernaloPIITextScanner.hpp"
#include "support/common/FixtureScreens.hpp"

namespace vernalo {
namespace {

using Rule = VernaloPIIRuleSet::Rule;
using Counts = VernaloPIITextScanner::Counts;

struct Case {
  const char* name;
  std::string text;
  std::string expected;
  // Counts detector hits per rule, not replaced stretches. "id 1234567890 ok" yields a single ***
  // but one hit each for phone and nationalID, because both detectors claim the same ten digits.
  Counts matches;
  // Overrides only: a rule missing from the map stays on, which is why rows that leave this empty
  // still expect email, card or phone hits.
  std::map<Rule, bool> rules = {};
  std::vector<std::string> patterns = {};
};

TEST(PIITextScanner, ReplacesEachMergedStretchAndKeepsTheRest) {
  const std::vector<Case> cases{
      {"empty text", "", "", {}},
      {"nothing found, Arabic-Indic digits kept",
       "Total \u0663\u0664 items",
       "Total \u0663\u0664 items",
       {}},
      {"address ending a sentence loses its full stop",
       "Write to jane.doe@example.com.",
       "Write to ***",
       {{Rule::email, 1}}},
      {"address with a one-letter top label is left", "a@example.c", "a@example.c", {}},
      {"address with a digit in the top label is left", "a@example.c0m", "a@example.c0m", {}},
      {"address with a label ending in a hyphen is left", "a@exam-.com", "a@exam-.com", {}},
      {"address of one domain label is left", "a@localhost", "a@localhost", {}},
      {"local part of 65 characters is left",
       std::string(65, 'x') + "@example.com",
       std::string(65, 'x') + "@example.com",
       {}},
      {"spaced IBAN is one stretch",
       "IBAN DE89 3704 0044 0532 0130 00, thanks",
       "IBAN ***, thanks",
       {{Rule::iban, 1}}},
      {"lower-case IBAN", "iban de89370400440532013000", "iban ***", {{Rule::iban, 1}}},
      {"IBAN glued to a letter is not found at its first letter",
       "XDE89370400440532013000",
       "XDE89370400440532013000",
       {}},
      {"Luhn card with letters glued on both sides keeps the letters",
       "x4111111111111111y",
       "x***y",
       {{Rule::card, 1}}},
      {"card in hyphenated groups", "card 4111-1111-1111-1111", "card ***", {{Rule::card, 1}}},
      {"card failing Luhn is left", "4111 1111 1111 1112", "4111 1111 1111 1112", {}},
      {"bracketed area code stays", "(123) 4567890", "(123) ***", {{Rule::phone, 1}}},
      {"international number keeps nothing of itself",
       "call +49 151 2345678 now",
       "call *** now",
       {{Rule::phone, 1}}},
      {"six digits are no phone number", "pin 123456", "pin 123456", {}},
      {"phone run glued to a letter is left", "1234567x", "1234567x", {}},
      {"ten digits starting with 1: one stretch, two detectors",
       "id 1234567890 ok",
       "id *** ok",
       {{Rule::phone, 1}, {Rule::nationalID, 1}}},
      {"ten digits starting with 3: phone only",
       "id 3234567890 ok",
       "id *** ok",
       {{Rule::phone, 1}}},
      {"private dotted quad is also a phone run",
       "ip 192.168.1.1",
       "ip ***",
       {{Rule::phone, 1}, {Rule::ip, 1}}},
      {"quad of single digits is an address only", "at 1.2.3.4", "at ***", {{Rule::ip, 1}}},
      {"group above 255 is no address", "at 1.2.3.256", "at 1.2.3.256", {}},
      {"leading zero in a two-digit group", "at 1.2.3.04", "at 1.2.3.04", {}},
      {"five groups", "at 1.2.3.4.5", "at 1.2.3.4.5", {}},
      {"touching stretches give one",
       "a@b.de+4915112345679",
       "***",
       {{Rule::email, 1}, {Rule::phone, 1}}},
      {"Arabic-Indic digits are found and the rest keeps them",
       "\u0631\u0642\u0645 \u0660\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669 "
       "\u0648 \u0663",
       "\u0631\u0642\u0645 *** \u0648 \u0663",
       {{Rule::phone, 1}}},
      {"CR LF is one character and no digit", "tel\r\n1234567", "tel\r\n***", {{Rule::phone, 1}}},
      {"rule switched off", "jane@example.com", "jane@example.com", {}, {{Rule::email, false}}},
      {"custom expression in ICU syntax",
       "ID: AB1234 and id:cd5678",
       "ID:*** and id:***",
       {{Rule::custom, 2}},
       {},
       {"(?i)(?<=id:)\\s*\\p{L}{2}\\d{4}"}},
      {"custom match inside a character hides the whole character",
       "e\u0301x",
       "***x",
       {{Rule::custom, 1}},
       {},
       {"e"}},
      {"custom expression matching only empty strings", "abc", "abc", {}, {}, {"x*"}},
      {"custom rule off: expressions not run",
       "secret",
       "secret",
       {},
       {{Rule::custom, false}},
       {"secret"}},
  };
  for (const auto& c : cases) {
    // Built anew for each row, so neither counters nor rules carry over from the row before.
    VernaloScreenRecordingTelemetry telemetry;
    VernaloPIIRuleSet rules(c.rules, c.patterns, telemetry);
    const auto result = VernaloPIITextScanner::scrub(c.text, rules);
    EXPECT_EQ(result.text, c.expected) << c.name;
    EXPECT_EQ(result.matches, c.matches) << c.name;
    // Expected false for rows with hits too, so this flag does not mean that something was found;
    // the counts tell that.
    EXPECT_FALSE(result.sensitive) << c.name;
  }
}

// The personal-data fixture screen's lines keep their captions and lose their data.
TEST(PIITextScanner, FindsThePersonalDataOfTheFixtureScreen) {
  VernaloScreenRecordingTelemetry telemetry;
  // No overrides and no expressions, so what is found here comes from the built-in detectors
  // alone.
  const VernaloPIIRuleSet rules({}, {}, telemetry);
  // The IBAN's last four groups are also a run of 14 digits after a space: a phone number too.
  const std::vector<std::tuple<std::string_view, std::string, Counts>> lines{
      {testing::kPersonalEmailLine, "Email ***", {{Rule::email, 1}}},
      {testing::kPersonalCardLine, "Card ***", {{Rule::card, 1}}},
      {testing::kPersonalPhoneLine, "Phone ***", {{Rule::phone, 1}}},
      {testing::kPersonalIbanLine, "IBAN ***", {{Rule::iban, 1}, {Rule::phone, 1}}}};
  for (const auto& [line, expected, matches] : lines) {
    const auto result = VernaloPIITextScanner::scrub(line, rules);
    // The line is printed on failure, since the loop shares these assertions among all fixture
    // lines.
    EXPECT_EQ(result.text, expected) << line;
    EXPECT_EQ(result.matches, matches) << line;
  }
}

}  // namespace
}  // namespace vernalo
