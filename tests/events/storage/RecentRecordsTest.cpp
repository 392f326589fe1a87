// The store's memory of records it wrote lately: taken only for bytes exactly as written, once,
// and never past its byte bound.

#include <gtest/gtest.h>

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
