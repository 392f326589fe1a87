// The batch planner: caps, unreadable states, grouping into batches, and cuts.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>

#include "recording/upload/VernaloUploadBatchPlanner.hpp"

namespace vernalo {
namespace {

using Planner = VernaloUploadBatchPlanner;
using Entry = Planner::QueueEntry;
using Batch = Planner::Batch;
using Reason = VernaloScreenRecordingTelemetry::RecordDropReason;
using Mode = VernaloScreenRecordingMode;

constexpr std::int64_t kNow = 1'750'000'000'000;  // ms since 1970
// 50 MiB, that is 50 * 1,048,576. The byte-cap test works to the exact byte, so its sizes are
// derived from this constant.
constexpr std::int64_t kMaxBytes = 52'428'800;

// A version-7 UUID text whose time is `ms`; `sequence` keeps names of one millisecond apart.
std::string uuidAt(std::int64_t ms, unsigned sequence = 0) {
  // The 36 characters and the terminator fit with room to spare. The 48-bit time is split as the
  // UUID layout has it, the upper 32 bits in the first group and the lower 16 in the second, so
  // kNow gives 01977420-dc00. Zero padding keeps the text in time order. The third group holds
  // just the low 12 bits of `sequence`; the last group repeats it whole, so names stay distinct
  // past 4095.
  char text[64];
  std::snprintf(text, sizeof text, "%08" PRIx64 "-%04" PRIx64 "-7%03x-8000-%012x",
                static_cast<std::uint64_t>(ms) >> 16, static_cast<std::uint64_t>(ms) & 0xffff,
                sequence & 0xfff, sequence);
  return text;
}

// The planner gets no separate recording id or time: it has to read the group from the part before
// the underscore and the capture time from the part after it.
std::string nameOf(const std::string& recording, std::int64_t ms, unsigned sequence = 0) {
  return recording + "_" + uuidAt(ms, sequence) + ".json";
}

Entry entry(const std::string& recording, std::int64_t ms, unsigned sequence = 0) {
  // Lane, mode, waiting and inherited flags keep their defaults, so a test sets just what it is
  // about. The session id makes the record readable, and at 100 bytes each even 1005 records come
  // to 100,500, far below the byte cap.
  Entry made;
  made.filename = nameOf(recording, ms, sequence);
  made.byteSize = 100;
  made.stateSessionId = "S1";
  return made;
}

// `count` records of one recording, one millisecond apart, oldest first.
std::vector<Entry> recording(const std::string& id, std::size_t count,
                             std::optional<Mode> mode = std::nullopt,
                             std::int64_t start = kNow - 1000) {
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < count; ++i) {
    // The index serves as both time offset and sequence. With the default start, record 1004 lies
    // at kNow + 4, slightly ahead of the clock, and the age cap must let it pass.
    Entry e = entry(id, start + static_cast<std::int64_t>(i), static_cast<unsigned>(i));
    e.declaredMode = mode;
    entries.push_back(std::move(e));
  }
  return entries;
}

// The braces follow the field order: clock, age in hours, record count, bytes. 168 hours are seven
// days, and tests of the count cap build slightly more than 1000 records.
Planner::Caps caps(std::int64_t maxAgeHours = 168) { return {kNow, maxAgeHours, 1000, kMaxBytes}; }

Planner::Plan plan(const std::vector<Entry>& queue, bool runsCaps = true,
                   const std::set<std::string>& inFlight = {},
                   const std::optional<std::string>& lane = std::nullopt,
                   Planner::Caps limits = caps()) {
  // The path is fixed to direct here; the test of equal keys calls the planner itself to show that
  // the bundle path gives the same plan.
  return Planner::plan(queue, limits, inFlight, VernaloUploadPath::direct, lane, runsCaps);
}

std::vector<std::size_t> sizes(const std::vector<Batch>& batches) {
  std::vector<std::size_t> made;
  for (const Batch& b : batches) made.push_back(b.filenames.size());
  return made;
}

// The range is half-open, so names(e, 0, 10) and names(e, 10, 20) join without overlap.
std::vector<std::string> names(const std::vector<Entry>& entries, std::size_t from,
                               std::size_t to) {
  std::vector<std::string> made;
  for (std::size_t i = from; i < to; ++i) made.push_back(entries[i].filename);
  return made;
}

// The planner reports one counter for each drop reason, carrying the total, rather than one
// counter for each record.
VernaloUploadCounter dropCounter(const char* reason, std::int64_t count) {
  return {VernaloScreenRecordingTelemetry::Metric::recordsDropped, {{"reason", reason}}, count};
}

TEST(UploadBatchPlanner, OverTheCountCapTheOldestAreDropped) {
  auto queue = recording("rec", 1005, Mode::wireframe);
  std::reverse(queue.begin(), queue.end());  // the plan does not depend on listing order
  const auto made = plan(queue);
  ASSERT_EQ(made.dropped.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    // After the reversal the oldest record sits at index 1004. Drops are listed oldest first, so
    // drop i is queue[1004 - i] and the first survivor is queue[999].
    EXPECT_EQ(made.dropped[i], (Planner::Drop{queue[1004 - i].filename, Reason::countCap}));
  }
  EXPECT_EQ(made.counters, std::vector<VernaloUploadCounter>{dropCounter("count_cap", 5)});
  EXPECT_EQ(made.batches.size(), 20u);  // 1000 left, 50 a batch
  EXPECT_EQ(made.batches.front().filenames.front(), queue[999].filename);
}

TEST(UploadBatchPlanner, OverTheByteCapTheOldestAreDroppedUntilTheRestFits) {
  auto queue = recording("rec", 3, Mode::screenshot);
  // The sum is 1 + 26,214,400 + 26,214,400, one byte over. Dropping the one-byte record leaves
  // exactly the cap, which still fits.
  queue[0].byteSize = 1;
  queue[1].byteSize = kMaxBytes / 2;
  queue[2].byteSize = kMaxBytes / 2;  // 52,428,801 in all
  auto made = plan(queue);
  EXPECT_EQ(made.dropped, (std::vector<Planner::Drop>{{queue[0].filename, Reason::byteCap}}));
  EXPECT_EQ(sizes(made.batches), std::vector<std::size_t>{2});

  // One record larger than the cap goes with every older record; newer ones stay while they fit.
  queue = recording("rec", 4, Mode::screenshot);
  queue[0].byteSize = 10;
  // Dropping the oldest 10 bytes is not enough, as this record alone is over the cap. Once it goes
  // too, the 20 bytes left fit and the dropping stops.
  queue[1].byteSize = kMaxBytes + 1;
  queue[2].byteSize = 10;
  queue[3].byteSize = 10;
  made = plan(queue);
  EXPECT_EQ(made.dropped, (std::vector<Planner::Drop>{{queue[0].filename, Reason::byteCap},
                                                      {queue[1].filename, Reason::byteCap}}));
  EXPECT_EQ(made.counters, std::vector<VernaloUploadCounter>{dropCounter("byte_cap", 2)});
}

TEST(UploadBatchPlanner, TheAgeCapDropsOnlyRecordsOlderThanTheLimit) {
  // 604,800,000 ms. A record exactly this old stays and one a single millisecond older goes, so
  // the comparison is strict.
  const std::int64_t limit = 168 * Planner::kMillisecondsPerHour;
  std::vector<Entry> queue{entry("rec", kNow - limit - 1, 0), entry("rec", kNow - limit, 1),
                           entry("rec", kNow, 2)};
  // A name whose uuidv7 part does not read as a time is never too old.
  Entry unreadableTime = entry("rec", kNow - limit - 5, 3);
  // The g is no hex digit. The digits around it are zeros, so a lenient reader would take the name
  // for a time in 1970 and drop it.
  unreadableTime.filename = "rec_0000000g-0000-7000-8000-000000000000.json";
  queue.push_back(unreadableTime);
  Entry noDash = unreadableTime;
  // Here the dash stands one place too late, at index 9 instead of 8, though the text has twelve
  // hex digits before the second dash.
  noDash.filename = "rec_000000000-000-7000-8000-000000000000.json";
  queue.push_back(noDash);
  const auto made = plan(queue);
  EXPECT_EQ(made.dropped, (std::vector<Planner::Drop>{{queue[0].filename, Reason::ageCap}}));
  EXPECT_EQ(made.counters, std::vector<VernaloUploadCounter>{dropCounter("age_cap", 1)});
  // Extreme settings and times saturate instead of overflowing.
  EXPECT_TRUE(
      plan(queue, true, {}, std::nullopt, {INT64_MIN, INT64_MAX, 1000, kMaxBytes}).dropped.empty());
  // With the cutoff held at the largest value, each readable time counts as too old. That is three
  // of the five records; the two without a readable time stay.
  EXPECT_EQ(
      plan(queue, true, {}, std::nullopt, {INT64_MAX, INT64_MIN, 1000, kMaxBytes}).dropped.size(),
      3u);
}

TEST(UploadBatchPlanner, CaptureTimesReadOnlyFromTwelveHexDigitsAroundTheDash) {
  // Either letter case is accepted, and text after the twelfth digit is ignored.
  EXPECT_EQ(Planner::captureTimeMs("0190A1b2-c3d4-7e5f"), 0x0190a1b2c3d4);
  EXPECT_EQ(Planner::captureTimeMs("0190a1b2-c3d4"), 0x0190a1b2c3d4);
  // Eleven digits: a short text must give no time rather than a smaller one.
  EXPECT_EQ(Planner::captureTimeMs("0190a1b2-c3d"), std::nullopt);
  EXPECT_EQ(Planner::captureTimeMs("0190a1b2xc3d4"), std::nullopt);
  // The last digit is checked too. A number parser that stops at the first odd character would
  // accept this text.
  EXPECT_EQ(Planner::captureTimeMs("0190a1b2-c3d+"), std::nullopt);
  // All 48 bits set still gives a positive 64-bit value.
  EXPECT_EQ(Planner::captureTimeMs("ffffffff-ffff"), 0xffffffffffff);
}

TEST(UploadBatchPlanner, WithoutCapsOnlyUnreadableStatesAreDropped) {
  // Both the age cap and the count cap would apply to these 1005 records, so an empty result for
  // them shows that runsCaps switches off both.
  auto queue = recording("rec", 1005, Mode::wireframe, 0);  // all very old
  // This record still has the session id S1, so the inherited flag is enough by itself to make it
  // unreadable.
  queue[3].sessionInherited = true;
  queue[7].stateSessionId = "";
  queue[8].stateSessionId.reset();  // unknown is not unreadable
  const auto made = plan(queue, false);
  EXPECT_EQ(made.dropped, (std::vector<Planner::Drop>{{queue[3].filename, Reason::unreadable},
                                                      {queue[7].filename, Reason::unreadable}}));
  EXPECT_EQ(made.counters, std::vector<VernaloUploadCounter>{dropCounter("unreadable", 2)});
}

TEST(UploadBatchPlanner, CapDropsComeBeforeUnreadableDropsAndCountersFollowFirstOccurrence) {
  auto queue = recording("rec", 1002, Mode::wireframe);
  // The unreadable record still takes a place under the count cap. Of 1002 records one goes by
  // age, 1001 remain, and so record 1 goes by count. Were unreadable records removed first, 1000
  // would remain and the count cap would drop nothing.
  queue[1001].sessionInherited = true;
  queue[0].filename = nameOf("rec", 0);  // too old
  const auto made = plan(queue);
  ASSERT_EQ(made.dropped.size(), 3u);
  EXPECT_EQ(made.dropped[0].reason, Reason::ageCap);
  EXPECT_EQ(made.dropped[1].reason, Reason::countCap);
  EXPECT_EQ(made.dropped[2], (Planner::Drop{queue[1001].filename, Reason::unreadable}));
  EXPECT_EQ(made.counters, (std::vector<VernaloUploadCounter>{dropCounter("age_cap", 1),
                                                              dropCounter("count_cap", 1),
                                                              dropCounter("unreadable", 1)}));
}

TEST(UploadBatchPlanner, BatchSizesFollowTheFirstDeclaredMode) {
  struct Case {
    std::optional<Mode> mode;
    std::vector<std::size_t> sizes;
  };
  // Wireframe batches hold up to 50 records and screenshot batches up to 10. A recording that
  // declares no mode gets the smaller size.
  const std::vector<Case> cases{
      {Mode::wireframe, {23}},
      {Mode::screenshot, {10, 10, 3}},
      {std::nullopt, {10, 10, 3}},
  };
  for (const auto& c : cases) {
    const auto queue = recording("rec", 23, c.mode);
    const auto made = plan(queue);
    EXPECT_EQ(sizes(made.batches), c.sizes);
    for (const Batch& b : made.batches) {
      // The small size is a fallback for packing alone: the batch itself keeps reporting that no
      // mode was declared.
      EXPECT_EQ(b.mode, c.mode);
      EXPECT_EQ(b.recordingId, "rec");
    }
    EXPECT_EQ(made.batches.front().filenames,
              names(queue, 0, made.batches.front().filenames.size()));
  }
  // Only the first record that declares a mode counts.
  auto mixed = recording("rec", 60);
  // Record 2 is the first with a mode, so the whole recording, including the two records before
  // it, is packed by 50. The screenshot mode at record 5 does not shrink anything: 60 becomes 50
  // and 10.
  mixed[2].declaredMode = Mode::wireframe;
  mixed[5].declaredMode = Mode::screenshot;
  EXPECT_EQ(sizes(plan(mixed).batches), (std::vector<std::size_t>{50, 10}));
}

TEST(UploadBatchPlanner, ASessionSwitchCutsTheBatch) {
  auto queue = recording("rec", 23, Mode::wireframe);
  // Records 0 to 3 stay in S1, 4 to 21 are in S2 and 22 has no session. All 23 would fit one
  // wireframe batch, so each cut comes from the session alone.
  for (std::size_t i = 4; i < queue.size(); ++i) queue[i].stateSessionId = "S2";
  queue[22].stateSessionId.reset();  // absent differs from present
  const auto made = plan(queue);
  EXPECT_EQ(sizes(made.batches), (std::vector<std::size_t>{4, 18, 1}));
  EXPECT_EQ(made.batches[0].filenames, names(queue, 0, 4));
}

TEST(UploadBatchPlanner, RecordingsComeOldestFirstEachWithAllItsBatches) {
  std::vector<Entry> queue;
  for (unsigned i = 0; i < 12; ++i) {
    // The two recordings interleave in time, with the early one starting a millisecond sooner,
    // though it is listed second. Its second batch must still come before the first batch of the
    // other.
    queue.push_back(entry("late", kNow - 100 + 2 * i + 1, i));
    queue.push_back(entry("early", kNow - 100 + 2 * i, i));
  }
  const auto made = plan(queue);
  ASSERT_EQ(made.batches.size(), 4u);
  EXPECT_EQ(made.batches[0].recordingId, "early");
  EXPECT_EQ(made.batches[1].recordingId, "early");
  EXPECT_EQ(made.batches[2].recordingId, "late");
  EXPECT_EQ(sizes(made.batches), (std::vector<std::size_t>{10, 2, 10, 2}));
}

TEST(UploadBatchPlanner, ARecordingWithAFileInFlightGetsNoBatchButStillMeetsTheCaps) {
  auto held = recording("held", 3, Mode::screenshot, 0);  // too old
  auto other = recording("other", 2, Mode::screenshot);
  std::vector<Entry> queue = held;
  queue.insert(queue.end(), other.begin(), other.end());
  // The queue holds copies, so renaming this entry leaves the three old records in place and adds
  // a fourth, recent one that passes the age cap.
  held[0].filename = nameOf("held", kNow - 10);
  queue.push_back(held[0]);
  const auto made = plan(queue, true, {held[0].filename});
  ASSERT_EQ(made.batches.size(), 1u);
  EXPECT_EQ(made.batches[0].recordingId, "other");
  EXPECT_EQ(made.dropped.size(), 3u);
}

TEST(UploadBatchPlanner, WaitingRecordsAreNeverSentNorDroppedAsUnreadable) {
  auto queue = recording("rec", 3);
  // Waiting shields the record from the unreadable check, which its inherited flag would otherwise
  // fail. It also stays out of the batch.
  queue[0].waiting = true;
  queue[0].sessionInherited = true;
  queue[1].waiting = true;
  queue[1].filename = nameOf("rec", 0, 9);  // but the caps still see it
  const auto made = plan(queue);
  EXPECT_EQ(made.dropped, (std::vector<Planner::Drop>{{queue[1].filename, Reason::ageCap}}));
  EXPECT_EQ(made.batches, (std::vector<Batch>{{"rec", {queue[2].filename}, std::nullopt}}));
}

TEST(UploadBatchPlanner, WithALaneOnlyThatLanesRecordsAreBatched) {
  auto queue = recording("rec", 3);
  queue[0].lane = "aaaaaaaaaaaaaaaa";
  // Record 2 keeps the default lane and is left out when a lane is asked for. Without a lane in
  // the call, differing lanes neither filter nor cut, so all three share a batch.
  queue[1].lane = "bbbbbbbbbbbbbbbb";
  EXPECT_EQ(plan(queue, true, {}, "aaaaaaaaaaaaaaaa").batches,
            (std::vector<Batch>{{"rec", {queue[0].filename}, std::nullopt}}));
  EXPECT_EQ(sizes(plan(queue).batches), std::vector<std::size_t>{3});
}

TEST(UploadBatchPlanner, NamesThatAreNoRecordFilesAreSkipped) {
  auto queue = recording("rec", 2);
  for (const char* bad : {"rec.json", "_x.json", "x_.json", "a/b_c.json", "rec_1.txt", ""}) {
    Entry e = queue[0];
    e.filename = bad;
    // Were one of these names accepted, this flag would show it as an unreadable drop. The empty
    // drop list therefore proves that the names are skipped before that check.
    e.sessionInherited = true;
    queue.push_back(e);
  }
  const auto made = plan(queue);
  EXPECT_TRUE(made.dropped.empty());
  EXPECT_EQ(sizes(made.batches), std::vector<std::size_t>{2});
}

TEST(UploadBatchPlanner, EqualKeysSortByFileNameAndTheSamePlanComesEveryTime) {
  // Both names carry the same uuid text, so just the recording part can decide the order, and it
  // must beat the listing order.
  std::vector<Entry> queue{entry("b", kNow - 5), entry("a", kNow - 5)};
  const auto made = plan(queue);
  ASSERT_EQ(made.batches.size(), 2u);
  EXPECT_EQ(made.batches[0].recordingId, "a");
  EXPECT_EQ(made, plan(queue));
  EXPECT_EQ(made, Planner::plan(queue, caps(), {}, VernaloUploadPath::bundle, std::nullopt, true));
  EXPECT_EQ(plan({}), Planner::Plan{});
}

TEST(UploadBatchPlanner, CutEndsTheBatchAndRepacksTheRestOfItsRecording) {
  const auto rec = recording("rec", 20, Mode::screenshot);
  const auto later = recording("later", 3, Mode::screenshot, kNow);
  const std::vector<Batch> batches{{"rec", names(rec, 0, 10), Mode::screenshot},
                                   {"rec", names(rec, 10, 20), Mode::screenshot},
                                   {"later", names(later, 0, 3), Mode::screenshot}};
  // Three records stay in the cut batch. The other 17 are packed afresh as 10 and 7, so the old
  // boundary at record 10 disappears, while the batch of the other recording is untouched.
  const auto cut = Planner::cut(batches, 0, rec[3].filename);
  EXPECT_EQ(cut, (std::vector<Batch>{{"rec", names(rec, 0, 3), Mode::screenshot},
                                     {"rec", names(rec, 3, 13), Mode::screenshot},
                                     {"rec", names(rec, 13, 20), Mode::screenshot},
                                     batches[2]}));
  // A name not in the batch, or its first name, changes nothing.
  EXPECT_EQ(Planner::cut(batches, 0, rec[0].filename), batches);
  // The name belongs to the next batch of the same recording, but the search covers just the batch
  // at the given index.
  EXPECT_EQ(Planner::cut(batches, 0, rec[12].filename), batches);
  EXPECT_EQ(Planner::cut(batches, 2, "nothing.json"), batches);
  // A wireframe tail is packed by 50, and the recording's earlier batches stay.
  const auto wire = recording("w", 120, Mode::wireframe);
  const std::vector<Batch> wireBatches{{"w", names(wire, 0, 50), Mode::wireframe},
                                       {"w", names(wire, 50, 100), Mode::wireframe},
                                       {"w", names(wire, 100, 120), Mode::wireframe}};
  // Batch 1 keeps records 50 to 59. The tail of 60 records takes in the old third batch and
  // becomes 50 and 10.
  EXPECT_EQ(sizes(Planner::cut(wireBatches, 1, wire[60].filename)),
            (std::vector<std::size_t>{50, 10, 50, 10}));
}

}  // namespace
}  // namespace vernalo
