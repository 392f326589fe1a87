/*
 * Checks what KeyValueStore and SecureStore keep in memory, what they put in their file and when
 * the two may differ. The usual pattern is to change one store and then open a second one on the
 * same folder: the second starts without the first one's memory, so its answers show what reached
 * the disk. Where a write has to fail, be counted or be held up, a FaultyFileSystem is installed
 * as the shared file system for the rest of the scope, often after the store was opened, so these
 * tests rely on a store using the file system installed at the time of the write.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/Sandbox.hpp"
#include "platform/storage/KeyValueStore.hpp"
#include "platform/storage/SecureStore.hpp"
#include "support/common/FaultyFileSystem.hpp"
#include "support/common/HeldFirstWrite.hpp"
#include "support/common/LogCapture.hpp"
#include "support/common/ScopedUmask.hpp"
#include "support/common/TestSandbox.hpp"

namespace vernalo::platform {
namespace {

TEST(KeyValueStoreTest, ValuesSurviveReopenAndRemoveDeletes) {
  testing::TestSandbox sandbox;
  const auto folder = sandbox.root() / "Documents";
  {
    KeyValueStore store("vernalo-storage", folder);
    EXPECT_EQ(store.file(), folder / "vernalo-storage.plist");
    ASSERT_TRUE(store.store("a", R"("text")").has_value());
    // The explicit length keeps all three bytes; without it the string would end at the leading
    // NUL and be empty. The byte 0xff is not valid UTF-8, so values have to survive as raw bytes
    // and not as text.
    ASSERT_TRUE(store.store("b", std::string("\0\x01\xff", 3)).has_value());
    ASSERT_TRUE(store.store("c", "1").has_value());
    ASSERT_TRUE(store.remove("c").has_value());
    // Removing a key that is absent counts as success, so callers need not look first.
    ASSERT_TRUE(store.remove("never there").has_value());
  }
  KeyValueStore reopened("vernalo-storage", folder);
  EXPECT_FALSE(reopened.openError().has_value());
  EXPECT_EQ(reopened.retrieve("a"), R"("text")");
  EXPECT_EQ(reopened.retrieve("b"), std::string("\0\x01\xff", 3));
  EXPECT_EQ(reopened.retrieve("c"), std::nullopt);
  EXPECT_EQ(reopened.keys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(FileSystem::shared()->status(reopened.file())->mode, 0600u);
}

// The text breaks off inside a key element, so it cannot be parsed. The store then starts empty,
// reports the error through openError() and still takes writes, while the unreadable bytes stay
// available under the added .corrupt suffix.
TEST(KeyValueStoreTest, CorruptFileIsKeptAsideAndReported) {
  testing::TestSandbox sandbox;
  const auto file = sandbox.root() / "s.plist";
  ASSERT_TRUE(FileSystem::shared()
                  ->writeAtomically(file, "<plist><dict><key>", kOwnerOnlyFileMode)
                  .has_value());
  KeyValueStore store("s", sandbox.root());
  ASSERT_TRUE(store.openError().has_value());
  EXPECT_EQ(store.retrieve("x"), std::nullopt);
  ASSERT_TRUE(store.store("x", "1").has_value());
  EXPECT_EQ(FileSystem::shared()->readFile(sandbox.root() / "s.plist.corrupt", 1024).value(),
            "<plist><dict><key>");
}

TEST(KeyValueStoreTest, ConcurrentWritersAllLand) {
  testing::TestSandbox sandbox;
  KeyValueStore store("s", sandbox.root());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The store is shared by reference and outlives the threads because they are joined below; t
    // is copied, since the loop goes on changing it.
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(store.store(std::to_string(t) + "-" + std::to_string(i), "1").has_value());
      }
    });
  }
  for (auto& t : threads) t.join();
  // The keys run from "0-0" to "3-19" without duplicates, 4 threads times 20 keys making 80. A
  // writer that overwrote another's change with an older copy of the file would leave fewer.
  EXPECT_EQ(KeyValueStore("s", sandbox.root()).keys().size(), 80u);
}

TEST(KeyValueStoreTest, AValueTheFileHoldsAlreadyWritesNothing) {
  // A start stores again the settings and the URL it read; the file is written only when it would
  // change, or when it may lack something (a refused write, a deferred value).
  struct Case {
    const char* name;
    // Runs after the store has read its file and the counting disk is installed, so it can arm
    // faults for the store's next write.
    std::function<void(KeyValueStore&, testing::FaultyFileSystem&)> before;
    int writes;  // of storing "k" = "v" again
  };
  const Case cases[] = {
      {"read from the file", [](KeyValueStore&, testing::FaultyFileSystem&) {}, 0},
      {"written since",
       [](KeyValueStore& store, testing::FaultyFileSystem&) {
         ASSERT_TRUE(store.store("k", "v").has_value());
       },
       0},
      {"a write refused since",
       [](KeyValueStore& store, testing::FaultyFileSystem& disk) {
         // The refused "other" stays in the store's memory, so the file lacks it. Storing the
         // unchanged "k" must therefore write after all, and that write carries "other" along.
         disk.failNth(FileOperation::write, 1, ENOSPC);
         ASSERT_FALSE(store.store("other", "x").has_value());
       },
       1},
      {"a deferred value since",
       [](KeyValueStore& store, testing::FaultyFileSystem&) { store.storeDeferred("other", "x"); },
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestSandbox sandbox;
    ASSERT_TRUE(KeyValueStore("s", sandbox.root()).store("k", "v").has_value());
    KeyValueStore store("s", sandbox.root());
    auto disk = std::make_shared<testing::FaultyFileSystem>();
    testing::ScopedFileSystem installed(disk);
    c.before(store, *disk);
    // Taken after the preparation, so writes made there are subtracted: "written since" may write
    // or not without affecting its expected 0.
    const int before = disk->calls(FileOperation::write);
    ASSERT_TRUE(store.store("k", "v").has_value());
    EXPECT_EQ(disk->calls(FileOperation::write) - before, c.writes);
    EXPECT_EQ(KeyValueStore("s", sandbox.root()).retrieve("k"), "v");
    // The cases that expect a write are the two that left "other" in memory alone, so it must have
    // reached the file too.
    if (c.writes > 0) {
      EXPECT_EQ(KeyValueStore("s", sandbox.root()).retrieve("other"), "x");
    }
  }
}

TEST(KeyValueStoreTest, ADeferredValueIsServedAtOnceAndReachesTheFileWithTheNextWrite) {
  testing::TestSandbox sandbox;
  KeyValueStore store("s", sandbox.root());
  // Opens a second store on each call, so it sees the file and never the deferred values in the
  // first store's memory.
  const auto inTheFile = [&](const char* key) {
    return KeyValueStore("s", sandbox.root()).retrieve(key);
  };
  ASSERT_TRUE(store.flush().has_value()) << "nothing to write";
  EXPECT_FALSE(std::filesystem::exists(store.file()));

  store.storeDeferred("t", "1");
  EXPECT_EQ(store.retrieve("t"), "1");
  EXPECT_EQ(inTheFile("t"), std::nullopt);
  ASSERT_TRUE(store.flush().has_value());
  EXPECT_EQ(inTheFile("t"), "1");

  // Any later write takes the deferred value along; a flush after it has nothing left to do.
  store.storeDeferred("t", "2");
  ASSERT_TRUE(store.store("k", "v").has_value());
  EXPECT_EQ(inTheFile("t"), "2");
  // Deleting the file makes a needless write visible: if flush wrote anything, the file would be
  // back.
  std::filesystem::remove(store.file());
  ASSERT_TRUE(store.flush().has_value());
  EXPECT_FALSE(std::filesystem::exists(store.file()));
}

TEST(SecureStoreTest, FileIs0600InA0700FolderAndItemsPersist) {
  testing::TestSandbox sandbox;
  {
    const testing::ScopedUmask mask(0);  // a permissive umask must not loosen anything
    auto store = SecureStore::shared();
    EXPECT_EQ(store->folder(),
              sandbox.root() / "Library" / "Application Support" / "VernaloSecureStore");
    ASSERT_TRUE(store->set("qx.vernalo.apiAccessToken", "secret-token").has_value());
  }
  const auto folder = Sandbox::applicationSupport() / kSecureStoreFolderName;
  const auto fileSystem = FileSystem::shared();
  // With a umask of 0 the system takes no bits away from a requested mode, so these exact modes
  // have to come from the store itself.
  EXPECT_EQ(fileSystem->status(folder)->mode, 0700u);
  EXPECT_EQ(fileSystem->status(folder / kSecureStoreFileName)->mode, 0600u);
  EXPECT_EQ(fileSystem->list(folder)->size(), 1u);  // no temp file left

  SecureStore reopened(folder);
  EXPECT_EQ(reopened.get("qx.vernalo.apiAccessToken"), "secret-token");
  ASSERT_TRUE(reopened.remove("qx.vernalo.apiAccessToken").has_value());
  EXPECT_EQ(SecureStore(folder).get("qx.vernalo.apiAccessToken"), std::nullopt);
}

TEST(SecureStoreTest, LooseExistingModesAreTightened) {
  testing::TestSandbox sandbox;
  const auto folder = sandbox.root() / "secure";
  const auto fileSystem = FileSystem::shared();
  // Both modes let group and others read: 0755 on the folder and 0644 on the file. Opening the
  // store and reading one key must be enough to bring them to 0700 and 0600, with no write by the
  // caller.
  ASSERT_TRUE(fileSystem->createFolders(folder, 0755).has_value());
  ASSERT_TRUE(fileSystem
                  ->writeAtomically(folder / kSecureStoreFileName,
                                    PropertyList::serialize(PropertyDictionary{{"k", "v"}}).value(),
                                    0644)
                  .has_value());
  SecureStore store(folder);
  EXPECT_EQ(store.get("k"), "v");
  EXPECT_EQ(fileSystem->status(folder)->mode, 0700u);
  EXPECT_EQ(fileSystem->status(folder / kSecureStoreFileName)->mode, 0600u);
}

// A change the disk refuses is served from memory for the rest of the process (the SDK keeps its
// token), told once per cause without the value, and written with the next change the disk takes.
TEST(SecureStoreTest, AFailedWriteKeepsTheChangeInMemoryUntilTheNextChangeWritesIt) {
  testing::TestSandbox sandbox;
  testing::LogCapture log;
  const auto folder = sandbox.root() / "secure";
  SecureStore store(folder);
  ASSERT_TRUE(store.set("k", "old").has_value());
  auto disk = std::make_shared<testing::FaultyFileSystem>();
  testing::ScopedFileSystem installed(disk);
  // Fails writes until clearFaults(), so both changes below are refused for the same cause and the
  // log line may appear just once. Reads still work, which lets a second store see the old value.
  disk->failAlways(FileOperation::write, ENOSPC);
  auto result = store.set("k", "new-secret");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message.find("new-secret"), std::string::npos);  // never the value
  EXPECT_EQ(store.get("k"), "new-secret");
  EXPECT_FALSE(store.set("t", "token-secret").has_value());
  EXPECT_EQ(store.get("t"), "token-secret");
  EXPECT_EQ(log.count("kept in memory only"), 1);
  // Both refused values contain "secret", so one search covers them.
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  EXPECT_EQ(SecureStore(folder).get("k"), "old");

  disk->clearFaults();
  // Setting an unrelated key is enough: the store writes its whole contents, so the earlier "k"
  // and "t" go to disk along with "u".
  ASSERT_TRUE(store.set("u", "v").has_value());
  SecureStore reopened(folder);
  EXPECT_EQ(reopened.get("k"), "new-secret");
  EXPECT_EQ(reopened.get("t"), "token-secret");
  EXPECT_EQ(reopened.get("u"), "v");
}

TEST(SecureStoreTest, ReadersDoNotWaitWhileAChangeIsWrittenAndTheFileEndsAsTheNewestLeftIt) {
  // A whole-file write (thousands of lane records make it a large one) holds no reader up: the
  // access token is read on every request and the lanes at a start, on the main thread.
  testing::TestSandbox sandbox;
  const auto folder = sandbox.root() / "secure";
  SecureStore store(folder);
  ASSERT_TRUE(store.set("token", "t-1").has_value());
  auto disk = std::make_shared<testing::FaultyFileSystem>();
  testing::ScopedFileSystem installed(disk);
  // The token was written before this disk was installed, so the first write it sees, and holds,
  // is the one for "lanes".
  testing::HeldFirstWrite held(*disk);
  std::thread writing([&] { EXPECT_TRUE(store.set("lanes", "many").has_value()); });
  // Without this wait the later thread could reach the disk first, and its write would be the one
  // held.
  held.waitUntilHeld();
  // A later change waits for the disk behind the first; the reads do not.
  std::thread later([&] { EXPECT_TRUE(store.set("token", "t-2").has_value()); });
  // For the token the reads check presence alone: depending on whether the later thread has
  // changed memory yet, the value is "t-1" or "t-2", and both are right.
  auto reads = std::async(std::launch::async, [&] {
    return std::make_pair(store.get("lanes"), store.get("token").has_value());
  });
  // Not a time bound: on a store that writes under its lock the reads wait for the release.
  const bool answered = reads.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // The release and the joins come before the fatal assertion. Returning from the test with a
  // thread still joinable would end the process, and a held write would never let the joins
  // finish.
  held.release();
  writing.join();
  later.join();
  ASSERT_TRUE(answered) << "the reads waited for the write";
  EXPECT_EQ(reads.get(), std::make_pair(std::optional<std::string>("many"), true));
  SecureStore reopened(folder);
  EXPECT_EQ(reopened.get("lanes"), "many");
  EXPECT_EQ(reopened.get("token"), "t-2");
}

}  // namespace
}  // namespace vernalo::platform
