// The region scanner: spans of member values by path, found without parsing, first member wins.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "recording/upload/VernaloJSONRegion.hpp"

namespace vernalo {
namespace {

// A value comes back as the exact bytes of the source, with spacing and escapes untouched. A
// member that is missing and input that cannot be scanned both give nullopt, so a caller cannot
// tell them apart.
TEST(JSONRegion, FindsValuesByPath) {
  struct Case {
    const char* why;
    std::string data;
    std::vector<std::string_view> path;
    std::optional<std::string> value;
  };
  // The scan stops at the match, so what follows it is not checked: 12 is found although the
  // object's closing brace is missing. What comes before the match does count: a key with a bad
  // escape ends the search, even with a good "state" after it. The value itself must be complete,
  // so an unterminated string or object gives nullopt.
  const std::vector<Case> cases{
      {"object value kept with its spacing",
       R"({"a":1, "state" : { "x" : [1, 2] } })",
       {"state"},
       R"({ "x" : [1, 2] })"},
      {"nested path",
       R"({"properties":{"mode":"w","$snapshot_data":[{"a":{"b":[{}]}}]}})",
       {"properties", "$snapshot_data"},
       R"([{"a":{"b":[{}]}}])"},
      {"duplicate key: the first wins",
       R"({"state":{"n":1},"state":{"n":2}})",
       {"state"},
       R"({"n":1})"},
      {"escaped key", R"({"\u0073tate":{"n":1}})", {"state"}, R"({"n":1})"},
      {"escaped key, upper-case hex", R"({"\u0053TATE":7})", {"STATE"}, "7"},
      {"byte order mark and white space before the object",
       "\xEF\xBB\xBF \r\n\t{\"state\":true}",
       {"state"},
       "true"},
      {"strings holding brackets and escaped quotes are skipped",
       R"({"a":"}]\"{[","b":{"c":"}"},"state":[1,"]",{"d":"\\"}]})",
       {"state"},
       R"([1,"]",{"d":"\\"}])"},
      {"escaped backslash right before a closing quote",
       R"({"a":"x\\","state":2})",
       {"state"},
       "2"},
      {"runs of escaped quotes and backslashes",
       R"({"a":"\"\\\"\\","b":"\\\\\"","state":3})",
       {"state"},
       "3"},
      {"object in array in object ends at its own brace",
       R"({"state":{"a":[{"b":{}}]},"z":0})",
       {"state"},
       R"({"a":[{"b":{}}]})"},
      {"last value without a closing brace", R"({"a":1,"state":12)", {"state"}, "12"},
      {"empty key matches the empty name", R"({"":5})", {""}, "5"},
      {"empty object", "{}", {"state"}, std::nullopt},
      {"empty path", R"({"state":1})", {}, std::nullopt},
      {"missing member", R"({"a":1,"b":2})", {"state"}, std::nullopt},
      {"second step into a number", R"({"properties":12})", {"properties", "x"}, std::nullopt},
      {"three-digit \\u in an earlier key", R"({"\u007":1,"state":2})", {"state"}, std::nullopt},
      {"unknown escape in an earlier key", R"({"\q":1,"state":2})", {"state"}, std::nullopt},
      {"not an object", R"(["state"])", {"state"}, std::nullopt},
      {"nothing", "", {"state"}, std::nullopt},
      {"only a byte order mark", "\xEF\xBB\xBF", {"state"}, std::nullopt},
      {"unterminated string value", R"({"state":"abc)", {"state"}, std::nullopt},
      {"unterminated object value", R"({"state":{"a":1)", {"state"}, std::nullopt},
      {"value missing after the colon", R"({"state":)", {"state"}, std::nullopt},
      {"empty snapshot array",
       R"({"properties":{"$snapshot_data":[]}})",
       {"properties", "$snapshot_data"},
       "[]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VernaloJSONRegion::value(c.path, c.data), c.value) << c.why;
  }
}

