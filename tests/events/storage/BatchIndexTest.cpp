// The queue decides from its in-memory index and reads only what it hands out. These tests hold its
// answers against a full reload of the folder: a long random run of stores, removals, rewrites,
// expiries and evictions over several lanes, compared at every step with what the records on disk
// say; and a record damaged behind the queue's back, met on the way by a selection.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <set>
#include <unordered_map>

#include "events/storage/StorageTestSupport.hpp"
#include "support/common/FaultyFileSystem.hpp"
#include "support/common/LogCapture.hpp"

namespace vernalo::testing {
namespace {

namespace fs = std::filesystem;
using Measure = BatchEventStorage::ThresholdMeasure;
using Count = BatchEventStorage::EventCount;

constexpr const char* kLaneC = "00000000000000cc";

// What the folder says, read whole: every record file that decodes, in listing (name) order.
std::vector<BatchableEvent> reload(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const auto name = entry.path().filename().string();
    if (name.front() != '.' && entry.path().extension() == ".bevent") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<BatchableEvent> events;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (auto event = BatchableEvent::decode(bytes)) events.push_back(std::move(*event));
  }
  return events;
}

bool expiredAt(const BatchableEvent& event, ReferenceSeconds now) {
  return now > event.metadata.expiresAt;
}

// The records of `events` that are not expired, oldest first; equal times keep their order.
std::vector<BatchableEvent> liveByAge(std::vector<BatchableEvent> events, ReferenceSeconds now) {
  std::erase_if(events, [&](const BatchableEvent& e) { return expiredAt(e, now); });
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) {
    return a.metadata.createdAt < b.metadata.createdAt;
  });
  return events;
}

// The batch a full reload gives.
std::vector<platform::Uuid> expectedBatch(const std::vector<BatchableEvent>& onDisk,
                                          const std::string& lane, std::int64_t maxCount,
                                          std::int64_t maxSize, const UuidSet& leftOut,
                                          ReferenceSeconds now) {
  std::vector<BatchableEvent> candidates;
  for (const auto& e : liveByAge(onDisk, now)) {
    if (e.metadata.lane == lane && !leftOut.contains(e.id) && !e.effectiveSessionId().empty()) {
      candidates.push_back(e);
    }
  }
  std::vector<platform::Uuid> batch;
  if (candidates.empty()) return batch;
  const std::string session = candidates.front().effectiveSessionId();
  const std::size_t limit = maxCount <= 0 ? 1 : static_cast<std::size_t>(maxCount);
  std::int64_t total = 0;
  for (const auto& e : candidates) {
    const std::int64_t size = std::max<std::int64_t>(e.metadata.sizeInBytes, 0);
    if (e.effectiveSessionId() != session || batch.size() >= limit) break;
    if (!batch.empty() && maxSize > 0 && total + size > maxSize) break;
    total += size;
    batch.push_back(e.id);
  }
  return batch;
}

class BatchIndexTest : public StorageTest {
 protected:
  static std::set<std::string> idsOf(const std::vector<BatchableEvent>& events) {
    std::set<std::string> ids;
    for (const auto& e : events) ids.insert(e.id.uuidString());
    return ids;
  }
  static std::vector<platform::Uuid> idList(const std::vector<BatchableEvent>& events) {
    std::vector<platform::Uuid> ids;
    for (const auto& e : events) ids.push_back(e.id);
    return ids;
  }
  // Stores one record and answers whether it was stored.
  using StoreOne = std::function<bool(BatchEventStorage&, const BatchableEvent&)>;
  void meetFileChangedBehindTheQueuesBack(const StoreOne& storeOne);
  // Held records: window number by id, as the store was told at admission.
  UuidSet heldIds() const {
    UuidSet held;
    for (const auto& [id, window] : windows) held.insert(id);
    return held;
  }

  std::unordered_map<platform::Uuid, std::uint64_t, UuidHash> windows;
};

