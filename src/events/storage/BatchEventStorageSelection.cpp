// The event store's read side: expiry, batch selection, the threshold measure and the counts.

#include <algorithm>
#include <limits>
#include <map>
#include <string>

#include "core/log/SdkLogger.hpp"
#include "events/storage/BatchEventStorage.hpp"
#include "events/storage/BatchEventStorageBlocks.hpp"

namespace vernalo {
namespace {

// Expired means strictly later than expiresAt: a record is still live at its expiry instant.
bool hasExpired(ReferenceSeconds expiresAt, ReferenceSeconds now) { return now > expiresAt; }

}  // namespace

// A record is held while either set names it: a foreground window not yet settled, or a commit not
// yet acknowledged. Leaving one set does not free it while the other still has it, so code that
// erases from a set must ask again here before it clears the index's held mark.
bool BatchEventStorage::isHeld(const platform::Uuid& id) const {
  return windowMembers_.contains(id) || unsynced_.contains(id);
}

// Takes the expired ids out of the index and deletes their records. An id that is not deleted in
// this pass has to go back through watchExpiry, or later passes would not be offered it again.
// Tallies are kept by lane, and noteRemoval runs only if at least one record really went.
void BatchEventStorage::deleteExpired(ReferenceSeconds now) {
  const auto expired = index_.takeExpired(now);
  if (expired.empty()) return;
  std::map<std::string, EvictionReport::Tally> deleted;
  for (const auto& id : expired) {
    if (unsynced_.contains(id)) {
      index_.watchExpiry(id);  // its commit still syncs it: deleted once acknowledged
      continue;
    }
    // Lane and creation time are read before removeEvent, because the index entry they come from
    // may be gone afterwards. Without an entry, the current time stands in for the creation time.
    const std::string lane = laneOf(id);
    const IndexEntry* entry = index_.find(id);
    const ReferenceSeconds createdAt = entry != nullptr ? entry->createdAt : now;
    if (removeEvent(id)) {
      deleted[lane].add(createdAt);
    } else {
      index_.watchExpiry(id);  // still there: tried again by the next operation
    }
  }
  reportEvictions("age_cap", deleted, now);
  if (!deleted.empty()) noteRemoval(false);
}

// Reads one record from disk and brings the index into line with what was found. No event comes
// back for a file that is gone or was kept on disk unread, so callers must test read.event first.
// The unreadable count is the caller's own variable, which lets a loop add up its failures and
// report them once at the end.
BatchEventStorage::IndexedRead BatchEventStorage::readIndexed(const platform::Uuid& id,
                                                              std::int64_t& unreadable) {
  IndexedRead read;
  std::int64_t bytes = 0;
  // A commit may still be writing its file (a rewrite reads records before they are acknowledged).
  if (unsynced_.contains(id)) writeOutstanding();
  const std::string name = nameFor(id);
  switch (readRecordFile(storageURL_ / name, name, read.event, unreadable, bytes)) {
    case FileRead::gone:
      index_.erase(id);
      break;
    case FileRead::keptOnDisk:
      break;
    case FileRead::loaded: {
      // The file is the truth: an index entry that says otherwise (the file was changed behind the
      // store's back) is replaced.
      const IndexEntry* known = index_.find(id);
      const auto& metadata = read.event->metadata;
      const std::string session = read.event->effectiveSessionId();
      // In the index kNone stands for "absent", so it matches only a file with no lane, or one
      // whose effective session id is empty. An entry of size 300 against a file whose metadata
      // says 320 is a mismatch: the entry is replaced and indexChanged tells the caller that the
      // order it is walking may have moved.
      const bool same =
          known != nullptr && known->createdAt == metadata.createdAt &&
          known->expiresAt == metadata.expiresAt && known->size == metadata.sizeInBytes &&
          (known->lane == BatchEventIndex::kNone
               ? !metadata.lane
               : metadata.lane && index_.text(known->lane) == *metadata.lane) &&
          (known->session == BatchEventIndex::kNone ? session.empty()
                                                    : index_.text(known->session) == session);
      if (!same) {
        index_.put(*read.event, known != nullptr ? known->fileBytes : 0);
        read.indexChanged = true;
      }
      break;
    }
  }
  return read;
}

// Walks the lane in index order and offers each eligible record to take, which decides whether it
// counts. The batch is a run of one session, ended by the first eligible record that belongs to
// another session or breaks a limit. With maxCount 3, maxSize 100 and sizes 60, 30 and 20, the
// first two are taken, 20 exceeds the 10 left, and 90 is returned.
template <class Take>
std::int64_t BatchEventStorage::walkBatch(BatchEventIndex::Handle lane, std::int64_t maxCount,
                                          std::int64_t maxSize, const UuidSet& excluding,
                                          ReferenceSeconds now, Take take) {
  // A zero or negative count acts as 1, which also keeps a negative value from turning into a huge
  // unsigned limit.
  const std::size_t countLimit = maxCount <= 0 ? 1 : static_cast<std::size_t>(maxCount);
  std::optional<BatchEventIndex::Handle> session;
  std::size_t taken = 0;
  std::int64_t total = 0;
  std::size_t at = 0;
  while (true) {
    const auto& order = index_.order(lane);  // looked up afresh: a take may change it
    if (at >= order.size()) break;
    const platform::Uuid id = order[at].id;
    // This is a copy on purpose: take may erase or replace the entry, and the session and size are
    // still needed after it.
    const IndexEntry record = *index_.find(id);
    // These records are stepped over before the session and limit checks, so a held or excluded
    // record of another session does not end the batch.
    if (now > record.expiresAt || record.session == BatchEventIndex::kNone ||
        excluding.contains(id) || isHeld(id)) {
      ++at;
      continue;
    }
    // Stopping here, rather than skipping ahead, keeps later records of the same session from
    // overtaking the other session's record.
    if (session && record.session != *session) break;
    if (taken >= countLimit) break;
    const std::int64_t size = std::max<std::int64_t>(record.size, 0);
    // The first record is taken whatever its size, so one larger than maxSize cannot block the
    // lane. A maxSize of zero or less means no size limit. Comparing with the remainder avoids
    // overflow in total + size: with a limit of 100 and 60 taken, 40 fits and 41 ends the batch.
    if (taken > 0 && maxSize > 0 && size > maxSize - total) break;
    const WalkStep step = take(id);
    if (step == WalkStep::stop) break;
    if (step == WalkStep::passed) {
      // Dropped from the index (it is no longer at `at`), or kept on disk for a later pass.
      if (index_.find(id) != nullptr) ++at;
      continue;
    }
    // The session is fixed only by a record really taken, so an unreadable one at the front does
    // not decide it.
    session = record.session;
    ++taken;
    if (__builtin_add_overflow(total, size, &total))
      total = std::numeric_limits<std::int64_t>::max();
    ++at;
  }
  return total;
}

std::vector<BatchableEvent> BatchEventStorage::selectBatch(
    const std::string& lane, std::int64_t maxCount, std::int64_t maxSize, const UuidSet& excluding,
    ReferenceSeconds now, std::int64_t& total) {
  std::vector<BatchableEvent> batch;
  std::int64_t unreadable = 0;
  // Only the records taken are read. A record read on the way that is unreadable drops out as if
  // the walk had never met it; one whose file says other than the index makes the walk start again
  // on the corrected index.
  bool again = true;
  // Each restart follows a correction to the index, and the bound stops files that keep
  // disagreeing from looping without end. While three records stay indexed, at most four rounds
  // run.
  for (std::size_t rounds = 0; again && rounds <= index_.size(); ++rounds) {
    again = false;
    // A correction can change order, session or size, so the partial batch and its total are
    // thrown away and built again.
    batch.clear();
    total = 0;
    const auto handle = index_.laneHandle(lane);
    if (!handle) break;
    total = walkBatch(*handle, maxCount, maxSize, excluding, now, [&](const platform::Uuid& id) {
      auto read = readIndexed(id, unreadable);
      // readIndexed has already corrected the entry. The loaded event is not used yet, because its
      // place in the batch was judged by the old entry.
      if (read.indexChanged) {
        again = true;
        return WalkStep::stop;
      }
      if (!read.event) return WalkStep::passed;
      batch.push_back(std::move(*read.event));
      return WalkStep::taken;
    });
  }
  reportDropped("unreadable", unreadable, "");
  return batch;
}

// Expiry and selection share one time reading. Nothing here marks the returned records as handed
// out, so a caller with a batch in flight must pass its ids in excluding, or the next call can
// select them again.
std::vector<BatchableEvent> BatchEventStorage::getEventsForBatch(const std::string& lane,
                                                                 std::int64_t maxCount,
                                                                 std::int64_t maxSize,
                                                                 const UuidSet& excluding) {
  return exclusive("getEventsForBatch", [&] {
    ensureIndex();
    const ReferenceSeconds now = detail::nowSeconds();
    deleteExpired(now);
    std::int64_t total = 0;
    auto batch = selectBatch(lane, maxCount, maxSize, excluding, now, total);
    if (batch.empty()) return batch;
    la.verbose([&] {
      return "Selected " + std::to_string(batch.size()) +
             " events of one session for a batch, total size: " + std::to_string(total) + " bytes";
    });
    return batch;
  });
}

// Runs the same walk as getEventsForBatch but accepts each record from its index entry, without
// opening files. The result can therefore differ from the real batch when a file is unreadable or
// disagrees with the index.
BatchEventStorage::ThresholdMeasure BatchEventStorage::measureNextBatch(const std::string& lane,
                                                                        std::int64_t maxCount,
                                                                        std::int64_t maxSize,
                                                                        const UuidSet& excluding) {
  return exclusive("measureNextBatch", [&] {
    ensureIndex();
    const ReferenceSeconds now = detail::nowSeconds();
    deleteExpired(now);
    ThresholdMeasure measure;
    const auto handle = index_.laneHandle(lane);
    if (!handle) return measure;
    measure.bytes =
        walkBatch(*handle, maxCount, maxSize, excluding, now, [&](const platform::Uuid&) {
          ++measure.count;
          return WalkStep::taken;
        });
    return measure;
  });
}

// Measures all ready records of the lane, across sessions and without count or size limits. It
// deletes nothing: once something has expired, the slower walk leaves expired records out of the
// sum instead.
BatchEventStorage::ThresholdMeasure BatchEventStorage::thresholdMeasure(const std::string& lane,
                                                                        const UuidSet& excluding) {
  return exclusive("thresholdMeasure", [&] {
    ensureIndex();
    const ReferenceSeconds now = detail::nowSeconds();
    ThresholdMeasure measure;
    const auto handle = index_.laneHandle(lane);
    if (!handle) return measure;
    if (!index_.anyExpired(now)) {
      // The lane's running totals, less the few records in flight: no walk over the queue.
      const BatchEventIndex::Totals ready = index_.ready(*handle);
      measure = ThresholdMeasure{ready.count, ready.bytes};
      for (const auto& id : excluding) {
        const IndexEntry* entry = index_.find(id);
        // Only a record that the ready totals included may be subtracted: same lane, with a
        // session, and not held. With 5 ready records of 500 bytes, excluding one ready record of
        // 120 bytes and one held record gives 4 and 380.
        if (entry == nullptr || entry->lane != *handle ||
            entry->session == BatchEventIndex::kNone || entry->held) {
          continue;
        }
        --measure.count;
        // A sum at the maximum has been clamped, so its true value is unknown and subtracting from
        // it would give a false figure.
        if (measure.bytes != std::numeric_limits<std::int64_t>::max()) {
          measure.bytes -= std::max<std::int64_t>(entry->size, 0);
        }
      }
      return measure;
    }
    for (const auto& place : index_.order(*handle)) {
      const IndexEntry& entry = *index_.find(place.id);
      if (entry.session == BatchEventIndex::kNone) continue;
      if (hasExpired(entry.expiresAt, now) || excluding.contains(place.id) || isHeld(place.id)) {
        continue;
      }
      ++measure.count;
      if (__builtin_add_overflow(measure.bytes, std::max<std::int64_t>(entry.size, 0),
                                 &measure.bytes)) {
        measure.bytes = std::numeric_limits<std::int64_t>::max();
      }
    }
    return measure;
  });
}

// Counts from the index without an expiry pass, so expired records still indexed are part of
// count.all. An unknown lane gives a default count, not a failure.
BatchEventStorage::Counted BatchEventStorage::eventCount(const std::string& lane) {
  return exclusive("eventCount", [&]() -> Counted {
    // The load is called directly here so that its failure reaches the caller, instead of looking
    // like an empty lane.
    if (!indexBuilt_) {
      auto loaded = loadEachEvent({});
      if (!loaded) {
        const BatchStorageFailure failure = loaded.error();
        la.error([&] {
          return "Could not count the events of lane " + lane + ": " + describe(failure);
        });
        return std::unexpected(failure);
      }
    }
    EventCount count;
    const auto handle = index_.laneHandle(lane);
    if (!handle) return count;
    count.all = static_cast<std::int64_t>(index_.order(*handle).size());
    count.waiting = index_.waiting(*handle);
    return count;
  });
}

// No expiry pass runs first; the answer is whatever lanes the index knows at that moment.
std::set<std::string> BatchEventStorage::laneIds() {
  return exclusive("laneIds", [&] {
    ensureIndex();
    return index_.laneIds();
  });
}

}  // namespace vernalo
