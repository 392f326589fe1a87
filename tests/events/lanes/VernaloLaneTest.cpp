/*
 * Pins down two things about a lane: how its id depends on the endpoint and key, and how its
 * stored record is written to JSON and read back. The first test compares ids of lanes that differ
 * in one detail, the second sends records through the encoder and back, and the third feeds the
 * reader faulty text and checks the error it returns. The tests share no state.
 */
#include "events/lanes/VernaloLane.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace vernalo {
namespace {

TEST(VernaloLaneTest, IdIsSixteenHexCharactersOfTheUnnormalisedLane) {
  const VernaloLane plain{"https://api.example.com", "KEY"};
  const VernaloLane slash{"https://api.example.com/", "KEY"};
  const VernaloLane upper{"https://API.example.com", "KEY"};
  const VernaloLane otherKey{"https://api.example.com", "KEY2"};
  for (const auto& lane : {plain, slash, upper, otherKey}) {
    EXPECT_TRUE(std::regex_match(lane.id(), std::regex("[0-9a-f]{16}"))) << lane.id();
  }
  EXPECT_EQ(plain.id(), "b8942bc52f6e0c51");  // sha256 of "https://api.example.com\nKEY"
  EXPECT_NE(plain.id(), slash.id());
  EXPECT_NE(plain.id(), upper.id());
  EXPECT_NE(plain.id(), otherKey.id());
  // The separator is one line feed: moving text across it makes another lane.
  EXPECT_NE((VernaloLane{"ab", "c"}).id(), (VernaloLane{"a", "bc"}).id());
}

TEST(VernaloLaneTest, RecordJsonRoundTripsAndLeavesOutAbsentFields) {
  // The certificate is given an explicit length of 4 because it contains a zero byte, which would
  // otherwise cut it to two bytes. In the JSON it is Base64: 30 82 00 gives "MIIA" and the lone ff
  // gives "/w==".
  VernaloLaneRecord full{
      {"https://a", "K"}, "TOKEN", "SESSION", 7, std::string("\x30\x82\x00\xff", 4)};
  auto text = json::encodeText(full);
  ASSERT_TRUE(text);
  auto parsed = json::parse(*text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["pinnedCertificate"], "MIIA/w==");
  EXPECT_EQ(json::decodeText<VernaloLaneRecord>(*text), full);

  VernaloLaneRecord bare{{"https://a", "K"}, std::nullopt, std::nullopt, 1, std::nullopt};
  EXPECT_EQ(*json::encodeText(bare),
            R"({"lane":{"endpoint":"https://a","appKey":"K"},"opened":1})");
  EXPECT_EQ(json::decodeText<VernaloLaneRecord>(*json::encodeText(bare)), bare);
}

TEST(VernaloLaneTest, RecordReaderIsStrictAndNamesThePathNotTheValue) {
  struct Case {
    const char* text;
    const char* path;  // "" = readable
  };
  const Case cases[] = {
      {R"({"lane":{"endpoint":"e","appKey":"k"},"opened":2})", ""},
      {R"({"lane":{"endpoint":"e","appKey":"k"},"opened":2,"token":null})", ""},
      {R"({"lane":{"endpoint":"e","appKey":"k"},"opened":2.0,"extra":1})", ""},
      {R"({"opened":2})", "lane"},
      {R"({"lane":{"endpoint":"e"},"opened":2})", "lane.appKey"},
      {R"({"lane":{"endpoint":"e","appKey":"k"}})", "opened"},
      {R"({"lane":{"endpoint":"e","appKey":"k"},"opened":"2"})", "opened"},
      {R"({"lane":{"endpoint":"e","appKey":"k"},"opened":1.5})", "opened"},
      {R"({"lane":{"endpoint":"e","appKey":"k"},"opened":1,"token":5})", "token"},
      {R"({"lane":{"endpoint":"e","appKey":"k"},"opened":1,"pinnedCertificate":"SECRET!"})",
       "pinnedCertificate"},
      {R"(["lane"])", ""},
  };
  for (const auto& c : cases) {
    auto record = json::decodeText<VernaloLaneRecord>(c.text);
    // The last case also has an empty path yet must fail: its text is an array, so the error lies
    // at the root and there is no path to name. An opening brace tells the readable cases from
    // that one.
    if (std::string(c.path).empty() && std::string(c.text).front() == '{') {
      EXPECT_TRUE(record) << c.text;
      continue;
    }
    ASSERT_FALSE(record) << c.text;
    EXPECT_EQ(record.error().path, c.path) << c.text;
    EXPECT_EQ(record.error().describe().find("SECRET"), std::string::npos);
  }
}

}  // namespace
}  // namespace vernalo
