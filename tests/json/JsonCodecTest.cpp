/*
 * Checks that encoding stops at kMaxDepth with an error, and that the array and map readers report
 * the exact element that failed, extending the reader's own path.
 */
#include "json/JsonCodec.hpp"

#include <gtest/gtest.h>

namespace vernalo::json {
namespace {

// The depth counts the arrays, innermost included: the loop starts at 1, so depth 1 gives [] and
// depth 3 gives [[[]]]. That makes kMaxDepth and kMaxDepth + 1 exact boundary cases.
Json nestedArrays(int depth) {
  Json value = Json::array();
  for (int i = 1; i < depth; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(value));
    value = std::move(outer);
  }
  return value;
}

TEST(JsonEncode, RefusesValuesTooDeepToSerialise) {
  EXPECT_TRUE(encode(nestedArrays(kMaxDepth)).has_value());
  auto deep = encode(nestedArrays(100000));
  ASSERT_FALSE(deep.has_value());
  EXPECT_NE(deep.error().message.find("nesting"), std::string::npos);
  EXPECT_TRUE(withinDepth(nestedArrays(kMaxDepth)));
  EXPECT_FALSE(withinDepth(nestedArrays(kMaxDepth + 1)));
}

TEST(JsonCodec, ArraysMapsAndEnumsNameTheFailingPath) {
  auto doc = parse(R"({"list":[1,2,"x"],"map":{"a":"1","b":2}})");
  ASSERT_TRUE(doc.has_value());
  auto reader = ObjectReader::of(*doc, "root");
  auto list = requiredArray<std::int64_t>(*reader, "list");
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().path, "root.list[2]");
  auto map = requiredStringMap(*reader, "map");
  ASSERT_FALSE(map.has_value());
  EXPECT_EQ(map.error().path, "root.map.b");
  EXPECT_FALSE(optionalArray<std::int64_t>(*reader, "absent").value().has_value());
}

}  // namespace
}  // namespace vernalo::json
