/*
 * Tests the persistent storage under a temporary sandbox root: the keyed JSON store, the session
 * id writer on top of it, and the keychain wrapper with its separate secure store. Most tests
 * write through the public interface and then open a second store object on the same file, which
 * shows that the value reached the disk and not only memory. The sandbox must exist before the
 * first access, because the stores follow the current root. A file system with switchable faults
 * stands in for the disk where calls are counted or writes must fail.
 */
#include "core/storage/SessionIdWrites.hpp"
#include "core/storage/Storage.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "core/storage/KeychainWrapper.hpp"
#include "platform/foundation/Base64.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/Sandbox.hpp"
#include "platform/foundation/Uuid.hpp"
#include "platform/storage/SecureStore.hpp"
#include "support/common/FaultyFileSystem.hpp"
#include "support/common/LogCapture.hpp"
#include "support/common/TestSandbox.hpp"

namespace vernalo {
namespace {

using json::Json;

// Spells out the raw strings instead of taking them from the code under test. They name entries in
// files that already exist on devices, so changing one would make the values stored under it
// unreachable.
const std::pair<StorageKey, const char*> kKeys[] = {
    {StorageKey::apiBaseUrl, "tremok_apiBaseUrl"},
    {StorageKey::sessionId, "tremok_sessionId"},
    {StorageKey::appAccessKey, "tremok_appAccessKey"},
    {StorageKey::lastStartDate, "tremok_lastStartDate"},
    {StorageKey::restartAfter, "tremok_restartAfter"},
    {StorageKey::lastAPIRequestHash, "tremok_lastAPIRequestHash"},
    {StorageKey::lastKnownSdkSettings, "tremok_lastKnownSdkSettings_v1"},
    {StorageKey::pushToken, "tremok_pushToken"},
    {StorageKey::lastKnownLocation, "tremok_lastKnownLocation"},
    {StorageKey::trackedGeofences, "tremok_trackedGeofences"},
    {StorageKey::defaultEventParameters, "tremok_defaultEventParameters"},
    {StorageKey::customCrashKeys, "tremok_customCrashKeys"},
    {StorageKey::crashLogs, "tremok_crashLogs"},
    {StorageKey::lastBatchUploadTime, "tremok_lastBatchUploadTime"},
};

// Gives each key a value of a fitting shape: objects, an array, a fractional number or a string.
// The default string contains the key's own name, so a value returned for the wrong key is
// noticed, and its non-ASCII letters check that UTF-8 survives.
Json valueFor(StorageKey key) {
  switch (key) {
    case StorageKey::lastKnownSdkSettings:
      return Json{{"analyticsSettings", {{"applicationLifeCycleObservationEnabled", true}}}};
    case StorageKey::lastKnownLocation:
      return Json{
          {"latitude", 52.5}, {"longitude", 13.4}, {"acquiredAt", "2024-01-01T00:00:00.000Z"}};
    case StorageKey::defaultEventParameters:
      return Json{{"plan", {{"type", "string"}, {"value", "gold"}}}};
    case StorageKey::customCrashKeys:
      return Json{{"screen", "checkout"}};
    case StorageKey::crashLogs:
      return Json::array({Json{{"timestamp", 1700000000000}, {"message", "tapped pay"}}});
    case StorageKey::lastBatchUploadTime:
      return 1700000000.5;
    default:
      return std::string("value of ") + rawValue(key) + " ünïcode";
  }
}

TEST(StorageKeyTest, RawValuesAreExactlyTheFourteenKeys) {
  // Fails when a key is added to the enum's count without a row in the table.
  ASSERT_EQ(std::size(kKeys), static_cast<std::size_t>(kStorageKeyCount));
  for (const auto& [key, raw] : kKeys) {
    EXPECT_STREQ(rawValue(key), raw);
    EXPECT_EQ(storageKeyFromRawValue(raw), key);
  }
  // Near misses must not match: the bare prefix, a missing prefix, different case, a missing
  // version suffix, and a trailing space.
  for (const char* other :
       {"", "tremok_", "sessionId", "tremok_sessionid", "tremok_lastKnownSdkSettings",
        "simulator_keychain_qx.vernalo.appInstallId", "tremok_sessionId "}) {
    EXPECT_EQ(storageKeyFromRawValue(other), std::nullopt) << other;
  }
}

TEST(StorageTest, AllKeysRoundTripAcrossReopeningTheStore) {
  testing::TestSandbox sandbox;
  for (const auto& [key, raw] : kKeys) ASSERT_TRUE(Storage::store(key, valueFor(key))) << raw;
  EXPECT_EQ(Storage::storage()->file(), sandbox.root() / "Documents" / "vernalo-storage.plist");

  // A second store object on the same file is what the next launch sees.
  platform::KeyValueStore reopened(kStorageName, platform::Sandbox::documents());
  // Reads the raw bytes by string key, past the Storage layer, so it also checks that each entry
  // is JSON text under the expected name.
  for (const auto& [key, raw] : kKeys) {
    auto bytes = reopened.retrieve(raw);
    ASSERT_TRUE(bytes.has_value()) << raw;
    EXPECT_EQ(json::parse(*bytes).value(), valueFor(key)) << raw;
  }
  // And Storage itself, made again for another root and back.
  {
    // While this inner sandbox lives, Storage must work on its empty root. The nullopt shows that
    // no value from the outer root is kept in memory and served here. When the block ends, the
    // outer root is back for the last loop.
    testing::TestSandbox elsewhere;
    EXPECT_EQ(Storage::retrieve(StorageKey::sessionId), std::nullopt);
  }
  for (const auto& [key, raw] : kKeys) EXPECT_EQ(Storage::retrieve(key), valueFor(key)) << raw;
}

TEST(StorageTest, TypedAccessAndRemoval) {
  testing::TestSandbox sandbox;
  EXPECT_TRUE(Storage::set(StorageKey::pushToken, std::string("abc123")));
  EXPECT_EQ(Storage::get<std::string>(StorageKey::pushToken), "abc123");
  // A plain string is stored as a JSON string fragment.
  EXPECT_EQ(Storage::storage()->retrieve("tremok_pushToken"), "\"abc123\"");
  EXPECT_TRUE(Storage::set(StorageKey::lastBatchUploadTime, 12.25));
  EXPECT_EQ(Storage::get<double>(StorageKey::lastBatchUploadTime), 12.25);
  // Setting an empty optional removes the entry and still counts as success.
  EXPECT_TRUE(Storage::set(StorageKey::pushToken, std::optional<std::string>()));
  EXPECT_EQ(Storage::get<std::string>(StorageKey::pushToken), std::nullopt);

  testing::LogCapture capture;
  // Types are not checked on writing. The number is stored under a key that is read as a string,
  // and the mismatch shows up only in get, which returns nothing and logs one line.
  EXPECT_TRUE(Storage::set(StorageKey::apiBaseUrl, 5));
  EXPECT_EQ(Storage::get<std::string>(StorageKey::apiBaseUrl), std::nullopt);  // wrong type
  EXPECT_EQ(capture.count("tremok_apiBaseUrl unreadable"), 1);
  // Writes through the underlying store to get bytes in place that Storage itself would not
  // produce. Broken JSON reads as an absent value.
  ASSERT_TRUE(Storage::storage()->store("tremok_crashLogs", "{not json").has_value());
  EXPECT_EQ(Storage::retrieve(StorageKey::crashLogs), std::nullopt);
}

TEST(StorageTest, StoreFileIsARealPropertyList) {
  testing::TestSandbox sandbox;
  ASSERT_TRUE(Storage::set(StorageKey::sessionId, std::string("S-1")));
  ASSERT_TRUE(Storage::set(StorageKey::lastBatchUploadTime, 1.5));
  const std::string command =
      "plistutil -f xml -i '" + Storage::storage()->file().string() + "' 2>/dev/null";
  // plistutil is an outside tool that may not be installed, so the test is skipped rather than
  // failed without it.
  if (std::system("command -v plistutil >/dev/null 2>&1") != 0) GTEST_SKIP() << "plistutil missing";
  // The unique_ptr closes the pipe if the test leaves early.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
  // release gives up ownership before pclose, so the pipe is closed once and the tool's exit
  // status can be checked.
  EXPECT_EQ(pclose(pipe.release()), 0);
  EXPECT_NE(out.find("<plist version=\"1.0\">"), std::string::npos) << out;
  EXPECT_NE(out.find("<key>tremok_sessionId</key>"), std::string::npos) << out;
  // Values are kept as property list data holding JSON bytes, which the XML form shows as Base64.
  // The five bytes of S-1 with its quotes become IlMtMSI=.
  EXPECT_NE(out.find(platform::Base64::encode(std::string_view("\"S-1\""))), std::string::npos)
      << out;
  EXPECT_NE(out.find("<key>tremok_lastBatchUploadTime</key>"), std::string::npos) << out;
}

TEST(StorageTest, SessionIdWriteStoresThenTellsScreenRecordingAndCrashReporter) {
  testing::TestSandbox sandbox;
  std::vector<std::string> calls;
  // Both listeners read the session id back from Storage while they run, so the recorded calls
  // show what was stored at that moment as well as the order of the calls.
  const SessionIdWrites writes(SessionIdWrites::Listeners{
      [&](const std::optional<std::string>& id) {
        // The value is already stored when screen recording hears of it.
        calls.push_back("recording:" + id.value_or("<none>") + ":" +
                        Storage::sessionId().value_or("<none>"));
      },
      [&] { calls.push_back("crash:" + Storage::sessionId().value_or("<none>")); }});
  writes.write("S-42");
  writes.write(std::nullopt);
  SessionIdWrites::storeOnly().write("S-43");  // no listeners: only stored
  // Screen recording hears of each write before the crash reporter does. Clearing the id is
  // announced like any other write, with the value already gone, and the write of S-43 adds no
  // calls.
  EXPECT_EQ(calls, (std::vector<std::string>{"recording:S-42:S-42", "crash:S-42",
                                             "recording:<none>:<none>", "crash:<none>"}));
  EXPECT_EQ(Storage::sessionId(), "S-43");
}

TEST(KeychainWrapperTest, ItemsLiveInTheSecureStoreNotInUserDefaults) {
  testing::TestSandbox sandbox;
  testing::LogCapture capture;
  auto& keychain = KeychainWrapper::shared();
  EXPECT_EQ(keychain.get(kAccessTokenItem), std::nullopt);
  ASSERT_TRUE(keychain.set(kAccessTokenItem, "tok-secret"));
  ASSERT_TRUE(keychain.set(kCurrentLanePinItem, "TUlJQg=="));
  EXPECT_EQ(keychain.get(kAccessTokenItem), "tok-secret");
  // A separate SecureStore on the same folder proves that the token was written to the file and is
  // not only held by the wrapper.
  EXPECT_EQ(platform::SecureStore(platform::Sandbox::applicationSupport() /
                                  platform::kSecureStoreFolderName)
                .get(kAccessTokenItem),
            "tok-secret");
  const auto folder = sandbox.root() / "Library" / "Application Support" / "VernaloSecureStore";
  const auto fileSystem = platform::FileSystem::shared();
  // Folder and file are open to their owner only: 0700 for the folder, 0600 for the file.
  EXPECT_EQ(fileSystem->status(folder)->mode, 0700u);
  EXPECT_EQ(fileSystem->status(folder / "items.plist")->mode, 0600u);
  // No preferences file may appear, which would mean an item had gone to the user defaults.
  EXPECT_FALSE(
      fileSystem->status(sandbox.root() / "Library" / "Preferences" / "Vernalo.plist").has_value());
  ASSERT_TRUE(keychain.remove(kAccessTokenItem));
  EXPECT_EQ(keychain.get(kAccessTokenItem), std::nullopt);
  for (const auto& line : capture.lines()) EXPECT_EQ(line.find("tok-secret"), std::string::npos);
}

TEST(KeychainWrapperTest, TheTokenIsServedFromMemoryWrittenThroughAndFollowsTheSandboxRoot) {
  testing::TestSandbox sandbox;
  // What an earlier run left in the secure store's file is what the process starts with.
  const auto folder = platform::Sandbox::applicationSupport() / platform::kSecureStoreFolderName;
  // Must come before the wrapper's first read under this root, since later reads are answered from
  // memory.
  ASSERT_TRUE(platform::SecureStore(folder).set(kAccessTokenItem, "tok-earlier").has_value());
  auto& keychain = KeychainWrapper::shared();
  EXPECT_EQ(keychain.get(kAccessTokenItem), "tok-earlier");

  // Read on every request: from memory, without a look at the file system.
  {
    // Counts file system calls while it is installed. The read before this block has already
    // loaded the token, so fifty more reads must cause no status, read, list or folder creation at
    // all.
    auto disk = std::make_shared<testing::FaultyFileSystem>();
    testing::ScopedFileSystem installed(disk);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(keychain.get(kAccessTokenItem), "tok-earlier");
    for (auto operation : {platform::FileOperation::status, platform::FileOperation::read,
                           platform::FileOperation::list, platform::FileOperation::createFolder}) {
      EXPECT_EQ(disk->calls(operation), 0) << static_cast<int>(operation);
    }
  }

  // A change by this process is served at once and written through.
  ASSERT_TRUE(keychain.set(kAccessTokenItem, "tok-new"));
  EXPECT_EQ(keychain.get(kAccessTokenItem), "tok-new");
  EXPECT_EQ(platform::SecureStore(folder).get(kAccessTokenItem), "tok-new");

  // Another root has a store of its own; back under this one, the file's token again.
  {
    // A change of root must drop the remembered token, or the outer root's value would be served
    // here. The token set under this root must in turn not show up after the block.
    testing::TestSandbox other;
    EXPECT_EQ(keychain.get(kAccessTokenItem), std::nullopt);
    ASSERT_TRUE(keychain.set(kAccessTokenItem, "tok-other"));
  }
  EXPECT_EQ(keychain.get(kAccessTokenItem), "tok-new");
  ASSERT_TRUE(keychain.remove(kAccessTokenItem));
  EXPECT_EQ(keychain.get(kAccessTokenItem), std::nullopt);
  // Removal is written through as well; otherwise the next launch would find the old token again.
  EXPECT_EQ(platform::SecureStore(folder).get(kAccessTokenItem), std::nullopt);
}

TEST(KeychainWrapperTest, InstallIdIsStableAcrossReopenAndRegeneratedWhenEmpty) {
  testing::TestSandbox sandbox;
  auto& keychain = KeychainWrapper::shared();
  const std::string first = keychain.getInstallId();
  // A UUID in text form has 36 characters: 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(first.size(), 36u);
  EXPECT_EQ(first, platform::Uuid::parse(first)->uuidString());  // upper-case form
  EXPECT_EQ(keychain.getInstallId(), first);
  const auto folder = platform::Sandbox::applicationSupport() / platform::kSecureStoreFolderName;
  EXPECT_EQ(platform::SecureStore(folder).get(kInstallIdItem),
            first);  // what the next launch reads

  // An empty stored id is treated like a missing one, so a new id is made and saved in its place.
  ASSERT_TRUE(keychain.set(kInstallIdItem, ""));
  const std::string second = keychain.getInstallId();
  EXPECT_NE(second, first);
  EXPECT_EQ(second.size(), 36u);
  EXPECT_EQ(keychain.get(kInstallIdItem), second);
}

TEST(KeychainWrapperTest, InstallIdReturnsWhenTheWriteFailsAndLogsOnce) {
  testing::TestSandbox sandbox;
  testing::LogCapture capture;
  // Looks up the store's path while the file system still works, for the check at the end.
  const auto file = platform::SecureStore::shared()->file();
  // A full disk makes every write fail.
  auto disk = std::make_shared<testing::FaultyFileSystem>();
  testing::ScopedFileSystem installed(disk);
  // Only writes fail, with the error for a full disk; other operations have no fault set.
  disk->failAlways(platform::FileOperation::write, ENOSPC);
  const std::string a = KeychainWrapper::shared().getInstallId();
  const std::string b = KeychainWrapper::shared().getInstallId();
  EXPECT_EQ(a.size(), 36u);
  EXPECT_EQ(b, a);  // stable for the process although unsaved
  // The second call meets the same failing disk but adds no second line.
  EXPECT_EQ(capture.count("install id not stored"), 1);
  // Once the store works again, the same id is stored.
  disk->clearFaults();
  // The unsaved id is not given up: a later call tries the write again and returns the same id, so
  // callers that already used it stay consistent with what is stored.
  EXPECT_EQ(KeychainWrapper::shared().getInstallId(), a);
  EXPECT_EQ(platform::SecureStore(file.parent_path()).get(kInstallIdItem), a);
}

}  // namespace
}  // namespace vernalo
