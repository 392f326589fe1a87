/*
 * Checks that JSON survives the trip from text through a parsed tree into AnyCodable and back to
 * text. Tests that start from text use read() for the first half, while the others build a value
 * or a tree directly. Encoded results are compared as strings, so key order and number spelling
 * count as much as content.
 */
#include "api/AnyCodable.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vernalo {
namespace {

AnyCodable read(const char* text) {
  auto doc = json::parse(text);
  EXPECT_TRUE(doc.has_value()) << text;
  auto v = AnyCodable::fromJson(*doc);
  EXPECT_TRUE(v.has_value()) << text;
  // A tree that fromJson refuses has already failed the test above, and the default value, which
  // encodes as null, lets the remaining checks run.
  return v.value_or(AnyCodable());
}

TEST(AnyCodable, ReadsEachKind) {
  using Kind = AnyCodable::Kind;
  struct Case {
    const char* json;
    Kind kind;
  };
  // The kind follows the number's form and range: 18446744073709551615 is 2^64-1, too large for a
  // signed 64-bit integer, so it is held as floating.
  const Case cases[] = {
      {"42", Kind::integer},    {"-7", Kind::integer},
      {"42.5", Kind::floating}, {"18446744073709551615", Kind::floating},
      {"\"42\"", Kind::string}, {"true", Kind::boolean},
      {"[]", Kind::list},       {"{}", Kind::map},
      {"null", Kind::null},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.json).kind(), c.kind) << c.json;
  EXPECT_EQ(read("9223372036854775807").value().get<std::int64_t>(), INT64_MAX);
}

TEST(AnyCodable, WritesBackWhatItRead) {
  // The object with "b" before "a" must come back in that order, so reading may not sort keys.
  for (const char* text :
       {R"([1,"a",[true]])", "[]", "{}", R"({"b":2.5,"a":{"c":[false,0]}})", "true", "false"}) {
    auto encoded = json::encode(read(text).toJson());
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(*encoded, text);
  }
}

TEST(AnyCodable, CarriesNullThroughAtAnyDepth) {
  const char* text = R"({"state":{"sessionId":null},"list":[1,null,{"a":null}]})";
  auto encoded = json::encode(read(text).toJson());
  ASSERT_TRUE(encoded.has_value());
  EXPECT_EQ(*encoded, text);
  EXPECT_EQ(*json::encode(AnyCodable().toJson()), "null");
}

TEST(AnyCodable, WritesHeldValuesOfEachKind) {
  auto value = AnyCodable::map({{"f", AnyCodable(1.5f)},
                                {"i", AnyCodable(3)},
                                {"b", AnyCodable(true)},
                                {"s", AnyCodable("x")},
                                {"l", AnyCodable::list({AnyCodable(2.5), AnyCodable()})}});
  // A map built in code comes out sorted by key: f, i, b, s, l is written as b, f, i, l, s.
  EXPECT_EQ(*json::encode(value.toJson()), R"({"b":true,"f":1.5,"i":3,"l":[2.5,null],"s":"x"})");
  // JSON has no spelling for NaN, so encoding must report an error.
  EXPECT_FALSE(json::encode(AnyCodable(std::nan("")).toJson()).has_value());
}

TEST(AnyCodable, RefusesHostileDepthWithAnError) {
  json::Json deep = json::Json::array();
  for (int i = 0; i < 100000; ++i) {
    json::Json outer = json::Json::array();
    // Wrapping from the inside outwards by move needs neither recursion nor a copy of the levels
    // already built.
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  auto r = AnyCodable::fromJson(deep);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, AnyCodable::kInvalidValueMessage);
}

}  // namespace
}  // namespace vernalo
