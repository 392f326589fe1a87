/*
 * Turns a listing of stored records into a plan: which records to drop, and which to send together
 * in what order. Names are parsed and sorted oldest first, the caps then evict from the old end,
 * and the remaining records are filtered, grouped by recording and split into batches. Each stage
 * relies on the order set by the sort, and drops from all stages collect in one list that is
 * counted at the end. A separate step re-divides finished batches so that a given record starts a
 * batch. Nothing is kept between calls.
 */
#include "recording/upload/VernaloUploadBatchPlanner.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "recording/store/VernaloRecordStoreNames.hpp"

namespace vernalo {

namespace {

using Planner = VernaloUploadBatchPlanner;
using Reason = VernaloScreenRecordingTelemetry::RecordDropReason;

// Points into the queue passed to the planner instead of copying the entry, so that queue must
// stay unchanged while candidates exist.
struct Candidate {
  const Planner::QueueEntry* entry;
  std::string recordingId;
  std::string timeOrderKey;  // the name's uuidv7 part
};

// Holds pointers to elements of the candidate vector it was built from; growing or reordering that
// vector while groups are in use would leave them dangling or wrong.
struct Group {
  std::string recordingId;
  std::vector<const Candidate*> records;  // in candidate order
};

constexpr std::int64_t kMaxMs = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinMs = std::numeric_limits<std::int64_t>::min();

// On overflow the signs decide the end of the range: unlike signs clamp to the minimum, like signs
// to the maximum. An enormous age cap thus becomes a very large limit and does not wrap to a
// negative one.
std::int64_t saturatingProduct(std::int64_t a, std::int64_t b) {
  std::int64_t product = 0;
  if (!__builtin_mul_overflow(a, b, &product)) return product;
  return (a < 0) != (b < 0) ? kMinMs : kMaxMs;
}

// Overflow with a negative b means the result was too large, otherwise too small; subtracting zero
// cannot overflow.
std::int64_t saturatingDifference(std::int64_t a, std::int64_t b) {
  std::int64_t difference = 0;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  return b < 0 ? kMaxMs : kMinMs;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A record exactly at the limit stays, since only a greater age is dropped. A record whose name
// yields no time is kept too and left to the other caps.
std::vector<Candidate> evictExpired(std::vector<Candidate> candidates, const Planner::Caps& caps,
                                    std::vector<Planner::Drop>& drops) {
  const std::int64_t limit = saturatingProduct(caps.maxAgeHours, Planner::kMillisecondsPerHour);
  std::vector<Candidate> kept;
  kept.reserve(candidates.size());
  for (Candidate& candidate : candidates) {
    const auto captured = Planner::captureTimeMs(candidate.timeOrderKey);
    if (captured && saturatingDifference(caps.nowMs, *captured) > limit) {
      drops.push_back({candidate.entry->filename, Reason::ageCap});
    } else {
      kept.push_back(std::move(candidate));
    }
  }
  return kept;
}

std::vector<Candidate> evictOverCount(std::vector<Candidate> candidates, const Planner::Caps& caps,
                                      std::vector<Planner::Drop>& drops) {
  const auto count = static_cast<std::int64_t>(candidates.size());
  if (count <= caps.maxRecords) return candidates;
  // A negative cap evicts everything, never more than there is.
  const auto surplus = static_cast<std::size_t>(count - std::max<std::int64_t>(caps.maxRecords, 0));
  // The oldest candidates are at the front: with five records and a cap of three, the first two
  // are dropped.
  for (std::size_t i = 0; i < surplus; ++i) {
    drops.push_back({candidates[i].entry->filename, Reason::countCap});
  }
  candidates.erase(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(surplus));
  return candidates;
}

std::vector<Candidate> evictOverBytes(std::vector<Candidate> candidates, const Planner::Caps& caps,
                                      std::vector<Planner::Drop>& drops) {
  // Summed wide, so no set of file sizes can overflow the total.
  __int128 total = 0;
  for (const Candidate& candidate : candidates) total += candidate.entry->byteSize;
  std::size_t evicted = 0;
  // Evicts from the oldest until the total fits; equal to the cap is enough. Sizes 40, 30 and 50
  // with a cap of 80 start at 120, lose the 40 and stop. The index check ends the loop when a
  // negative cap can never be met.
  while (total > caps.maxBytes && evicted < candidates.size()) {
    drops.push_back({candidates[evicted].entry->filename, Reason::byteCap});
    total -= candidates[evicted].entry->byteSize;
    ++evicted;
  }
  candidates.erase(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(evicted));
  return candidates;
}

std::vector<Group> groupsInOldestFirstOrder(const std::vector<Candidate>& candidates) {
  std::vector<Group> groups;
  std::unordered_map<std::string, std::size_t> indexOf;
  for (const Candidate& candidate : candidates) {
    // The map stores the position the new group is about to take, or returns the earlier one.
    // Positions stay valid when the group vector reallocates, and groups end up ordered by their
    // oldest record.
    auto [found, inserted] = indexOf.try_emplace(candidate.recordingId, groups.size());
    if (inserted) groups.push_back(Group{candidate.recordingId, {}});
    groups[found->second].records.push_back(&candidate);
  }
  return groups;
}

// Makes one counter per reason, in order of first appearance. Each counter built here carries the
// "reason" key, so the lookup cannot throw.
std::vector<VernaloUploadCounter> counters(const std::vector<Planner::Drop>& drops) {
  std::vector<VernaloUploadCounter> made;
  for (const Planner::Drop& drop : drops) {
    const std::string reason = rawValue(drop.reason);
    auto same = std::find_if(made.begin(), made.end(), [&](const VernaloUploadCounter& counter) {
      return counter.dimensions.at("reason") == reason;
    });
    if (same == made.end()) {
      made.push_back(
          {VernaloScreenRecordingTelemetry::Metric::recordsDropped, {{"reason", reason}}, 1});
    } else {
      ++same->count;
    }
  }
  return made;
}

void batchGroup(const Group& group, std::vector<Planner::Batch>& batches) {
  std::optional<VernaloScreenRecordingMode> mode;
  // The first declared mode, taken from the oldest record that has one, applies to the whole
  // group, including records that declare none.
  for (const Candidate* record : group.records) {
    if (record->entry->declaredMode) {
      mode = record->entry->declaredMode;
      break;
    }
  }
  const std::size_t size = Planner::batchSize(mode);
  std::size_t at = 0;
  while (at < group.records.size()) {
    const std::optional<std::string>& session = group.records[at]->entry->stateSessionId;
    Planner::Batch batch{group.recordingId, {}, mode};
    // A batch ends when it is full or the session changes, and order is never altered to fill it.
    // Sessions A, A, B, A with room for four give three batches: two records, one and one.
    while (at < group.records.size() && batch.filenames.size() < size &&
           group.records[at]->entry->stateSessionId == session) {
      batch.filenames.push_back(group.records[at]->entry->filename);
      ++at;
    }
    batches.push_back(std::move(batch));
  }
}

}  // namespace

// An absent mode compares unequal to wireframe and so gets the screenshot size.
std::size_t VernaloUploadBatchPlanner::batchSize(
    const std::optional<VernaloScreenRecordingMode>& mode) {
  return mode == VernaloScreenRecordingMode::wireframe ? kWireframeBatchSize : kScreenshotBatchSize;
}

std::optional<std::int64_t> VernaloUploadBatchPlanner::captureTimeMs(
    const std::string& timeOrderKey) {
  // The time is the first twelve hex digits, split by a hyphen at index 8. A key starting
  // 00000000-03e8 gives 1000 ms.
  if (timeOrderKey.size() < 13 || timeOrderKey[8] != '-') return std::nullopt;
  std::int64_t time = 0;
  for (std::size_t i = 0; i < 13; ++i) {
    if (i == 8) continue;
    const int digit = hexValue(timeOrderKey[i]);
    if (digit < 0) return std::nullopt;
    time = time * 16 + digit;  // twelve digits: at most 2^48 - 1
  }
  return time;
}

VernaloUploadBatchPlanner::Plan VernaloUploadBatchPlanner::plan(
    const std::vector<QueueEntry>& queue, const Caps& caps, const std::set<std::string>& inFlight,
    VernaloUploadPath path, const std::optional<std::string>& lane, bool runsCaps) {
  (void)path;  // both paths plan alike
  std::vector<Candidate> candidates;
  candidates.reserve(queue.size());
  for (const QueueEntry& entry : queue) {
    // Other names are skipped without a drop, so they count toward no cap and reach no batch.
    if (!recordstore::isRecordName(entry.filename)) continue;
    auto parts = recordstore::parseName(entry.filename);
    candidates.push_back(Candidate{&entry, std::move(parts->first), std::move(parts->second)});
  }
  // Hex digits of fixed width and the same letter case sort as text in time order. The filename
  // breaks ties, so the plan does not depend on the order of the queue.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) {
                     if (a.timeOrderKey != b.timeOrderKey) return a.timeOrderKey < b.timeOrderKey;
                     return a.entry->filename < b.entry->filename;
                   });

