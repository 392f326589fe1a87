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
    if (!n) {
      EXPECT_EQ(n.error().path, "root.n");
    }
  }
  auto doc = parse(R"({"n":2147483648})");
  EXPECT_FALSE(ObjectReader::of(*doc)->required<int>("n").has_value());
}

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
  Json bad = {{"s", std::string("\xc3\x28")}};
  EXPECT_FALSE(encode(bad).has_value());
  Json inf = Json::array({HUGE_VAL});
  EXPECT_FALSE(encode(inf).has_value());
}

}  // namespace
}  // namespace vernalo::json
