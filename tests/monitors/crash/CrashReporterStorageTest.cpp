/*
 * Tests the limits on the custom keys and log lines that are kept in storage to go with crash
 * reports. Single pairs, batches and logs treat excess differently: a pair over a limit is
 * refused, a batch is refused whole on the key count but otherwise loses only its bad pairs, and a
 * long log line is cut. Tests seed storage directly, call one method and read storage back. Both
 * the keys and the logs are changed by reading, altering and rewriting one stored value, so
 * concurrent calls must not overlap.
 */
#include "monitors/crash/CrashReporterStorage.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/storage/Storage.hpp"
#include "support/common/LogCapture.hpp"
#include "support/common/ManualClockFixture.hpp"
#include "support/common/TestSandbox.hpp"

namespace vernalo {
namespace {

using KeyMap = CrashReporterStorage::KeyMap;
using testing::LogCapture;
using testing::TestSandbox;

// One grapheme of five code points (man, zero-width joiner, woman, zero-width joiner, girl).
const std::string kFamily =
    "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";

std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Makes count different keys from prefix0 upwards, such as k0 to k63 for 64. Another prefix gives
// keys that don't collide with these.
KeyMap keys(int count, const std::string& prefix = "k") {
  KeyMap map;
  for (int i = 0; i < count; ++i) map[prefix + std::to_string(i)] = "v";
  return map;
}

// The manual clock stands still during a test, so the timestamp of a log entry can be compared
// exactly.
class CrashReporterStorageTest : public testing::ManualClockTest {
 protected:
  CrashReporterStorage storage;
  TestSandbox sandbox;
  LogCapture log;
};

// Length is counted in graphemes, not bytes or code points. The family emoji takes 18 bytes, so 64
// of them are 1152 bytes and still pass as a key.
TEST_F(CrashReporterStorageTest, SinglePairsMeetTheLimitsInGraphemes) {
  struct Row {
    const char* name;
    KeyMap stored;
    std::string key;
    std::string value;
    const char* refusal;  // nullptr: accepted
  };
  // Rows sit on both sides of each limit. Overwriting k3 at 64 keys is accepted because the count
  // doesn't grow, and where several limits are broken at once the key length is reported.
  const Row rows[] = {
      {"key of 64", {}, std::string(64, 'k'), "v", nullptr},
      {"key of 65",
       {},
       std::string(65, 'k'),
       "v",
       "Custom key length exceeds maximum of 64 characters: "},
      {"key of 64 family emoji", {}, repeat(kFamily, 64), "v", nullptr},
      {"key of 65 family emoji",
       {},
       repeat(kFamily, 65),
       "v",
       "Custom key length exceeds maximum of 64 characters: "},
      {"value of 1024", {}, "k", std::string(1024, 'v'), nullptr},
      {"value of 1024 emoji", {}, "k", repeat(kFamily, 1024), nullptr},
      {"value of 1025",
       {},
       "k",
       std::string(1025, 'v'),
       "String value exceeds maximum length of 1024 characters"},
      {"empty key and value", {}, "", "", nullptr},
      {"overwrite at 64 keys", keys(64), "k3", "new", nullptr},
      {"a 65th key", keys(64), "other", "v", "Maximum number of custom keys (64) reached"},
      {"the key length is checked first", keys(64), std::string(65, 'k'), std::string(2000, 'v'),
       "Custom key length exceeds maximum of 64 characters: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // This replaces the whole stored map, so no row sees keys from the one before.
    CrashReporterStorage::storeKeys(row.stored);
    log.clear();
    storage.setCustomValue(row.value, row.key);
    const KeyMap now = CrashReporterStorage::storedKeys();
    if (row.refusal == nullptr) {
      // An accepted pair is added to the stored map or replaces its old value, and nothing is
      // logged.
      KeyMap expected = row.stored;
      expected[row.key] = row.value;
      EXPECT_EQ(now, expected);
      EXPECT_TRUE(log.lines().empty());
    } else {
      // A refused pair leaves the map as it was and logs its reason once.
      EXPECT_EQ(now, row.stored);
      EXPECT_EQ(log.count(row.refusal), 1);
    }
  }
}

TEST_F(CrashReporterStorageTest, ABatchIsRefusedWholeOnTheKeyCountAndSkipsBadPairs) {
  // 60 stored, six given of which two are stored already: 60 + 4 = 64.
  CrashReporterStorage::storeKeys(keys(60));
  // Only new keys count towards the limit. Four are new while k0 and k1 already exist, so the
  // batch lands on exactly 64 and both old values are overwritten.
  KeyMap batch = keys(4, "n");
  batch["k0"] = "again";
  batch["k1"] = "again";
  storage.setCustomKeysAndValues(batch);
  EXPECT_EQ(CrashReporterStorage::storedKeys().size(), 64u);
  EXPECT_EQ(CrashReporterStorage::storedKeys().at("k0"), "again");

  // Five new keys on 60: refused as a whole.
  CrashReporterStorage::storeKeys(keys(60));
  // 60 + 5 = 65 is one over the limit, so none of the five is stored.
  storage.setCustomKeysAndValues(keys(5, "n"));
  EXPECT_EQ(CrashReporterStorage::storedKeys(), keys(60));
  EXPECT_EQ(log.count("Setting these keys would exceed maximum of 64 custom keys"), 1);

  // One key too long: the others are stored.
  CrashReporterStorage::storeKeys({});
  const std::string longKey(65, 'x');
  // A bad pair is skipped with a line naming its key, and the pairs on both sides of it are kept.
  storage.setCustomKeysAndValues({{"a", "1"}, {longKey, "2"}, {"b", "3"}});
  EXPECT_EQ(CrashReporterStorage::storedKeys(), (KeyMap{{"a", "1"}, {"b", "3"}}));
  EXPECT_EQ(log.count("Skipping key '" + longKey +
                      "': Custom key length exceeds maximum of 64 characters: " + longKey),
            1);
}

TEST_F(CrashReporterStorageTest, AnUnreadableMapIsReplacedByTheNewPair) {
  // An array is not a map of strings, so it reads as no keys at all, and the next write replaces
  // it rather than failing.
  Storage::store(StorageKey::customCrashKeys, json::Json::array({1, 2}));
  storage.setCustomValue("v", "k");
  EXPECT_EQ(CrashReporterStorage::storedKeys(), (KeyMap{{"k", "v"}}));
}

TEST_F(CrashReporterStorageTest, LogsAreCutStampedAndTrimmedByTheOldestTimestamp) {
  // A log line over 1024 characters is cut to fit, where a custom value of that length would be
  // refused.
  storage.log(std::string(2000, 'm'));
  auto logs = CrashReporterStorage::storedLogs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].value, std::string(1024, 'm'));
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       platform::Clock::shared()->now().time_since_epoch())
                       .count();
  EXPECT_EQ(logs[0].timestamp, static_cast<std::uint64_t>(now));