  Plan plan;
  // Each cap sees only what the one before it left, so a record is dropped for one reason at most.
  // This runs before the filters below, so waiting records and those of other lanes count toward
  // the caps too.
  if (runsCaps) {
    candidates = evictExpired(std::move(candidates), caps, plan.dropped);
    candidates = evictOverCount(std::move(candidates), caps, plan.dropped);
    candidates = evictOverBytes(std::move(candidates), caps, plan.dropped);
  }

  std::vector<Candidate> sendable;
  sendable.reserve(candidates.size());
  for (Candidate& candidate : candidates) {
    const QueueEntry& entry = *candidate.entry;
    if (entry.waiting) continue;
    if (lane && entry.lane != lane) continue;
    // Reached only by records this call could otherwise send, because waiting ones and other lanes
    // are passed over first. The drop applies even when the caps do not run.
    if (entry.sessionInherited || entry.stateSessionId == std::optional<std::string>("")) {
      plan.dropped.push_back({entry.filename, Reason::unreadable});
      continue;
    }
    sendable.push_back(std::move(candidate));
  }

  for (const Group& group : groupsInOldestFirstOrder(sendable)) {
    // One sendable record already in flight holds back its whole recording for this plan, so newer
    // records do not overtake it and it is not batched twice.
    const bool anyInFlight =
        !inFlight.empty() &&
        std::any_of(group.records.begin(), group.records.end(), [&](const Candidate* record) {
          return inFlight.contains(record->entry->filename);
        });
    if (anyInFlight) continue;
    batchGroup(group, plan.batches);
  }
  // Must come after the filter loop, which can still add drops.
  plan.counters = counters(plan.dropped);
  return plan;
}