TEST(JSONRegion, SpansIndexTheGivenBytes) {
  const std::string data = "\xEF\xBB\xBF{\"a\": [1] }";
  const std::array<std::string_view, 1> path{"a"};
  // Spans are half-open and count from the first byte given, byte order mark included: 3 bytes of
  // mark, then the brace at 3, the key at 4 to 6, the colon at 7, a space at 8 and "[1]" at 9 to
  // 11, which gives 9 and 12.
  EXPECT_EQ(VernaloJSONRegion::span(path, data), (VernaloJSONRegion::Span{9, 12}));
  // Unlike span, memberSpan is told where the object starts. Index 3 is the brace just after the
  // mark; index 4 is the key's quote and is refused.
  EXPECT_EQ(VernaloJSONRegion::memberSpan(data, 3, "a"), (VernaloJSONRegion::Span{9, 12}));
  EXPECT_EQ(VernaloJSONRegion::memberSpan(data, 4, "a"), std::nullopt);  // not on the object
}

TEST(JSONRegion, WalksMembersInOneGoAndTellsWhereTheObjectEnds) {
  const std::string data = R"( {"a" : 1, "\u0062":{"x":"}"}, "a":[2] } tail)";
  std::vector<std::pair<std::string, std::string>> seen;
  const auto end = VernaloJSONRegion::forEachMember(
      data, 0, [&](std::string_view key, VernaloJSONRegion::Span value) {
        seen.emplace_back(key, data.substr(value.lowerBound, value.size()));
        return true;
      });
  // The result is the index just past the object's closing brace; the bytes after it are not
  // looked at.
  EXPECT_EQ(end, data.find(" tail"));
  const std::vector<std::pair<std::string, std::string>> expected{
      {"a", "1"}, {"b", R"({"x":"}"})"}, {"a", "[2]"}};
  EXPECT_EQ(seen, expected);

  int visits = 0;
  // Returning false stops the walk after that member and gives nullopt, the same result as
  // malformed input. A caller that stops early has to remember by itself that it did.
  EXPECT_EQ(VernaloJSONRegion::forEachMember(data, 0,
                                             [&](std::string_view, VernaloJSONRegion::Span) {
                                               ++visits;
                                               return false;
                                             }),
            std::nullopt);
  EXPECT_EQ(visits, 1);
  const auto none = [](std::string_view, VernaloJSONRegion::Span) { return true; };
  // The brace at index 3 closes the object, so the end is 4; leading white space is skipped.
  EXPECT_EQ(VernaloJSONRegion::forEachMember(" { } ", 0, none), 4u);
  // A full walk needs the closing brace, while a lookup by path can succeed without it. A missing
  // comma and a top-level array are refused too.
  EXPECT_EQ(VernaloJSONRegion::forEachMember(R"({"a":1)", 0, none), std::nullopt);
  EXPECT_EQ(VernaloJSONRegion::forEachMember(R"({"a":1 "b":2})", 0, none), std::nullopt);
  EXPECT_EQ(VernaloJSONRegion::forEachMember("[]", 0, none), std::nullopt);
}