TEST_F(BatchIndexTest, LongMixedRunAnswersAsAFullReloadDoes) {
  // Windows 1 to 3 are open for state ids "OPEN-1" to "OPEN-3".
  window.set([](const std::string& id) -> ForegroundWindowMembership::Value {
    if (id.starts_with("OPEN-")) return ForegroundWindowMembership::Open{std::stoull(id.substr(5))};
    return ForegroundWindowMembership::None{};
  });
  const std::vector<std::optional<std::string>> lanes = {kLaneA, kLaneB, kLaneC, std::nullopt};
  const std::vector<std::string> laneNames = {kLaneA, kLaneB, kLaneC};
  const std::vector<std::optional<std::string>> sessions = {"", "S1", "S2", "S3", std::nullopt};
  const std::int64_t cap = 9000;  // some twenty records
  auto store = makeStore(cap);
  std::mt19937 random(20261214);
  auto pick = [&](const auto& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
  };
  auto chance = [&](int percent) {
    return std::uniform_int_distribution<int>(0, 99)(random) < percent;
  };
  std::int64_t evictions = 0;
  std::int64_t batches = 0;

  for (int step = 0; step < 450; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const ReferenceSeconds now = referenceSeconds(clock->now());
    const int action = std::uniform_int_distribution<int>(0, 99)(random);
    if (action < 45) {
      // Ages from a small set, so equal creation times are common.
      auto event = makeEvent(pick(lanes), std::nullopt,
                             10.0 * std::uniform_int_distribution<int>(0, 20)(random));
      const auto session = pick(sessions);
      const std::uint64_t window = chance(15) ? 1 + step % 3 : 0;
      event.payload =
          bodyWith(session, window ? "OPEN-" + std::to_string(window) : "STATE-1",
                   std::string(std::uniform_int_distribution<std::size_t>(20, 400)(random), 'n'));
      // Some stamped, some read from the body only.
      if (chance(70)) event.metadata.sessionId = session.value_or("");
      event.metadata.sizeInBytes = static_cast<std::int64_t>(event.payload.size());
      if (chance(30)) {
        event.metadata.expiresAt = now + std::uniform_int_distribution<int>(0, 1200)(random);
      }
      const std::int64_t bytes = static_cast<std::int64_t>(event.encode()->size());
      // What the full reload says must go first: expired records, then the oldest live ones.
      const auto before = reload(folder());
      std::set<std::string> expected = idsOf(liveByAge(before, now));
      std::int64_t counter = store->getCurrentStorageSize();
      if (counter + bytes > cap && bytes <= cap) {
        for (const auto& e : before) {
          if (expiredAt(e, now)) counter -= static_cast<std::int64_t>(e.encode()->size());
        }
        for (const auto& e : liveByAge(before, now)) {
          if (counter + bytes <= cap) break;
          counter -= static_cast<std::int64_t>(e.encode()->size());
          expected.erase(e.id.uuidString());
          ++evictions;
        }
      } else {
        expected = idsOf(before);
      }
      ASSERT_TRUE(store->store(event));
      if (window) windows[event.id] = window;
      expected.insert(event.id.uuidString());
      ASSERT_EQ(idsOf(reload(folder())), expected);
    } else if (action < 55) {
      // Removal of some records (the upload's), now and then of one already gone.
      auto onDisk = reload(folder());
      std::shuffle(onDisk.begin(), onDisk.end(), random);
      std::vector<platform::Uuid> ids;
      for (std::size_t i = 0; i < std::min<std::size_t>(onDisk.size(), 4); ++i) {
        ids.push_back(onDisk[i].id);
      }
      if (chance(20)) ids.push_back(platform::Uuid::random());
      ASSERT_TRUE(store->remove(ids));
      for (const auto& id : ids) windows.erase(id);
    } else if (action < 62) {
      const std::string session = pick(sessions).value_or("");
      const auto lane = pick(laneNames);
      const auto onDisk = reload(folder());
      const auto waiting = std::count_if(onDisk.begin(), onDisk.end(), [&](const auto& e) {
        return e.metadata.lane == lane && e.effectiveSessionId().empty();
      });
      EXPECT_EQ(store->fillWaitingEvents(lane, session), session.empty() ? 0 : waiting);
    } else if (action < 67) {
      const auto onDisk = reload(folder());
      const std::int64_t legacy = std::count_if(onDisk.begin(), onDisk.end(),
                                                [](const auto& e) { return !e.metadata.lane; });
      EXPECT_EQ(store->adoptLegacyEvents(pick(laneNames)), legacy);
    } else if (action < 72) {
      const std::uint64_t window = 1 + step % 3;
      const bool answered = chance(60);
      const auto lane = pick(laneNames);
      std::int64_t expected = 0;
      for (const auto& e : reload(folder())) {
        const auto member = windows.find(e.id);
        if (member != windows.end() && member->second == window && answered &&
            e.metadata.lane == lane) {
          ++expected;
        }
      }
      EXPECT_EQ(store->settleForegroundWindow(
                    window, answered ? std::optional<std::string>("W") : std::nullopt, lane),
                expected);
      std::erase_if(windows, [&](const auto& entry) { return entry.second == window; });
    } else if (action < 77) {
      clock->advance(std::chrono::seconds(std::uniform_int_distribution<int>(1, 600)(random)));
      // The hourly clean-up, when due, runs now rather than in the middle of a later step.
      drain(platform::DispatchQueue::global(platform::Qos::utility));
      store->waitUntilIdle();
    } else {
      // The read side, against the full reload.
      const auto onDisk = reload(folder());
      const auto lane = pick(laneNames);
      UuidSet leftOut;
      for (const auto& e : onDisk) {
        if (chance(10)) leftOut.insert(e.id);
      }
      const auto held = heldIds();
      UuidSet notSelected = leftOut;
      notSelected.insert(held.begin(), held.end());

      Measure measure;
      Count count;
      std::set<std::string> laneIds;
      for (const auto& e : onDisk) {
        if (e.metadata.lane) laneIds.insert(*e.metadata.lane);
        if (e.metadata.lane != lane) continue;
        ++count.all;
        if (e.effectiveSessionId().empty()) {
          ++count.waiting;
          continue;
        }
        if (expiredAt(e, now) || notSelected.contains(e.id)) continue;
        ++measure.count;
        measure.bytes += std::max<std::int64_t>(e.metadata.sizeInBytes, 0);
      }
      EXPECT_EQ(store->thresholdMeasure(lane, leftOut), measure);
      EXPECT_EQ(store->eventCount(lane), count);
      EXPECT_EQ(store->laneIds(), laneIds);

      const std::int64_t maxCount = std::uniform_int_distribution<int>(-1, 12)(random);
      const std::int64_t maxSize = pick(std::vector<std::int64_t>{0, 300, 1500, 4000});
      const auto expected = expectedBatch(onDisk, lane, maxCount, maxSize, notSelected, now);
      const auto batch = store->getEventsForBatch(lane, maxCount, maxSize, leftOut);
      ASSERT_EQ(idList(batch), expected);
      for (const auto& e : batch) {
        EXPECT_NE(std::find_if(onDisk.begin(), onDisk.end(), [&](const auto& d) { return d == e; }),
                  onDisk.end());
      }
      // Expired records of every lane are gone after a selection.
      const auto after = reload(folder());
      EXPECT_EQ(std::count_if(after.begin(), after.end(),
                              [&](const auto& e) { return expiredAt(e, now); }),
                0);
      batches += batch.empty() ? 0 : 1;
    }
    ASSERT_EQ(store->getCurrentStorageSize(), recordBytesOnDisk());
  }
  // The run went through what it is meant to test. (The counts vary from run to run with the
  // random record ids, which decide ties and sizes: the floors only say that each path was taken.)
  EXPECT_GT(evictions, 0);
  EXPECT_GT(dropped.count("age_cap"), 0);
  EXPECT_GT(batches, 10);
  EXPECT_EQ(dropped.count("byte_cap"), evictions);
  EXPECT_EQ(dropped.count("unreadable"), 0);

  // A store made afresh on the folder answers as the long-lived one.
  auto reopened = makeStore(cap);
  for (const auto& lane : laneNames) {
    EXPECT_EQ(reopened->eventCount(lane), store->eventCount(lane));
    EXPECT_EQ(reopened->thresholdMeasure(lane, heldIds()).count,
              store->thresholdMeasure(lane, {}).count);
  }
  EXPECT_EQ(reopened->laneIds(), store->laneIds());
  for (const auto& lane : laneNames) {
    EXPECT_EQ(idList(reopened->getEventsForBatch(lane, 50, 0, heldIds())),
              idList(store->getEventsForBatch(lane, 50, 0, {})));
  }
}

