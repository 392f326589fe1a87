// The libraries the platform loads on first use: a missing library or function is a failure that
// names it (and leaves nothing half loaded), and the real tables load with their renamed names.
#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/CryptoLibrary.hpp"
#include "platform/foundation/IcuLibrary.hpp"
#include "platform/foundation/LibraryTable.hpp"
#include "platform/foundation/PlistLibrary.hpp"

namespace vernalo::platform::detail {
namespace {

TEST(LibraryTableTest, AMissingLibraryOrFunctionIsNamedInTheFailure) {
  struct Case {
    const char* name;
    const char* soname;
    const char* symbol;
    std::string expectedStart;
    const char* expectedPart;
  };
  const Case cases[] = {
      {"missing library", "libvernalo-absent.so.0", "anything",
       "the test library libvernalo-absent.so.0 does not load: ", "libvernalo-absent.so.0"},
      {"missing function", "libc.so.6", "vernalo_absent_function",
       "the test library libc.so.6 lacks vernalo_absent_function", ""},
  };
  for (const Case& c : cases) {
    LibraryTable table("the test library");
    void* handle = table.open(c.soname);
    int (*entry)() = nullptr;
    table.find(handle, c.soname, c.symbol, entry);
    EXPECT_EQ(entry, nullptr) << c.name;
    EXPECT_EQ(table.failure().rfind(c.expectedStart, 0), 0u) << c.name << ": " << table.failure();
    EXPECT_NE(table.failure().find(c.expectedPart), std::string::npos) << c.name;
  }
}

TEST(LibraryTableTest, TheFirstFailureStaysTheReason) {
  LibraryTable table("the test library");
  void* absent = table.open("libvernalo-absent.so.0");
  void* libc = table.open("libc.so.6");
  EXPECT_EQ(absent, nullptr);
  EXPECT_EQ(libc, nullptr);  // nothing more is opened after a failure
  EXPECT_NE(table.failure().find("libvernalo-absent.so.0"), std::string::npos);
}

// Every entry of each table found: the names looked up (ICU's carry its version) are the
// libraries' own.
TEST(LibraryTableTest, ThePlatformsTablesLoadWhole) {
  const auto icu = loadIcuLibrary();
  ASSERT_TRUE(icu.has_value()) << icu.error();
  EXPECT_NE((*icu)->ubrk_open, nullptr);
  EXPECT_NE((*icu)->uregex_setTimeLimit, nullptr);
  const auto crypto = loadCryptoLibrary();
  ASSERT_TRUE(crypto.has_value()) << crypto.error();
  EXPECT_NE((*crypto)->X509_verify_cert, nullptr);
  const auto plist = loadPlistLibrary();
  ASSERT_TRUE(plist.has_value()) << plist.error();
  EXPECT_NE((*plist)->plist_from_memory, nullptr);
}

TEST(IcuTextTest, ConvertsBetweenUtf8AndUtf16ReplacingWhatIsNotUnicode) {
  ASSERT_TRUE(loadIcuLibrary().has_value());
  const std::pair<std::string, std::u16string> table[] = {
      {"", u""},
      {"abc", u"abc"},
      {"\xC3\xA9\xF0\x9F\x98\x80", u"\u00E9\U0001F600"},
      {"a\xFF"
       "b",
       u"a\uFFFDb"},
  };
  for (const auto& [utf8, utf16] : table) {
    EXPECT_EQ(utf16FromUtf8(utf8), utf16) << utf8;
  }
  EXPECT_EQ(utf8FromUtf16(u"\u00E9\U0001F600"), "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(utf8FromUtf16(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");  // a lone surrogate
}

}  // namespace
}  // namespace vernalo::platform::detail
