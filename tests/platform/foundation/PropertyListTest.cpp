/*
 * Tests property values on their way through XML and binary bytes and back, and the two readers
 * built on them: bundles, which read Info.plist from a folder, and user defaults, which keep a
 * plist file of their own. Values are serialized and parsed again, or files are written into a
 * temporary sandbox and opened, and the typed reads are then compared. Damaged input is also built
 * by hand, since the serializer is not a source of it. A bundle read of the wrong kind gives
 * nothing, while a numeric read of defaults falls back to zero or converts.
 */
#include "platform/foundation/PropertyList.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "support/common/TestSandbox.hpp"

namespace vernalo::platform {
namespace {

// One value of each kind the round trip must keep apart, such as integer and real, or an empty
// dictionary. "big" is 9007199254740992, too large for 32 bits, and the accented strings cannot be
// stored as ASCII in the binary format.
PropertyValue sample() {
  return PropertyDictionary{
      {"string", "héllo"},
      {"int", std::int64_t{42}},
      {"negative", std::int64_t{-7}},
      {"big", std::int64_t{1} << 53},
      {"real", 2.5},
      {"yes", true},
      {"no", false},
      {"data", PropertyData{0, 1, 2, 255}},
      {"date", PropertyDate{1700000000}},
      {"array", PropertyArray{"a", std::int64_t{1}, PropertyDictionary{{"k", "v"}}}},
      {"empty", PropertyDictionary{}},
      {"long", "ünïcödé, longer than fifteen UTF-16 units"},
  };
}

// A binary property list of one dictionary entry whose key and value are the given encoded objects.
std::string binaryEntry(std::string_view key, std::string_view value) {
  // Objects are laid out one after another and their positions noted on the way, since the offset
  // table needs them. With a two-byte key and a two-byte value the dictionary is at 8, the key at
  // 11, the value at 13 and the table at 15. Positions are stored in one byte each, so the entry
  // has to stay small.
  std::string out = "bplist00";
  const auto dict = static_cast<char>(out.size());
  out += "\xD1\x01\x02";
  const auto keyAt = static_cast<char>(out.size());
  out += key;
  const auto valueAt = static_cast<char>(out.size());
  out += value;
  const auto table = static_cast<char>(out.size());
  out += {dict, keyAt, valueAt};
  out += std::string(6, '\0') + "\x01\x01";             // offset and reference sizes
  out += std::string(7, '\0') + "\x03";                 // three objects
  out += std::string(8, '\0');                          // the dictionary is the root
  out += std::string(7, '\0') + std::string(1, table);  // where the offset table starts
  return out;
}

TEST(PropertyListTest, RoundTripsEveryKindInBothFormats) {
  // Past one-byte object references and offsets, and lengths of several bytes.
  PropertyArray many;
  // 300 distinct strings are more objects than a one-byte reference can number (256).
  for (int i = 0; i < 300; ++i) many.emplace_back("item " + std::to_string(i));
  std::string longText;
  // Each "é" is two bytes in UTF-8 but one unit in UTF-16, so the text is 140000 bytes or 70000
  // units; both lengths are beyond 16 bits.
  for (int i = 0; i < 70000; ++i) longText += "é";
  const PropertyValue large = PropertyDictionary{{"many", many}, {"long", longText}};
  for (auto format : {PropertyListFormat::xml, PropertyListFormat::binary}) {
    for (const auto& value : {sample(), large}) {
      auto bytes = PropertyList::serialize(value, format);
      ASSERT_TRUE(bytes.has_value());
      // The format is not passed on: parse has to recognise it from the bytes.
      auto parsed = PropertyList::parse(*bytes);
      ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
      EXPECT_EQ(*parsed, value) << static_cast<int>(format);
    }
  }
}

TEST(PropertyListTest, RefusesWhatIsNoPropertyList) {
  // Nothing at all, plain text, XML cut off inside its dictionary, and a binary header followed by
  // two bytes where a 32-byte trailer would be needed.
  for (const char* bad :
       {"", "hello", "<?xml version=\"1.0\"?><plist><dict><key>a</key>", "bplist00\x01\x02"}) {
    EXPECT_FALSE(PropertyList::parse(bad).has_value()) << bad;
  }
}

// libplist aborts when it hands out a key or string holding U+0000: such files are refused as
// damaged before it does.
TEST(PropertyListTest, RefusesKeysAndStringsHoldingNul) {
  using namespace std::string_literals;
  const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)";
  struct Case {
    const char* name;
    std::string bytes;
    const char* refusal;  // nullptr: accepted as {"k": "v"}
  };
  const char* nul = "property list string holds U+0000";
  // The s suffix keeps the bytes after an embedded NUL, where a plain literal would end. Some
  // literals are split because a following "a" or "b" would be read as part of the hex escape. The
  // sound UTF-16 entry shows that a zero byte inside a unit is no U+0000: 00 76 is just "v". The
  // long value gives its length in a separate integer, 0x10, so 16 units: 30 bytes of "a" make 15,
  // and the last is U+0000.
  const Case cases[] = {
      {"binary, sound entry", binaryEntry("\x51k", "\x61\x00v"s), nullptr},
      {"binary, UTF-16 key", binaryEntry("\x63\x00k\x00\x00\x00x"s, "\x51v"), nul},
      {"binary, UTF-16 value",
       binaryEntry("\x51k",
                   "\x63\x00"
                   "a\x00\x00\x00"
                   "b"s),
       nul},
      {"binary, ASCII key", binaryEntry("\x53k\x00x"s, "\x51v"), nul},
      {"binary, ASCII value", binaryEntry("\x51k", "\x53v\x00x"s), nul},
      {"binary, long UTF-16 value",
       binaryEntry("\x51k", "\x6F\x10\x10"s + std::string(30, 'a') + "\x00\x00"s), nul},
      {"binary, offset table beyond the file",
       [] {
         auto bytes = binaryEntry("\x51k", "\x51v");
         // The last byte of the trailer is the low byte of the table's position. It now says 127
         // in a file of 50 bytes, whose table starts at 15.
         bytes.back() = '\x7F';
         return bytes;
       }(),
       "binary property list damaged"},
      {"XML, sound entry", xml + "<key>k</key><string>v</string></dict></plist>", nullptr},
      {"XML, key", xml + "<key>k\0x</key><string>v</string></dict></plist>"s, nul},
      {"XML, value", xml + "<key>k</key><string>v\0x</string></dict></plist>"s, nul},
      {"XML, character reference", xml + "<key>k</key><string>&#0;</string></dict></plist>",
       "not a property list"},
  };
  for (const auto& c : cases) {
    auto parsed = PropertyList::parse(c.bytes);
    if (c.refusal == nullptr) {
      ASSERT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error().message;
      EXPECT_EQ(*parsed, PropertyValue(PropertyDictionary{{"k", "v"}})) << c.name;
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.name;
      // The exact message matters: it tells a refusal for U+0000 from a parser's general failure,
      // which is what the character reference gets.
      EXPECT_EQ(parsed.error().message, c.refusal) << c.name;
    }
  }
}

// libplist keeps whole seconds of a date in 32 bits: a date beyond reach is written as the nearest
// one it can hold, never through an out-of-range conversion.
TEST(PropertyListTest, DatesBeyondTheWritableRangeAreWrittenAsTheNearestOne) {
  constexpr double kReference = 978307200.0;  // 2001-01-01
  struct Case {
    double written;
    double read;
  };
  // The limits are those of a signed 32-bit count of seconds from the reference: 978307200 +
  // 2147483647 = 3125790847 at the top and -1169176448 at the bottom. NaN has no nearest date and
  // becomes the reference itself. The last case shows that a fraction of a second within range
  // survives.
  const Case cases[] = {
      {1e300, kReference + 2147483647.0},
      {-1e300, kReference - 2147483648.0},
      {std::numeric_limits<double>::infinity(), kReference + 2147483647.0},
      {std::numeric_limits<double>::quiet_NaN(), kReference},
      {kReference + 1.25, kReference + 1.25},
  };
  for (const auto& c : cases) {
    auto bytes = PropertyList::serialize(PropertyDate{c.written}, PropertyListFormat::binary);
    ASSERT_TRUE(bytes.has_value());
    auto parsed = PropertyList::parse(*bytes);
    ASSERT_TRUE(parsed.has_value()) << c.written;
    ASSERT_TRUE(parsed->is<PropertyDate>());
    EXPECT_DOUBLE_EQ(parsed->get<PropertyDate>()->secondsSince1970, c.read) << c.written;
  }
}

TEST(BundleTest, TypedReadsOfInfoPlistFile) {
  testing::TestSandbox sandbox;
  const auto folder = sandbox.root() / "App.app";
  ASSERT_TRUE(FileSystem::shared()->createFolders(folder).has_value());
  const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>CFBundleIdentifier</key><string>com.example.shop</string>
  <key>Vernalo Platform Access Key</key><string>key-123</string>
  <key>Count</key><integer>3</integer>
  <key>Ratio</key><real>0.5</real>
  <key>Enabled</key><true/>
  <key>Empty</key><string></string>
</dict></plist>)";
  ASSERT_TRUE(FileSystem::shared()
                  ->writeAtomically(folder / "Info.plist", xml, kOwnerOnlyFileMode)
                  .has_value());
  auto bundle = Bundle::open(folder);
  ASSERT_TRUE(bundle.has_value()) << bundle.error();
  auto& b = **bundle;
  EXPECT_EQ(b.bundleIdentifier(), "com.example.shop");
  EXPECT_EQ(b.string("Vernalo Platform Access Key"), "key-123");
  // A key that is present with an empty string is told apart from a missing one, which gives
  // nullopt below.
  EXPECT_EQ(b.string("Empty"), "");
  EXPECT_EQ(b.integer("Count"), 3);
  EXPECT_EQ(b.real("Ratio"), 0.5);
  // An integer widens to a real, 3 to 3.0, but the reverse is refused: reading Ratio, 0.5, as an
  // integer gives nothing.
  EXPECT_EQ(b.real("Count"), 3.0);
  EXPECT_EQ(b.boolean("Enabled"), true);
  // Wrong kind or absent: nothing.
  EXPECT_EQ(b.string("Count"), std::nullopt);
  EXPECT_EQ(b.integer("Ratio"), std::nullopt);
  EXPECT_EQ(b.boolean("Count"), std::nullopt);
  EXPECT_EQ(b.string("Missing"), std::nullopt);
}

