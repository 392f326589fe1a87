#include "events/storage/RecentRecords.hpp"

#include <cmath>
#include <utility>

namespace vernalo {

std::int64_t RecentRecords::weight(const Kept& kept) {
  return static_cast<std::int64_t>(kept.encoded.size() + kept.event.payload.size() +
                                   kept.event.type.size() + kept.event.requestId.size() +
                                   kept.event.timestamp.size() + sizeof(Kept));
}

void RecentRecords::keep(const std::string& name, std::string encoded,
                         const BatchableEvent& event) {
  // The file form writes dates as JSON numbers: one that is not finite would not read back.
  if (!std::isfinite(event.metadata.createdAt) || !std::isfinite(event.metadata.expiresAt)) return;
  forget(name);
  Kept kept{std::move(encoded), event};
  const std::int64_t added = weight(kept);
  if (bytes_ + added > maxBytes_) return;
  bytes_ += added;
  records_.insert_or_assign(name, std::move(kept));
}

json::Decoded<BatchableEvent> RecentRecords::decode(const std::string& name,
                                                    std::string_view bytes) {
  const auto found = records_.find(name);
  if (found == records_.end()) {
    if (auto ahead = takeLookedAhead(name, bytes)) return std::move(*ahead);
    return BatchableEvent::decode(bytes);
  }
  Kept kept = std::move(found->second);
  bytes_ -= weight(kept);
  records_.erase(found);
  if (kept.encoded != bytes) return BatchableEvent::decode(bytes);
  return std::move(kept.event);
}

json::Decoded<BatchableEvent> RecentRecords::peek(const std::string& name, std::string_view bytes) {
  const auto found = records_.find(name);
  if (found != records_.end()) {
    if (found->second.encoded == bytes) return found->second.event;
    forget(name);
    return BatchableEvent::decode(bytes);
  }
  const auto ahead = lookedAhead_.find(name);
  if (ahead != lookedAhead_.end()) {
    if (ahead->second.encoded == bytes) return ahead->second.event;
    lookAheadBytes_ -= weight(ahead->second);
    lookedAhead_.erase(ahead);
  }
  auto decoded = BatchableEvent::decode(bytes);
  if (decoded) {
    // Exactly what decoding these bytes gives, so the read that takes it finds the same record.
    Kept kept{std::string(bytes), *decoded};
    const std::int64_t added = weight(kept);
    if (lookAheadBytes_ + added <= maxLookAheadBytes_) {
      lookAheadBytes_ += added;
      lookedAhead_.emplace(name, std::move(kept));
    }
  }
  return decoded;
}

std::optional<BatchableEvent> RecentRecords::takeLookedAhead(const std::string& name,
                                                             std::string_view bytes) {
  const auto ahead = lookedAhead_.find(name);
  if (ahead == lookedAhead_.end()) return std::nullopt;
  Kept kept = std::move(ahead->second);
  lookAheadBytes_ -= weight(kept);
  lookedAhead_.erase(ahead);
  if (kept.encoded != bytes) return std::nullopt;
  return std::move(kept.event);
}

void RecentRecords::beginLookAhead() {
  lookedAhead_.clear();
  lookAheadBytes_ = 0;
}

void RecentRecords::forget(const std::string& name) {
  if (const auto found = records_.find(name); found != records_.end()) {
    bytes_ -= weight(found->second);
    records_.erase(found);
  }
  if (const auto ahead = lookedAhead_.find(name); ahead != lookedAhead_.end()) {
    lookAheadBytes_ -= weight(ahead->second);
    lookedAhead_.erase(ahead);
  }
}

void RecentRecords::clear() {
  records_.clear();
  bytes_ = 0;
  beginLookAhead();
}

}  // namespace vernalo