// Makes the named record the first of its batch. With a batch size of four, cutting a b c d and e
// f of one recording at c gives a b, then c d e f. An index out of range, an unknown name or a
// record already in first place returns the batches unchanged.
std::vector<VernaloUploadBatchPlanner::Batch> VernaloUploadBatchPlanner::cut(
    const std::vector<Batch>& batches, std::size_t index, const std::string& filename) {
  if (index >= batches.size()) return batches;
  const Batch& batch = batches[index];
  const auto at = std::find(batch.filenames.begin(), batch.filenames.end(), filename);
  if (at == batch.filenames.end() || at == batch.filenames.begin()) return batches;

  std::vector<std::string> tail(at, batch.filenames.end());
  std::size_t after = index + 1;
  // Gathers only directly following batches of the same recording, which is how the planner lays
  // them out.
  while (after < batches.size() && batches[after].recordingId == batch.recordingId) {
    tail.insert(tail.end(), batches[after].filenames.begin(), batches[after].filenames.end());
    ++after;
  }

  std::vector<Batch> result(batches.begin(), batches.begin() + static_cast<std::ptrdiff_t>(index));
  result.push_back(Batch{batch.recordingId, {batch.filenames.begin(), at}, batch.mode});
  const std::size_t size = batchSize(batch.mode);
  for (std::size_t from = 0; from < tail.size(); from += size) {
    const std::size_t to = std::min(tail.size(), from + size);
    result.push_back(Batch{batch.recordingId,
                           {tail.begin() + static_cast<std::ptrdiff_t>(from),
                            tail.begin() + static_cast<std::ptrdiff_t>(to)},
                           batch.mode});
  }
  // Batches of later recordings follow unchanged, starting after the last one merged into the
  // tail.
  result.insert(result.end(), batches.begin() + static_cast<std::ptrdiff_t>(after), batches.end());
  return result;
}

}  // namespace vernalo
