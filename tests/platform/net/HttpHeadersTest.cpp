#include "platform/net/HttpHeaders.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vernalo::platform {
namespace {

using Fields = std::vector<HttpHeaders::Field>;

// `count` fields over `names` distinct names, each name spelt in a letter case of its own turn.
Fields cyclingFields(int count, int names) {
  Fields fields;
  for (int i = 0; i < count; ++i) {
    std::string name = "X-Field-" + std::to_string(i % names);
    if ((i / names) % 2 == 1) name = toLowerAscii(name);
    fields.emplace_back(std::move(name), "v" + std::to_string(i));
  }
  return fields;
}

// Made at once, fields come out as set() one after another leaves them: a repeated name keeps the
// first one's place and spelling and takes the last value, in any letter case, below and above
// the count where names are looked up through an index.
TEST(HttpHeadersTest, FieldsGivenAtOnceEndAsSetOneAfterAnother) {
  const struct {
    const char* name;
    Fields fields;
  } cases[] = {
      {"none", {}},
      {"distinct", {{"A", "1"}, {"B", "2"}, {"C", "3"}}},
      {"a repeat", {{"A", "1"}, {"B", "2"}, {"A", "3"}}},
      {"a repeat in another case", {{"Content-Type", "a"}, {"X", "x"}, {"content-TYPE", "b"}}},
      {"three of a name between others",
       {{"A", "1"}, {"b", "2"}, {"a", "3"}, {"C", "4"}, {"A", "5"}}},
      {"empty values", {{"A", ""}, {"a", "1"}, {"B", ""}}},
      {"many distinct", cyclingFields(40, 40)},
      {"many with repeats across the index", cyclingFields(60, 25)},
      {"repeats only past the index", cyclingFields(34, 17)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpHeaders expected;
    for (const auto& [name, value] : c.fields) expected.set(name, value);
    const HttpHeaders made(c.fields);
    EXPECT_EQ(made.fields(), expected.fields());
    for (const auto& [name, value] : c.fields) {
      EXPECT_EQ(made.value(name), expected.value(name));
      EXPECT_TRUE(made.contains(toLowerAscii(name)));
    }
    EXPECT_FALSE(made.contains("Absent"));
  }
}

}  // namespace
}  // namespace vernalo::platform
