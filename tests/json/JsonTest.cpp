/*
 * Runs small texts and trees through parsing, typed member reads and encoding. A text becomes a
 * tree or an error, ObjectReader takes typed members out of the tree, and encode turns a tree back
 * into text or refuses it. Failures come back in the result, so the tests look at has_value before
 * they use an error's message or path. Messages are matched by fragments such as "nesting" and
 * "limit", so rewording them breaks tests.
 */
#include "json/Json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace vernalo::json {
namespace {

TEST(JsonParse, RefusesDeepNestingWithoutOverflow) {
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  auto r = parse(deep);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message.find("nesting"), std::string::npos);
  EXPECT_TRUE(parse("[[[1]]]").has_value());
}

TEST(JsonParse, MalformedAndInvalidUtf8AreErrors) {
  for (const char* text : {"{", "", "{\"a\":}", "\"\xff\""}) {
    EXPECT_FALSE(parse(text).has_value()) << text;
  }
}

// An integer is judged by its value, not its spelling: 50.0 reads as 50, while 50.5, a boolean and
// a quoted "5" are refused. 9223372036854775807 is INT64_MAX and fits; one more is still valid
// JSON, so parse succeeds and only the read fails.
TEST(JsonRead, StrictIntegerRules) {
  struct Case {
    const char* json;
    bool ok;
    std::int64_t value;
  };
  const Case cases[] = {
      {R"({"n":50})", true, 50},
      {R"({"n":50.0})", true, 50},
      {R"({"n":50.5})", false, 0},
      {R"({"n":true})", false, 0},
      {R"({"n":"5"})", false, 0},
      {R"({"n":9223372036854775807})", true, INT64_MAX},
      {R"({"n":9223372036854775808})", false, 0},
      {R"({"n":1e30})", false, 0},
      {R"({"n":null})", false, 0},
      {R"({})", false, 0},
  };
  for (const auto& c : cases) {
    auto doc = parse(c.json);
    ASSERT_TRUE(doc.has_value()) << c.json;
    auto reader = ObjectReader::of(*doc, "root");
    ASSERT_TRUE(reader.has_value());
    auto n = reader->required<std::int64_t>("n");
    EXPECT_EQ(n.has_value(), c.ok) << c.json;
    if (c.ok && n) {
      EXPECT_EQ(*n, c.value);
    }
    // A missing member is reported under the path it would have had, the same as a mistyped one.
    if (!n) {
      EXPECT_EQ(n.error().path, "root.n");
    }
  }
  // 2147483648 is one past the largest 32-bit int, so the read must check the range of the
  // requested type and not only that of int64.
  auto doc = parse(R"({"n":2147483648})");
  EXPECT_FALSE(ObjectReader::of(*doc)->required<int>("n").has_value());
}

// An optional read has two layers: the outer result says whether the read succeeded, the inner one
// whether there was a value. Null and absent both succeed with an empty inner value, while the
// number in "c" fails the outer layer when a string is asked for.
TEST(JsonRead, OptionalAndLenient) {
  auto doc = parse(R"({"a":null,"b":"x","c":1})");
  auto r = *ObjectReader::of(*doc);
  EXPECT_FALSE(r.optional<std::string>("a")->has_value());
  EXPECT_FALSE(r.optional<std::string>("zz")->has_value());
  EXPECT_EQ(**r.optional<std::string>("b"), "x");
  EXPECT_FALSE(r.optional<std::string>("c").has_value());
  EXPECT_FALSE(r.lenient<std::string>("c").has_value());
  EXPECT_FALSE(r.required<bool>("c").has_value());
}

TEST(JsonEncode, RefusesNonFiniteAndInvalidUtf8) {
  Json ok = {{"a", 1.5}, {"b", "text"}};
  EXPECT_EQ(*encode(ok), R"({"a":1.5,"b":"text"})");
  Json nan = {{"x", {{"amount", std::nan("")}}}};
  auto r = encode(nan);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().path, "x.amount");
  // 0xC3 opens a two-byte sequence, but 0x28 is a plain "(" and no continuation byte.
  Json bad = {{"s", std::string("\xc3\x28")}};
  EXPECT_FALSE(encode(bad).has_value());
  Json inf = Json::array({HUGE_VAL});
  EXPECT_FALSE(encode(inf).has_value());
}

