/*
 * Pins down which byte sequences count as well-formed UTF-8 and holds the validator, the decoder,
 * the repair function and the JSON encoder to the same answer. One table of cases drives the
 * validator, repair and encoder tests, so a row added there is checked in all three.
 */
#include "json/Utf8.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/Json.hpp"

namespace vernalo::json {
namespace {

struct Case {
  const char* name;
  std::string text;
  bool valid;
};

// The rows sit on the edges of the valid ranges: F4 8F BF BF is U+10FFFF and ED 9F BF is U+D7FF,
// just below the surrogates. C0 AF is overlong because its payload bits give 0x2F, a plain "/"
// that fits in one byte.
const Case kCases[] = {
    {"empty", "", true},
    {"ascii", "plain text", true},
    {"two bytes", "\xC3\xA9", true},
    {"three bytes", "\xE2\x82\xAC", true},
    {"four bytes", "\xF0\x9F\x98\x80", true},
    {"largest point", "\xF4\x8F\xBF\xBF", true},
    {"last before surrogates", "\xED\x9F\xBF", true},
    {"bare continuation", "\x80", false},
    {"truncated at the end", "ok\xE2\x82", false},
    {"broken continuation", "\xE2\x28\xA1", false},
    {"overlong two bytes", "\xC0\xAF", false},
    {"overlong three bytes", "\xE0\x80\xAF", false},
    {"overlong four bytes", "\xF0\x80\x80\xAF", false},
    {"surrogate", "\xED\xA0\x80", false},
    {"past U+10FFFF", "\xF4\x90\x80\x80", false},
    {"five-byte lead", "\xF8\x88\x80\x80\x80", false},
};

TEST(Utf8, WellFormedSequencesOnly) {
  for (const Case& c : kCases) {
    EXPECT_EQ(isValidUtf8(c.text), c.valid) << c.name;
  }
}

TEST(Utf8, DecodesOnePointAndItsLength) {
  // Decoding starts at the given byte offset, here just past the "a". E2 82 AC gives 0x2000 + 0x80
  // + 0x2C = 0x20AC. An offset at the end of the text, or a sequence cut short, gives no point.
  auto euro = decodeUtf8("a\xE2\x82\xAC", 1);
  ASSERT_TRUE(euro);
  EXPECT_EQ(euro->value, U'\u20AC');
  EXPECT_EQ(euro->length, 3u);
  EXPECT_FALSE(decodeUtf8("a", 1));
  EXPECT_FALSE(decodeUtf8("\xE2\x82", 0));
}

// A repaired text is valid, keeps every well-formed sequence and puts one U+FFFD per byte that
// starts none.
TEST(Utf8, RepairReplacesEachBadByteAndKeepsTheRest) {
  struct Repair {
    const char* name;
    std::string text;
    std::string repaired;
  };
  // In the surrogate row the "a" is a separate literal because a hex escape takes every hex digit
  // that follows, so "\x80a" would be read as one escape.
  const Repair repairs[] = {
      {"valid stays", "de_DE \xC3\xA9\xE2\x82\xAC", "de_DE \xC3\xA9\xE2\x82\xAC"},
      {"latin-1 bytes", "de_DE\xFF\xFE.UTF-8", "de_DE\xEF\xBF\xBD\xEF\xBF\xBD.UTF-8"},
      {"truncated at the end", "ok\xE2\x82", "ok\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate",
       "\xED\xA0\x80"
       "a",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
       "a"},
      {"good after bad", "\x80\xC3\xA9", "\xEF\xBF\xBD\xC3\xA9"},
  };
  for (const Repair& r : repairs) {
    EXPECT_EQ(repairedUtf8(r.text), r.repaired) << r.name;
  }
  for (const Case& c : kCases) {
    EXPECT_TRUE(isValidUtf8(repairedUtf8(c.text))) << c.name;
    if (c.valid) {
      EXPECT_EQ(repairedUtf8(c.text), c.text) << c.name;
    }
  }
}

// The encoder refuses exactly what the validator refuses, naming the path.
TEST(Utf8, TheEncoderAgreesWithTheValidator) {
  for (const Case& c : kCases) {
    Json value = Json::object();
    value["text"] = c.text;
    auto encoded = encode(value);
    EXPECT_EQ(encoded.has_value(), c.valid) << c.name;
    if (!c.valid && !encoded) {
      EXPECT_EQ(encoded.error().path, "text") << c.name;
    }
  }
}

}  // namespace
}  // namespace vernalo::json