// The upload's look-ahead measures the batch the next selection would take from the index alone:
// over a random queue, for random caps and records left out, it answers the count and body bytes of
// exactly that selection, and reads no file doing so.
TEST_F(BatchIndexTest, TheLookAheadMeasuresTheNextSelectionWithoutReadingAFile) {
  window.set([](const std::string& id) -> ForegroundWindowMembership::Value {
    if (id == "OPEN-1") return ForegroundWindowMembership::Open{1};
    return ForegroundWindowMembership::None{};
  });
  auto disk = std::make_shared<FaultyFileSystem>();
  ScopedFileSystem installed{disk};
  auto store = makeStore();
  std::mt19937 random(20261216);
  auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  const std::vector<std::optional<std::string>> sessions = {"", "S1", "S2"};
  const ReferenceSeconds now = referenceSeconds(clock->now());
  std::vector<platform::Uuid> ids;
  for (int i = 0; i < 60; ++i) {
    auto event =
        makeEvent(below(5) == 0 ? kLaneB : kLaneA, sessions[static_cast<std::size_t>(below(3))],
                  5.0 * below(12), below(8) == 0 ? "OPEN-1" : "STATE-1");
    event.metadata.sizeInBytes = 20 + below(300);
    if (below(10) == 0) event.metadata.expiresAt = now + 1 + below(100);
    ASSERT_TRUE(store->store(event));
    ids.push_back(event.id);
  }
  std::int64_t nonEmpty = 0;
  for (int round = 0; round < 120; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (round % 30 == 29) clock->advance(std::chrono::seconds(40));  // some records expire
    UuidSet leftOut;
    for (const auto& id : ids) {
      if (below(6) == 0) leftOut.insert(id);
    }
    const std::int64_t maxCount = below(14) - 1;
    const std::int64_t maxSize = std::vector<std::int64_t>{0, 150, 600, 2000}[below(4)];
    const int readsBefore = disk->calls(platform::FileOperation::read);
    const Measure measured = store->measureNextBatch(kLaneA, maxCount, maxSize, leftOut);
    EXPECT_EQ(disk->calls(platform::FileOperation::read), readsBefore);
    const auto batch = store->getEventsForBatch(kLaneA, maxCount, maxSize, leftOut);
    Measure selected{static_cast<std::int64_t>(batch.size()), 0};
    for (const auto& e : batch) selected.bytes += std::max<std::int64_t>(e.metadata.sizeInBytes, 0);
    EXPECT_EQ(measured, selected);
    nonEmpty += batch.empty() ? 0 : 1;
  }
  EXPECT_GT(nonEmpty, 20);
  EXPECT_GT(dropped.count("age_cap"), 0);

  // A record damaged on disk is measured as the index knows it; the selection that reads it drops
  // it, and the next measure goes without it.
  ASSERT_TRUE(store->removeAll());
  std::vector<BatchableEvent> records;
  for (int i = 0; i < 3; ++i) {
    records.push_back(makeEvent(kLaneA, "S", 30 - 10 * i));
    ASSERT_TRUE(store->store(records.back()));
  }
  std::ofstream(folder() / (records[0].id.uuidString() + ".bevent"),
                std::ios::binary | std::ios::trunc)
      << "{";
  const std::int64_t first = records[0].metadata.sizeInBytes;
  const std::int64_t rest = records[1].metadata.sizeInBytes + records[2].metadata.sizeInBytes;
  EXPECT_EQ(store->measureNextBatch(kLaneA, 50, 0, {}), (Measure{3, first + rest}));
  EXPECT_EQ(dropped.count("unreadable"), 0);
  EXPECT_EQ(idList(store->getEventsForBatch(kLaneA, 50, 0, {})),
            (std::vector<platform::Uuid>{records[1].id, records[2].id}));
  EXPECT_EQ(dropped.count("unreadable"), 1);
  EXPECT_EQ(store->measureNextBatch(kLaneA, 50, 0, {}), (Measure{2, rest}));
}