TEST(BundleTest, MissingAndMalformedInfoPlist) {
  testing::TestSandbox sandbox;
  // A folder without Info.plist still opens, only without a dictionary; once the file exists but
  // cannot be parsed, opening the same folder fails.
  auto bare = Bundle::open(sandbox.root());
  ASSERT_TRUE(bare.has_value());
  EXPECT_FALSE((*bare)->hasInfoDictionary());
  EXPECT_EQ((*bare)->bundleIdentifier(), std::nullopt);
  ASSERT_TRUE(FileSystem::shared()
                  ->writeAtomically(sandbox.root() / "Info.plist", "junk", kOwnerOnlyFileMode)
                  .has_value());
  EXPECT_FALSE(Bundle::open(sandbox.root()).has_value());
}

TEST(BundleTest, MainAndFrameworkAreSettable) {
  auto app = Bundle::withInfoDictionary({{"CFBundleIdentifier", "com.example.app"}});
  auto fw = Bundle::withInfoDictionary({{"CFBundleIdentifier", "com.example.fw"}});
  Bundle::setMain(app);
  EXPECT_EQ(Bundle::main(), app);
  EXPECT_EQ(Bundle::framework(), app);  // follows main until set
  Bundle::setFramework(fw);
  EXPECT_EQ(Bundle::framework(), fw);
  // Both bundles are process-wide state, so they are reset here lest later tests in the same
  // process see these ones.
  Bundle::setFramework(nullptr);
  Bundle::setMain(nullptr);
  EXPECT_NE(Bundle::main(), app);
}