  // 1000 entries, the two oldest sharing one timestamp: both go, the new one is last.
  std::vector<CustomLog> full;
  // Trimming removes every entry with the oldest timestamp, not just one. Of 2 + 998 = 1000
  // entries both stamped 5 go, and the new one makes 999.
  full.push_back({5, "oldest a"});
  full.push_back({5, "oldest b"});
  for (std::uint64_t i = 0; i < 998; ++i) full.push_back({100 + i, "entry"});
  Storage::set(StorageKey::crashLogs, full);
  storage.log("newest");
  logs = CrashReporterStorage::storedLogs();
  ASSERT_EQ(logs.size(), 999u);
  EXPECT_EQ(logs.back().value, "newest");
  EXPECT_EQ(logs.front().timestamp, 100u);

  // Text that is no UTF-8 is not stored.
  storage.log("\xFF\xFE");
  EXPECT_EQ(CrashReporterStorage::storedLogs().size(), 999u);

  // Clearing stores an empty array and does not remove the key.
  storage.clearLogs();
  EXPECT_EQ(Storage::retrieve(StorageKey::crashLogs), json::Json::array());
}

// The numbers stay below the limits, so a lower count can only mean a lost update: 8 x 25 = 200
// log lines against 1000, and 8 x 4 = 32 keys against 64.
TEST_F(CrashReporterStorageTest, EightThreadsLoggingAndSettingAtOnceLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        storage.log("thread " + std::to_string(t) + " line " + std::to_string(i));
        // The remainder gives each thread four keys of its own, which it writes again and again.
        storage.setCustomValue("v", "t" + std::to_string(t) + "-" + std::to_string(i % 4));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(CrashReporterStorage::storedLogs().size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(CrashReporterStorage::storedKeys().size(), static_cast<std::size_t>(kThreads * 4));
}

}  // namespace
}  // namespace vernalo
