// Damaged files and stored values that hold a canary: the framework logs that something could not
// be read, and where, but no log line carries what it read.

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "core/storage/KeychainWrapper.hpp"
#include "core/storage/Storage.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "platform/foundation/Sandbox.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/storage/SecureStore.hpp"
#include "support/common/LogCapture.hpp"
#include "support/common/TestSandbox.hpp"

namespace vernalo {
namespace {

namespace fs = std::filesystem;
using platform::FileSystem;
using platform::PropertyData;
using platform::PropertyDictionary;
using platform::PropertyList;
using platform::PropertyListFormat;

// Looks like a push token; no log line may hold it, whole or in part.
constexpr const char* kCanary = "c4na7y0ddba11f00d5eed";

// The path helpers ask Sandbox on each call, so they must run while the test's sandbox is in
// place.
fs::path storageFile() { return platform::Sandbox::documents() / "vernalo-storage.plist"; }
fs::path secureFile() {
  return platform::Sandbox::applicationSupport() / platform::kSecureStoreFolderName /
         platform::kSecureStoreFileName;
}
// Falls back to the name Vernalo when the main bundle has no identifier, as can happen for a plain
// test program.
fs::path defaultsFile() {
  auto suite = platform::Bundle::main()->bundleIdentifier().value_or("Vernalo");
  return platform::Sandbox::preferences() / (suite + ".plist");
}

// Creates the parent folder first because the sandbox may not have it yet. A failed ASSERT leaves
// only this helper, not the test that called it.
void plant(const fs::path& file, const std::string& bytes) {
  ASSERT_TRUE(FileSystem::shared()->createFolders(file.parent_path()).has_value());
  ASSERT_TRUE(FileSystem::shared()->writeAtomically(file, bytes, 0600).has_value());
}

// A store file whose push token holds `stored` as its JSON bytes.
void plantStoredPushToken(const std::string& stored) {
  // The property list around the bytes is valid, so reading the file succeeds and any failure
  // comes from decoding the stored value.
  plant(storageFile(),
        PropertyList::serialize(
            PropertyDictionary{{"tremok_pushToken", PropertyData(stored.begin(), stored.end())}})
            .value());
}

// Takes std::string rather than C strings so that a suffix holding a zero byte keeps its full
// length.
std::string canaryIn(const std::string& before, const std::string& after) {
  return before + kCanary + after;
}

// One kind of damage together with the access that should run into it. Both steps are functions
// because they must run inside the sandbox made for their own case.
struct Case {
  const char* name;
  std::function<void()> damage;  // plants the damage under the test's sandbox
  std::function<void()> touch;   // what reads or writes it
};

// Runs each case in a fresh sandbox. The capture starts after the damage is planted, so only lines
// logged by the access count. At least one line is required; otherwise a framework that logged
// nothing would pass the canary check without proving anything.
void expectNoCanaryLogged(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestSandbox sandbox;
    c.damage();
    testing::LogCapture capture;
    c.touch();
    EXPECT_FALSE(capture.lines().empty()) << "the damage is logged";
    for (const auto& line : capture.lines()) {
      // Any 8 characters of the canary would be part of it.
      bool holdsPart = false;
      // Slides an 8-character window over the canary. It has 21 characters, so the start runs from
      // 0 to 13 and 14 pieces are looked for in each line. A line that shows only a shortened or
      // cut value is caught too.
      for (std::size_t at = 0; at + 8 <= std::string_view(kCanary).size(); ++at) {
        holdsPart = holdsPart || line.find(std::string_view(kCanary).substr(at, 8)) != line.npos;
      }
      EXPECT_FALSE(holdsPart) << line;
    }
  }
}

TEST(LogCanaryTest, DamagedStoreFilesAndStoredValues) {
  // The results are thrown away because these tests look only at what is logged.
  const auto readPushToken = [] { (void)Storage::get<std::string>(StorageKey::pushToken); };
  const auto readAccessToken = [] { (void)KeychainWrapper::shared().get(kAccessTokenItem); };
  const auto readDefaults = [] { (void)platform::UserDefaults::standard()->string("k"); };
  // The cases go from files that are not valid property lists, through valid lists with the wrong
  // content, to refused writes. A write is refused by creating a directory at the path where the
  // file belongs. The byte 0xff in one pushed value is not valid UTF-8, so that value cannot be
  // written as JSON.
  expectNoCanaryLogged({
      {"store file cut short",
       [] {
         plant(storageFile(),
               canaryIn("<?xml version=\"1.0\"?><plist><dict><key>tremok_pushToken</key><string>",
                        ""));
       },
       readPushToken},
      {"store file of another format",
       [] { plant(storageFile(), canaryIn("{\"token\":\"", "\"}")); }, readPushToken},
      {"store file with U+0000 in a string",
       [] {
         // The explicit length 25 counts the leading zero byte and the 24 characters of closing
         // tags. Without it the string would end at the zero byte and be empty, and this would
         // become another case of a file cut short.
         plant(storageFile(), canaryIn("<?xml version=\"1.0\"?><plist><dict><key>tremok_pushToken"
                                       "</key><string>",
                                       std::string("\0</string></dict></plist>", 25)));
       },
       readPushToken},
      {"store file too large",
       [] {
         plant(storageFile(), canaryIn("", ""));
         // Here truncate makes the file longer, to one byte over the limit. The added bytes read
         // as zeros and the canary stays at the front.
         ASSERT_EQ(::truncate(storageFile().c_str(), platform::kMaxPropertyListFileSize + 1), 0);
       },
       readPushToken},
      {"store file a list",
       [] {
         // A well-formed property list whose root is an array, where the store needs a dictionary
         // of keys.
         plant(storageFile(), PropertyList::serialize(platform::PropertyArray{kCanary}).value());
       },
       readPushToken},
      {"stored push token of another type",
       [] { plantStoredPushToken(canaryIn("{\"token\":\"", "\"}")); }, readPushToken},
      {"push token not writable as JSON", [] {},
       [] { Storage::set(StorageKey::pushToken, canaryIn("", "\xff")); }},
      {"push token write refused", [] { ASSERT_TRUE(fs::create_directories(storageFile())); },
       [] { Storage::set(StorageKey::pushToken, std::string(kCanary)); }},
      {"secure store file damaged",
       [] { plant(secureFile(), canaryIn("bplist00", std::string(40, '\x01'))); }, readAccessToken},
      {"secure store file in XML cut short",
       [] { plant(secureFile(), canaryIn("<?xml version=\"1.0\"?><plist><dict><key>", "")); },
       readAccessToken},
      {"secure store write refused", [] { ASSERT_TRUE(fs::create_directories(secureFile())); },
       [] { KeychainWrapper::shared().set(kAccessTokenItem, kCanary); }},
      {"user defaults file damaged", [] { plant(defaultsFile(), canaryIn("<plist><dict>", "")); },
       readDefaults},
      {"user defaults write refused", [] { ASSERT_TRUE(fs::create_directories(defaultsFile())); },
       [] { platform::UserDefaults::standard()->set("k", std::string(kCanary)); }},
  });
}

// The JSON reader's message names the byte position and the kind of error, never the text it read.
TEST(LogCanaryTest, StoredValuesThatAreNotJson) {
  const auto readPushToken = [] { (void)Storage::get<std::string>(StorageKey::pushToken); };
  // Three ways for stored bytes to fail as JSON inside an intact property list: an escape that
  // JSON does not define, a string and array that never close, and text without quotes. In each
  // one the parser stops at or near the canary, where a message quoting its input would give it
  // away.
  expectNoCanaryLogged({
      {"stored push token with a bad escape", [] { plantStoredPushToken(canaryIn("\"", "\\q\"")); },
       readPushToken},
      {"stored push token cut short", [] { plantStoredPushToken(canaryIn("[\"", "")); },
       readPushToken},
      {"stored push token bare", [] { plantStoredPushToken(kCanary); }, readPushToken},
  });
}

}  // namespace
}  // namespace vernalo