TEST(UserDefaultsTest, ValuesPersistAcrossReopenAndConvertLikeThePlatform) {
  testing::TestSandbox sandbox;
  const auto file = sandbox.root() / "defaults.plist";
  {
    // The inner scope ends this object before the file is opened again, so the reads below come
    // from what was stored on disk, the removal of "gone" included.
    UserDefaults d(file);
    EXPECT_TRUE(d.set("s", "text"));
    EXPECT_TRUE(d.set("i", std::int64_t{5}));
    EXPECT_TRUE(d.set("r", 1.5));
    EXPECT_TRUE(d.set("b", true));
    EXPECT_TRUE(d.set("gone", "x"));
    EXPECT_TRUE(d.remove("gone"));
  }
  UserDefaults d(file);
  EXPECT_EQ(d.string("s"), "text");
  EXPECT_EQ(d.integer("i"), 5);
  EXPECT_EQ(d.real("i"), 5.0);
  EXPECT_EQ(d.real("r"), 1.5);
  EXPECT_TRUE(d.boolean("b"));
  EXPECT_FALSE(d.contains("gone"));
  // Numbers are not turned into text, though the integer 5 reads as the real 5.0 above. A missing
  // integer gives 0 rather than nullopt, so contains is what tells it from a stored 0.
  EXPECT_EQ(d.string("i"), std::nullopt);
  EXPECT_EQ(d.integer("missing"), 0);
  EXPECT_EQ(FileSystem::shared()->status(file)->mode, 0600u);
}

