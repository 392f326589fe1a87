// The event store's read side: expiry, batch selection, the threshold measure and the counts.

#include <algorithm>
#include <limits>

#include "core/log/SdkLogger.hpp"
#include "events/seams/DroppedEventsSeam.hpp"
#include "events/storage/BatchEventStorage.hpp"
#include "events/storage/BatchEventStorageBlocks.hpp"

namespace vernalo {
namespace {

// Expired means strictly later than expiresAt: a record is still live at its expiry instant.
bool hasExpired(ReferenceSeconds expiresAt, ReferenceSeconds now) { return now > expiresAt; }

}  // namespace

bool BatchEventStorage::isHeld(const platform::Uuid& id) const {
  return windowMembers_.contains(id);
}

std::vector<BatchableEvent> BatchEventStorage::liveEvents(ReferenceSeconds now) {
  auto events = loadAllEvents();
  std::vector<bool> expired(events.size(), false);
  bool anyExpired = false;
  for (std::size_t i = 0; i < events.size(); ++i) {
    expired[i] = hasExpired(events[i].metadata.expiresAt, now);
    anyExpired = anyExpired || expired[i];
  }
  if (!anyExpired) return events;

  std::int64_t deleted = 0;
  std::vector<BatchableEvent> live;
  live.reserve(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (!expired[i]) {
      live.push_back(std::move(events[i]));
    } else if (removeEvent(events[i].id)) {
      ++deleted;
    }
  }
  DroppedEventsSeam::record("age_cap", deleted, "");
  return live;
}

std::vector<BatchableEvent> BatchEventStorage::getEventsForBatch(const std::string& lane,
                                                                 std::int64_t maxCount,
                                                                 std::int64_t maxSize,
                                                                 const UuidSet& excluding) {
  return exclusive("getEventsForBatch", [&] {
    struct Candidate {
      BatchableEvent event;
      std::string session;
    };
    std::vector<Candidate> candidates;
    for (auto& event : liveEvents(detail::nowSeconds())) {
      if (!event.metadata.lane || *event.metadata.lane != lane) continue;
      if (excluding.contains(event.id) || isHeld(event.id)) continue;
      std::string session = event.effectiveSessionId();
      if (session.empty()) continue;
      candidates.push_back(Candidate{std::move(event), std::move(session)});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) {
                       return a.event.metadata.createdAt < b.event.metadata.createdAt;
                     });
    std::vector<BatchableEvent> batch;
    if (candidates.empty()) return batch;

    const std::string& session = candidates.front().session;
    const std::size_t countLimit = maxCount <= 0 ? 1 : static_cast<std::size_t>(maxCount);
    std::int64_t total = 0;
    for (auto& candidate : candidates) {
      if (candidate.session != session) break;
      if (batch.size() >= countLimit) break;
      const std::int64_t size = std::max<std::int64_t>(candidate.event.metadata.sizeInBytes, 0);
      if (!batch.empty() && maxSize > 0 && size > maxSize - total) break;
      if (__builtin_add_overflow(total, size, &total))
        total = std::numeric_limits<std::int64_t>::max();
      batch.push_back(std::move(candidate.event));
    }
    la.verbose([&] {
      return "Selected " + std::to_string(batch.size()) +
             " events of one session for a batch, total size: " + std::to_string(total) + " bytes";
    });
    return batch;
  });
}

BatchEventStorage::ThresholdMeasure BatchEventStorage::thresholdMeasure(const std::string& lane,
                                                                        const UuidSet& excluding) {
  return exclusive("thresholdMeasure", [&] {
    if (!indexBuilt_) loadAllEvents();
    const ReferenceSeconds now = detail::nowSeconds();
    ThresholdMeasure measure;
    for (const auto& [id, entry] : index_) {
      if (!entry.lane || *entry.lane != lane || entry.waiting) continue;
      if (hasExpired(entry.expiresAt, now) || excluding.contains(id) || isHeld(id)) continue;
      ++measure.count;
      if (__builtin_add_overflow(measure.bytes, std::max<std::int64_t>(entry.size, 0),
                                 &measure.bytes)) {
        measure.bytes = std::numeric_limits<std::int64_t>::max();
      }
    }
    return measure;
  });
}

BatchEventStorage::EventCount BatchEventStorage::eventCount(const std::string& lane) {
  return exclusive("eventCount", [&] {
    EventCount count;
    for (const auto& event : loadAllEvents()) {
      if (!event.metadata.lane || *event.metadata.lane != lane) continue;
      ++count.all;
      if (event.effectiveSessionId().empty()) ++count.waiting;
    }
    return count;
  });
}

std::set<std::string> BatchEventStorage::laneIds() {
  return exclusive("laneIds", [&] {
    std::set<std::string> lanes;
    for (const auto& event : loadAllEvents()) {
      if (event.metadata.lane) lanes.insert(*event.metadata.lane);
    }
    return lanes;
  });
}

}  // namespace vernalo
