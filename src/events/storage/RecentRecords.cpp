/*
 * Holds just-written records in memory under their file names and hands one back in place of a
 * decoding when the bytes read match it by length and hash. keep() adds an entry; decode(),
 * forget() and clear() take entries out. Throughout, bytes_ is the sum of weight() over the map's
 * entries.
 */
#include "events/storage/RecentRecords.hpp"

#include <cmath>
#include <functional>
#include <string_view>
#include <utility>

namespace vernalo {

std::int64_t RecentRecords::weight(const Kept& kept) {
  return static_cast<std::int64_t>(kept.event.payload.size() + kept.event.type.size() +
                                   kept.event.requestId.size() + kept.event.timestamp.size() +
                                   sizeof(Kept));
}

void RecentRecords::keep(const std::string& name, std::string_view encoded,
                         const BatchableEvent& event) {
  // The file form writes dates as JSON numbers: one that is not finite would not read back.
  if (!std::isfinite(event.metadata.createdAt) || !std::isfinite(event.metadata.expiresAt)) return;
  // The older entry goes first, so its weight does not count against the new one; if there is then
  // no room, the name has no entry.
  forget(name);
  Kept kept{encoded.size(), std::hash<std::string_view>{}(encoded), event};
  const std::int64_t added = weight(kept);
  if (bytes_ + added > maxBytes_) return;
  bytes_ += added;
  records_.insert_or_assign(name, std::move(kept));
}

json::Decoded<BatchableEvent> RecentRecords::decode(const std::string& name,
                                                    std::string_view bytes) {
  const auto found = records_.find(name);
  if (found == records_.end()) return BatchableEvent::decode(bytes);
  Kept kept = std::move(found->second);
  // Moving the record keeps the sizes weight() reads, so exactly what keep() added is taken off.
  bytes_ -= weight(kept);
  records_.erase(found);
  if (kept.length != bytes.size() || kept.hash != std::hash<std::string_view>{}(bytes)) {
    return BatchableEvent::decode(bytes);
  }
  return std::move(kept.event);
}

void RecentRecords::forget(const std::string& name) {
  if (const auto found = records_.find(name); found != records_.end()) {
    bytes_ -= weight(found->second);
    records_.erase(found);
  }
}

void RecentRecords::clear() {
  records_.clear();
  bytes_ = 0;
}

}  // namespace vernalo