TEST(UserDefaultsTest, RealsReadAsIntegersSaturate) {
  testing::TestSandbox sandbox;
  UserDefaults d(sandbox.root() / "defaults.plist");
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // Converting a double outside the integer's range is undefined in C++, so such values must be
  // clamped first. 9223372036854775808.0 is 2^63, one more than kMax, which a double cannot hold
  // exactly; a check of the form "greater than kMax" would compare against 2^63 and let it
  // through. -2^63 is exactly kMin and fits. Within range the fraction is dropped towards zero, so
  // -2.9 gives -2.
  const std::pair<double, std::int64_t> cases[] = {
      {1e300, kMax},
      {-1e300, kMin},
      {9223372036854775808.0, kMax},
      {2.9, 2},
      {-2.9, -2},
      {-9223372036854775808.0, kMin},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {std::numeric_limits<double>::infinity(), kMax},
  };
  for (const auto& [real, integer] : cases) {
    d.set("r", real);
    EXPECT_EQ(d.integer("r"), integer) << real;
  }
}

TEST(UserDefaultsTest, CorruptFileIsMovedAsideNotOverwritten) {
  testing::TestSandbox sandbox;
  const auto file = sandbox.root() / "defaults.plist";
  ASSERT_TRUE(
      FileSystem::shared()->writeAtomically(file, "not a plist", kOwnerOnlyFileMode).has_value());
  UserDefaults d(file);
  EXPECT_FALSE(d.contains("anything"));
  EXPECT_TRUE(d.set("k", "v"));
  // Read after the set above, so it also shows that writing new values leaves the damaged bytes
  // intact in the file set aside.
  EXPECT_EQ(FileSystem::shared()->readFile(sandbox.root() / "defaults.plist.corrupt", 1024).value(),
            "not a plist");
}

TEST(UserDefaultsTest, StandardFollowsTheSandbox) {
  testing::TestSandbox first;
  auto a = UserDefaults::standard();
  a->set("k", "first");
  // Created while the first sandbox still exists: standard() has to follow the newer one and
  // return a different object, without the value stored through the first.
  testing::TestSandbox second;
  auto b = UserDefaults::standard();
  EXPECT_NE(a, b);
  EXPECT_FALSE(b->contains("k"));
  EXPECT_EQ(b->file().parent_path(), second.root() / "Library" / "Preferences");
}

}  // namespace
}  // namespace vernalo::platform
