#include "platform/foundation/PropertyList.hpp"

#include <gtest/gtest.h>

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "support/TestSandbox.hpp"

namespace vernalo::platform {
namespace {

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
  };
}

TEST(PropertyListTest, RoundTripsEveryKindInBothFormats) {
  for (auto format : {PropertyListFormat::xml, PropertyListFormat::binary}) {
    auto bytes = PropertyList::serialize(sample(), format);
    ASSERT_TRUE(bytes.has_value());
    auto parsed = PropertyList::parse(*bytes);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_EQ(*parsed, sample()) << static_cast<int>(format);
  }
}

TEST(PropertyListTest, RefusesWhatIsNoPropertyList) {
  for (const char* bad :
       {"", "hello", "<?xml version=\"1.0\"?><plist><dict><key>a</key>", "bplist00\x01\x02"}) {
    EXPECT_FALSE(PropertyList::parse(bad).has_value()) << bad;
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
  EXPECT_EQ(b.string("Empty"), "");
  EXPECT_EQ(b.integer("Count"), 3);
  EXPECT_EQ(b.real("Ratio"), 0.5);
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
  Bundle::setFramework(nullptr);
  Bundle::setMain(nullptr);
  EXPECT_NE(Bundle::main(), app);
}

TEST(UserDefaultsTest, ValuesPersistAcrossReopenAndConvertLikeThePlatform) {
  testing::TestSandbox sandbox;
  const auto file = sandbox.root() / "defaults.plist";
  {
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
  EXPECT_EQ(d.string("i"), std::nullopt);
  EXPECT_EQ(d.integer("missing"), 0);
  EXPECT_EQ(FileSystem::shared()->status(file)->mode, 0600u);
}

TEST(UserDefaultsTest, CorruptFileIsMovedAsideNotOverwritten) {
  testing::TestSandbox sandbox;
  const auto file = sandbox.root() / "defaults.plist";
  ASSERT_TRUE(
      FileSystem::shared()->writeAtomically(file, "not a plist", kOwnerOnlyFileMode).has_value());
  UserDefaults d(file);
  EXPECT_FALSE(d.contains("anything"));
  EXPECT_TRUE(d.set("k", "v"));
  EXPECT_EQ(FileSystem::shared()->readFile(sandbox.root() / "defaults.plist.corrupt", 1024).value(),
            "not a plist");
}

TEST(UserDefaultsTest, StandardFollowsTheSandbox) {
  testing::TestSandbox first;
  auto a = UserDefaults::standard();
  a->set("k", "first");
  testing::TestSandbox second;
  auto b = UserDefaults::standard();
  EXPECT_NE(a, b);
  EXPECT_FALSE(b->contains("k"));
  EXPECT_EQ(b->file().parent_path(), second.root() / "Library" / "Preferences");
}

}  // namespace
}  // namespace vernalo::platform
