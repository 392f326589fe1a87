// The store's memory of records it wrote lately: taken only for bytes exactly as written, once
// (a look-ahead leaves it, and keeps what it had to decode), and never past their byte bounds.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "events/storage/RecentRecords.hpp"
#include "events/storage/StorageTestSupport.hpp"

namespace vernalo::testing {
namespace {

class RecentRecordsTest : public StorageTest {};

// The kept bytes below are not a record's file form on purpose: a record handed back for them
// cannot have been decoded from them.
constexpr const char* kWritten = "written bytes";

TEST_F(RecentRecordsTest, KeptRecordIsTakenOnlyForTheBytesWrittenAndOnlyOnce) {
  struct Row {
    const char* what;
    std::string read;  // the bytes read back from the file
    bool kept;         // the kept record comes back
  };
  const BatchableEvent stored = makeEvent(kLaneA, "S");
  const std::string proper = *stored.encode();
  const Row rows[] = {
      {"as written", kWritten, true},
      {"changed since", "written bytez", false},
      {"cut short", "written", false},
      {"another record inside", proper, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    RecentRecords recent(1 << 20);
    const BatchableEvent event = makeEvent(kLaneA, "T");
    recent.keep("A.bevent", kWritten, event);
    const auto read = recent.decode("A.bevent", row.read);
    if (row.kept) {
      ASSERT_TRUE(read);
      EXPECT_EQ(*read, event);
    } else if (row.read == proper) {
      ASSERT_TRUE(read);
      EXPECT_EQ(*read, stored);  // decoded from what the file holds now
    } else {
      EXPECT_FALSE(read);  // decoded, and refused
    }
    // Forgotten either way: the same bytes read again are decoded.
    EXPECT_FALSE(recent.decode("A.bevent", kWritten));
    EXPECT_EQ(recent.size(), 0U);
    EXPECT_EQ(recent.bytes(), 0);
  }
}

TEST_F(RecentRecordsTest, ALookAheadLeavesTheRecordKeptForTheReadThatTakesIt) {
  const BatchableEvent event = makeEvent(kLaneA, "T");
  RecentRecords recent(1 << 20);
  recent.keep("A.bevent", kWritten, event);
  const std::int64_t kept = recent.bytes();
  for (int look = 0; look < 2; ++look) {
    const auto peeked = recent.peek("A.bevent", kWritten);
    ASSERT_TRUE(peeked);
    EXPECT_EQ(*peeked, event);
    EXPECT_EQ(recent.size(), 1U);
    EXPECT_EQ(recent.bytes(), kept);
  }
  const auto taken = recent.decode("A.bevent", kWritten);
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, event);
  EXPECT_EQ(recent.size(), 0U);

  // Bytes changed since the write: decoded (and refused here), and the entry is forgotten.
  recent.keep("B.bevent", kWritten, event);
  EXPECT_FALSE(recent.peek("B.bevent", "written bytez"));
  EXPECT_EQ(recent.size(), 0U);
  EXPECT_EQ(recent.bytes(), 0);
}

// A record the commits did not keep is decoded by the look-ahead, and kept by the same rule for the
// read that takes it next: for the bytes it decoded, once, within the look-ahead's own bound.
TEST_F(RecentRecordsTest, ALookAheadKeepsWhatItDecodedForTheReadThatTakesIt) {
  const BatchableEvent event = makeEvent(kLaneA, "T");
  const std::string bytes = *event.encode();
  struct Row {
    const char* what;
    std::int64_t bound;                             // the look-ahead's bound
    std::function<void(RecentRecords&)> meanwhile;  // between the look-ahead and the read
    std::string read;                               // the bytes the read finds
    bool keptUntilRead;                             // the look-ahead's record waits for the read
  };
  const Row rows[] = {
      {"read as decoded", 1 << 20, [](RecentRecords&) {}, bytes, true},
      {"no room", 0, [](RecentRecords&) {}, bytes, false},
      {"removed", 1 << 20, [](RecentRecords& r) { r.forget("A.bevent"); }, bytes, false},
      {"next look-ahead", 1 << 20, [](RecentRecords& r) { r.beginLookAhead(); }, bytes, false},
      {"all removed", 1 << 20, [](RecentRecords& r) { r.clear(); }, bytes, false},
      {"changed since", 1 << 20, [](RecentRecords&) {}, "{}", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    RecentRecords recent(1 << 20, row.bound);
    recent.beginLookAhead();
    for (int look = 0; look < 2; ++look) {
      const auto peeked = recent.peek("A.bevent", bytes);
      ASSERT_TRUE(peeked);
      EXPECT_EQ(*peeked, event);
    }
    EXPECT_EQ(recent.size(), 0U);  // never among the commits' records
    EXPECT_LE(recent.lookAheadBytes(), row.bound);
    row.meanwhile(recent);
    EXPECT_EQ(recent.lookAheadSize(), row.keptUntilRead ? 1U : 0U);
    const auto taken = recent.decode("A.bevent", row.read);
    if (row.read == bytes) {
      ASSERT_TRUE(taken);
      EXPECT_EQ(*taken, event);
    } else {
      EXPECT_FALSE(taken);  // decoded from what the file holds now, and refused
    }
    EXPECT_EQ(recent.lookAheadSize(), 0U);
    EXPECT_EQ(recent.lookAheadBytes(), 0);
  }

  // A record the commits keep is copied by the look-ahead, never kept twice.
  RecentRecords recent(1 << 20, 1 << 20);
  recent.keep("B.bevent", bytes, event);
  ASSERT_TRUE(recent.peek("B.bevent", bytes));
  EXPECT_EQ(recent.size(), 1U);
  EXPECT_EQ(recent.lookAheadSize(), 0U);
}

TEST_F(RecentRecordsTest, FullMemoryKeepsTheOldestAndRemovalsAndReadsMakeRoom) {
  const BatchableEvent event = makeEvent(kLaneA, "S");
  RecentRecords probe(std::numeric_limits<std::int64_t>::max());
  probe.keep("probe", kWritten, event);
  const std::int64_t each = probe.bytes();
  ASSERT_GT(each, 0);

  RecentRecords recent(3 * each);
  for (const char* name : {"1", "2", "3", "4"}) recent.keep(name, kWritten, event);
  EXPECT_EQ(recent.size(), 3U);
  EXPECT_FALSE(recent.decode("4", kWritten));  // the newest found no room
  EXPECT_TRUE(recent.decode("1", kWritten));   // read back: its room is free again
  recent.forget("2");                          // removed
  recent.keep("5", kWritten, event);
  recent.keep("6", kWritten, event);
  EXPECT_EQ(recent.size(), 3U);
  EXPECT_LE(recent.bytes(), 3 * each);
  for (const char* name : {"3", "5", "6"}) EXPECT_TRUE(recent.decode(name, kWritten)) << name;

  // A date that would not read back from the file form is never kept.
  BatchableEvent undated = event;
  undated.metadata.expiresAt = std::numeric_limits<double>::infinity();
  recent.keep("7", kWritten, undated);
  EXPECT_EQ(recent.size(), 0U);
}

}  // namespace
}  // namespace vernalo::testing