// Three records of one session stored by `storeOne`; the oldest one's file then changed behind the
// queue's back in each way of the table, and two selections made.
void BatchIndexTest::meetFileChangedBehindTheQueuesBack(const StoreOne& storeOne) {
  struct Case {
    const char* name;
    std::function<void(const BatchableEvent&, FaultyFileSystem&)> change;
    std::vector<int> firstBatch;   // of the records 0, 1, 2 (oldest first)
    std::vector<int> secondBatch;  // after nothing else changed
    std::int64_t unreadable;
    int failureLines;       // "Failed to load event from "
    std::size_t remaining;  // record files left on disk
  };
  const auto write = [](const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  };
  const std::vector<Case> cases = {
      {"damaged",
       [&](const BatchableEvent& e, FaultyFileSystem&) {
         write(folder() / (e.id.uuidString() + ".bevent"), "{");
       },
       {1, 2},
       {1, 2},
       1,
       1,
       2},
      {"another record inside",
       [&](const BatchableEvent& e, FaultyFileSystem&) {
         write(folder() / (e.id.uuidString() + ".bevent"), *makeEvent(kLaneA, "S", 40).encode());
       },
       {1, 2},
       {1, 2},
       1,
       1,
       2},
      {"vanished",
       [&](const BatchableEvent& e, FaultyFileSystem&) {
         fs::remove(folder() / (e.id.uuidString() + ".bevent"));
       },
       {1, 2},
       {1, 2},
       0,
       0,
       2},
      {"its session changed",
       [&](const BatchableEvent& e, FaultyFileSystem&) {
         auto changed = e;
         changed.metadata.sessionId = "T";
         write(folder() / (e.id.uuidString() + ".bevent"), *changed.encode());
       },
       {0},
       {0},
       0,
       0,
       3},
      {"not readable just now",
       [](const BatchableEvent&, FaultyFileSystem& disk) {
         disk.failNth(platform::FileOperation::read, 1, EIO);
       },
       {1, 2},
       {0, 1, 2},
       0,
       0,
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestSandbox scopeSandbox;
    DroppedEvents drops;
    auto disk = std::make_shared<FaultyFileSystem>();
    ScopedFileSystem installed{disk};
    auto store = makeStore(drops);
    std::vector<BatchableEvent> records;
    for (int i = 0; i < 3; ++i) {
      records.push_back(makeEvent(kLaneA, "S", 30 - 10 * i));
      ASSERT_TRUE(storeOne(*store, records.back()));
    }
    c.change(records[0], *disk);
    auto expect = [&](const std::vector<int>& which) {
      std::vector<platform::Uuid> ids;
      for (int i : which) ids.push_back(records[static_cast<std::size_t>(i)].id);
      return ids;
    };
    LogCapture log;
    EXPECT_EQ(idList(store->getEventsForBatch(kLaneA, 50, 0, {})), expect(c.firstBatch));
    EXPECT_EQ(idList(store->getEventsForBatch(kLaneA, 50, 0, {})), expect(c.secondBatch));
    EXPECT_EQ(drops.count("unreadable"), c.unreadable);
    EXPECT_EQ(log.count("Failed to load event from "), c.failureLines);
    EXPECT_EQ(folderEntries().size(), c.remaining);
    EXPECT_EQ(store->eventCount(kLaneA).value().all, static_cast<std::int64_t>(c.remaining));
  }
}

TEST_F(BatchIndexTest, FileChangedBehindTheQueuesBackIsMetAsAFullLoadWouldMeetIt) {
  meetFileChangedBehindTheQueuesBack([](BatchEventStorage& store, const BatchableEvent& event) {
    return store.store(event).has_value();
  });
}

// A record a group commit wrote lately is remembered beside its file's bytes; a selection still
// reads the file and meets every change to it as above.
TEST_F(BatchIndexTest, FileChangedBehindTheQueuesBackAfterAGroupCommitIsMetTheSameWay) {
  meetFileChangedBehindTheQueuesBack([](BatchEventStorage& store, const BatchableEvent& event) {
    std::promise<bool> stored;
    auto answer = stored.get_future();
    store.storeLater(event, [&stored](BatchEventStorage::Stored outcome) {
      stored.set_value(outcome.has_value());
    });
    return answer.get();
  });
}

}  // namespace
}  // namespace vernalo::testing