// The end is the index of the terminator, or the buffer's size when the scalar runs to the end, as
// with "7". An empty scalar is refused, so a terminator or white space at the start gives nullopt.
TEST(JSONRegion, ScalarsEndAtTheirTerminators) {
  struct Case {
    std::string bytes;
    // May be at or past the end of the bytes; both give nullopt.
    std::size_t from;
    std::optional<std::size_t> end;
  };
  const std::vector<Case> cases{
      {"123,", 0, 3},
      {"true}", 0, 4},
      {"null]", 0, 4},
      {"-1.5e3 ", 0, 6},
      {"7", 0, 1},
      {",", 0, std::nullopt},
      {"}", 0, std::nullopt},
      {" 1", 0, std::nullopt},
      {"1", 1, std::nullopt},
      {"1", 5, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VernaloJSONRegion::endOfScalar(c.bytes, c.from), c.end) << c.bytes;
  }
  // The escaped quote at index 3 does not close the string; the one at 5 does, so the end is 6.
  EXPECT_EQ(VernaloJSONRegion::endOfValue(R"("a\"b" )", 0), 6u);
  EXPECT_EQ(VernaloJSONRegion::endOfValue(R"("a\)", 0), std::nullopt);
  // The bracket inside the key is not counted as nesting. The outer array closes at index 9, so
  // the end is 10.
  EXPECT_EQ(VernaloJSONRegion::endOfValue(R"([{"]":[]}] x)", 0), 10u);
}

TEST(JSONRegion, DecodesStringsWithEveryEscape) {
  struct Case {
    // Includes both quotes, as decodeString expects its range to cover them.
    std::string quoted;
    std::optional<std::string> text;
  };
  // Lone surrogates do not fail: each becomes U+FFFD, bytes EF BF BD. A malformed escape or
  // invalid UTF-8 fails the whole string. The pair d83d and de42 joins into U+1F642, four bytes in
  // UTF-8.
  const std::vector<Case> cases{
      {R"("")", ""},
      {R"("plain")", "plain"},
      {R"("\"\/\\\b\f\n\r\t")", "\"/\\\b\f\n\r\t"},
      {R"("\u00e9\u00E9")", "\xC3\xA9\xC3\xA9"},
      {"\"caf\xC3\xA9\"", "caf\xC3\xA9"},
      {R"("\ud83d\ude42")", "\xF0\x9F\x99\x82"},  // a pair, joined
      {R"("\ud83dx")", "\xEF\xBF\xBDx"},          // a lone high surrogate
      {R"("\ude42")", "\xEF\xBF\xBD"},            // a lone low surrogate
      {R"("\u007")", std::nullopt},               // three digits before the quote
      {R"("\u00g1")", std::nullopt},              // not hexadecimal
      {R"("\x")", std::nullopt},                  // unknown escape
      {"\"bad\xFF\"", std::nullopt},              // invalid UTF-8
      {"\"\xC3\\n\"", std::nullopt},              // invalid UTF-8 cut by an escape
      {R"("a\")", std::nullopt},                  // backslash as the last content byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VernaloJSONRegion::decodeString(c.quoted, 0, c.quoted.size()), c.text) << c.quoted;
  }
  // A single quote cannot both open and close a string.
  EXPECT_EQ(VernaloJSONRegion::decodeString("\"", 0, 1), std::nullopt);
  // The range ends at 5 but the buffer holds 2 bytes, so it is refused.
  EXPECT_EQ(VernaloJSONRegion::decodeString("\"\"", 0, 5), std::nullopt);
}

TEST(JSONRegion, HostileBytesNeverReadOutsideTheBuffer) {
  // Every prefix of a record cut anywhere, and every byte flipped to a bracket or quote: the
  // sanitizers watch each call.
  const std::string record =
      R"({"properties":{"$snapshot_data":[{"type":2,"data":{"s":"a\"}]"},"timestamp":1}]},)"
      R"("state":{"sessionId":"s\u0041"},"sessionInherited":false})";
  const std::array<std::string_view, 2> path{"properties", "$snapshot_data"};
  const std::array<std::string_view, 1> state{"state"};
  // Runs from the empty prefix up to the whole record, both included. Results are dropped, since a
  // cut record may rightly give a value or nullopt.
  for (std::size_t cut = 0; cut <= record.size(); ++cut) {
    const std::string_view prefix(record.data(), cut);
    (void)VernaloJSONRegion::value(path, prefix);
    (void)VernaloJSONRegion::value(state, prefix);
  }
  for (std::size_t at = 0; at < record.size(); ++at) {
    for (char byte : {'"', '\\', '{', '}', '[', ']', ',', ':', ' '}) {
      // A fresh copy for each change, so exactly one position differs from the record at a time.
      std::string changed = record;
      changed[at] = byte;
      (void)VernaloJSONRegion::value(path, changed);
      (void)VernaloJSONRegion::value(state, changed);
    }
  }
  EXPECT_EQ(VernaloJSONRegion::value(state, record), R"({"sessionId":"s\u0041"})");
}

}  // namespace
}  // namespace vernalo
