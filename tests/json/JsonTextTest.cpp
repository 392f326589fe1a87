// Text written directly is byte for byte what encode() writes for the same tree, and the writer
// gives up exactly where encode() refuses.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "json/Json.hpp"

namespace vernalo::json {
namespace {

// What encode() makes of `value`, or nothing when it refuses it.
std::optional<std::string> treeText(const Json& value) {
  auto text = encode(value);
  if (!text) return std::nullopt;
  return *text;
}

// What the writer makes of one value written by `write`, or nothing when it gives up.
template <class Write>
std::optional<std::string> directText(Write write) {
  TextWriter out;
  write(out);
  if (out.failed()) return std::nullopt;
  return out.take();
}

TEST(JsonText, NumbersAreTheSerialisersDigits) {
  std::vector<double> doubles = {0.0,
                                 -0.0,
                                 1.0,
                                 -1.0,
                                 0.1,
                                 59.97,
                                 1e16,
                                 1e21,
                                 1e-7,
                                 123456789012345678.0,
                                 5e-324,
                                 -4.9e-324,
                                 2.2250738585072014e-308,
                                 std::numeric_limits<double>::max(),
                                 std::numeric_limits<double>::lowest(),
                                 std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::quiet_NaN()};
  std::mt19937_64 random(41);
  for (int i = 0; i < 3000; ++i) {
    const std::uint64_t bits = random();
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    doubles.push_back(value);
    doubles.push_back(static_cast<double>(static_cast<std::int64_t>(bits) >> (bits % 60)) / 1000.0);
  }
  for (const double value : doubles) {
    SCOPED_TRACE(value);
    EXPECT_EQ(directText([&](TextWriter& out) { out.number(value); }), treeText(Json(value)));
  }
  for (const std::int64_t value :
       {std::int64_t{0}, std::int64_t{-1}, std::int64_t{42},
        std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    EXPECT_EQ(directText([&](TextWriter& out) { out.integer(value); }), treeText(Json(value)));
  }
  for (const std::uint64_t value : {std::uint64_t{0}, std::uint64_t{1765700000123ULL},
                                    std::numeric_limits<std::uint64_t>::max()}) {
    EXPECT_EQ(directText([&](TextWriter& out) { out.unsignedInteger(value); }),
              treeText(Json(value)));
  }
  EXPECT_EQ(directText([](TextWriter& out) { out.boolean(true); }), "true");
  EXPECT_EQ(directText([](TextWriter& out) { out.boolean(false); }), "false");
}

TEST(JsonText, StringsAndKeysAreEscapedAsTheSerialiserEscapesThem) {
  std::vector<std::string> texts = {
      "",
      "plain",
      "quote \" and backslash \\ and slash /",
      "\b\f\n\r\t",
      std::string("\0\x01\x1f\x7f", 4),
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
      "\xef\xbb\xbf",
      "\xff",
      "\xc3",
      "\xc0\xaf",
      "\xed\xa0\x80",
      "\xf4\x90\x80\x80",
      "\xe2\x82",
      "ok\xe2\x82",
      "\x80 lone continuation",
  };
  // Random texts over the bytes that matter: plain, escaped, control, the lead and continuation
  // bytes of every length, and bytes never valid.
  const std::string alphabet =
      std::string("aZ0 \"\\/\x01\x1f\x7f\b\n", 12) +
      "\xc2\xc3\xdf\xe0\xe2\xed\xef\xf0\xf4\xf5\x80\x8f\x90\x9f\xa0\xbf\xff";
  std::mt19937 random(41);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    const std::size_t length = random() % 9;
    for (std::size_t k = 0; k < length; ++k) text.push_back(alphabet[random() % alphabet.size()]);
    texts.push_back(std::move(text));
  }
  // Longer plain runs (the writer passes them over a word at a time) with a byte that matters
  // anywhere in them, the ends of a word included.
  for (int i = 0; i < 5000; ++i) {
    std::string text;
    const std::size_t length = random() % 41;
    for (std::size_t k = 0; k < length; ++k) text.push_back(static_cast<char>('a' + random() % 26));
    for (std::size_t k = random() % 3; k > 0; --k) {
      text.insert(text.begin() + static_cast<std::ptrdiff_t>(random() % (text.size() + 1)),
                  alphabet[random() % alphabet.size()]);
    }
    texts.push_back(std::move(text));
  }
  int refused = 0;
  for (const std::string& text : texts) {
    SCOPED_TRACE(::testing::PrintToString(text));
    const auto tree = treeText(Json(text));
    refused += tree ? 0 : 1;
    EXPECT_EQ(directText([&](TextWriter& out) { out.string(text); }), tree);
    Json object = Json::object();
    object[text] = 1;
    EXPECT_EQ(directText([&](TextWriter& out) {
                out.beginObject();
                out.key(text);
                out.integer(1);
                out.endObject();
              }),
              treeText(object));
  }
  // Both answers occur in numbers.
  EXPECT_GT(refused, 2000);
  EXPECT_GT(static_cast<int>(texts.size()) - refused, 2000);
}

TEST(JsonText, ContainersCommasAndNestingAreTheTrees) {
  Json tree = Json::object();
  tree["a"] = Json::array();
  tree["b"] = Json::object();
  tree["c"] = Json::array({1, Json::array(), Json::object(), "x"});
  tree["d"] = Json::parse(R"({"k":[null,true,{"n":1.5}]})");
  EXPECT_EQ(directText([&](TextWriter& out) {
              out.beginObject();
              out.key("a");
              out.beginArray();
              out.endArray();
              out.key("b");
              out.beginObject();
              out.endObject();
              out.key("c");
              out.beginArray();
              out.integer(1);
              out.beginArray();
              out.endArray();
              out.beginObject();
              out.endObject();
              out.string("x");
              out.endArray();
              out.key("d");
              out.value(tree["d"]);
              out.endObject();
            }),
            treeText(tree));

  // Nesting: as deep as encode() writes, and no deeper, whether opened here or placed whole.
  for (const int levels : {kMaxDepth - 1, kMaxDepth, kMaxDepth + 1}) {
    SCOPED_TRACE(levels);
    Json deep = Json::array();
    for (int i = 1; i < levels; ++i) deep = Json::array({std::move(deep)});
    const auto expected = treeText(deep);
    EXPECT_EQ(expected.has_value(), levels <= kMaxDepth);
    EXPECT_EQ(directText([&](TextWriter& out) {
                for (int i = 0; i < levels; ++i) out.beginArray();
                for (int i = 0; i < levels; ++i) out.endArray();
              }),
              expected);
    Json inner = Json::array();
    for (int i = 1; i < levels - 3; ++i) inner = Json::array({std::move(inner)});
    EXPECT_EQ(directText([&](TextWriter& out) {
                for (int i = 0; i < 3; ++i) out.beginArray();
                out.value(inner);
                for (int i = 0; i < 3; ++i) out.endArray();
              }),
              expected);
  }

  // A value encode() refuses, placed whole, fails the writer; so does giving up by hand.
  EXPECT_EQ(directText([](TextWriter& out) { out.value(Json(std::nan(""))); }), std::nullopt);
  EXPECT_EQ(directText([](TextWriter& out) {
              out.beginArray();
              out.fail();
              out.integer(1);
              out.endArray();
            }),
            std::nullopt);
}

}  // namespace
}  // namespace vernalo::json