TEST(JsonParse, KeepsMemberOrderAndTheLastValueOfARepeatedKey) {
  EXPECT_EQ(parse(R"({"b":1,"a":2,"b":3})")->dump(), R"({"b":3,"a":2})");
  // Past the size where repeated keys are found through an index.
  std::string text = "{";
  std::string expected = "{";
  // 37 and 100 share no factor, so (i * 37) % 100 gives 100 different keys in scrambled order: k0,
  // k37, k74, k11. At i = 40 the key is k80, which is repeated at the end of the text; the
  // expected output keeps its first position but takes the last value, [true].
  for (int i = 0; i < 100; ++i) {
    const std::string key = "\"k" + std::to_string((i * 37) % 100) + "\":";
    text += key + std::to_string(i) + ",";
    expected += key + (i == 40 ? std::string("[true]") : std::to_string(i)) + ",";
  }
  text += "\"k" + std::to_string((40 * 37) % 100) + "\":[true]}";
  expected.back() = '}';
  EXPECT_EQ(parse(text)->dump(), expected);
}

TEST(JsonParse, RefusesATextOverTheSizeBoundBeforeReadingIt) {
  const std::string text = R"({"a":[1,2]})";
  // The bound is inclusive: the text is 11 bytes long, so a limit of 11 passes and 10 is refused.
  EXPECT_TRUE(parse(text, ParseLimits{.maxBytes = text.size()}).has_value());
  auto refused = parse(text, ParseLimits{.maxBytes = text.size() - 1});
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message.find("limit"), std::string::npos);
  // Not even the syntax is looked at.
  EXPECT_NE(parse(std::string(kMaxParseBytes + 1, '[')).error().message.find("limit"),
            std::string::npos);
}

// Damaged texts and mistyped values carrying a marker: no error text may repeat what was read.
TEST(JsonErrors, NameThePlaceAndTheKindNeverTheTextRead) {
  const std::string canary = "Zq7canary";
  const std::string texts[] = {
      R"({"a":")" + canary,
      R"({"a":)" + canary + "}",
      R"({")" + canary + R"(":tru)",
      R"(["x)" + canary + "\x01\"]",
      "\"" + canary + "\xff\"",
      "1e99999" + canary,
      R"({"a":1} )" + canary,
      R"({"a":"\u)" + canary + R"("})",
      R"([1,2,)" + canary + "]",
      R"({"k":"v",)" + canary + ":1}",
      "n" + canary,
      "-" + canary,
      R"({"a":1.)" + canary + "}",
  };
  for (const auto& text : texts) {
    auto r = parse(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().describe().find(canary), std::string::npos) << r.error().describe();
    EXPECT_NE(r.error().message.find("at byte "), std::string::npos) << r.error().describe();
  }
  auto doc = parse(R"({"n":")" + canary + R"(","b":")" + canary + R"("})");
  auto reader = ObjectReader::of(*doc);
  for (const auto& error :
       {reader->required<std::int64_t>("n").error(), reader->required<bool>("b").error(),
        reader->required<std::vector<int>>("n").error(),
        ObjectReader::of((*doc)["n"], "n").error()}) {
    EXPECT_EQ(error.describe().find(canary), std::string::npos) << error.describe();
  }
}

TEST(JsonEncode, OnePassGivesTheBytesOfDumpAndTheErrorsOfTheNamingCheck) {
  const Json good = Json::parse(R"({"z":[1,2.5,-3,{"é":"\u00e9"}],"a":null,"b":true,"s":"\n"})");
  EXPECT_EQ(*encode(good), good.dump());
  Json deep = Json::array();
  // The starting array plus kMaxDepth + 3 wrappers makes kMaxDepth + 4 levels.
  for (int i = 0; i < kMaxDepth + 3; ++i) deep = Json::array({1, std::move(deep)});
  // The first entry holds two faults, a NaN at a[1] and bad bytes in b, so encode and
  // checkEncodable must also agree on which one they report.
  Json faults[] = {
      Json{{"a", {1, std::nan("")}}, {"b", "\xc3\x28"}},
      Json{{"a", {1, 2}}, {"b", {{"c", std::string("x\xff")}}}},
      Json{{"ok", 1}, {std::string("k\xfe"), 1}},
      Json::array({HUGE_VAL, -HUGE_VAL}),
      deep,
  };
  for (const Json& fault : faults) {
    auto encoded = encode(fault);
    auto named = checkEncodable(fault);
    ASSERT_FALSE(encoded.has_value());
    ASSERT_TRUE(named.has_value());
    EXPECT_EQ(encoded.error().path, named->path);
    EXPECT_EQ(encoded.error().message, named->message);
  }
}

}  // namespace
}  // namespace vernalo::json
