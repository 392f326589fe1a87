#include "events/storage/BatchEventIndex.hpp"

#include <algorithm>

namespace vernalo {
namespace {

// std::push_heap keeps the largest first; the expiry order wants the earliest first.
template <class E>
bool laterExpiry(const E& a, const E& b) {
  return a.expiresAt > b.expiresAt;
}

const std::vector<BatchEventIndex::Place>& noPlaces() {
  static const std::vector<BatchEventIndex::Place> empty;
  return empty;
}

}  // namespace

bool BatchEventIndex::before(const Place& a, const Place& b) {
  if (a.createdAt != b.createdAt) return a.createdAt < b.createdAt;
  // The upper-case hexadecimal name sorts as the id's bytes do.
  return a.id.bytes() < b.id.bytes();
}

void BatchEventIndex::put(const BatchableEvent& event) {
  erase(event.id);
  Record record;
  record.createdAt = event.metadata.createdAt;
  record.expiresAt = event.metadata.expiresAt;
  record.size = event.metadata.sizeInBytes;
  record.lane = event.metadata.lane ? intern(*event.metadata.lane) : kNone;
  const std::string session = event.effectiveSessionId();
  record.session = session.empty() ? kNone : intern(session);

  Lane& lane = lanes_[record.lane];
  const Place place{record.createdAt, event.id};
  // New records are mostly the newest: the search ends at the back.
  auto at = std::upper_bound(lane.order.begin(), lane.order.end(), place, before);
  lane.order.insert(at, place);
  if (record.session == kNone) ++lane.waiting;
  records_.emplace(event.id, record);
  pushExpiry(record.expiresAt, event.id);
}

void BatchEventIndex::erase(const platform::Uuid& id) {
  auto found = records_.find(id);
  if (found == records_.end()) return;
  const Record record = found->second;
  records_.erase(found);
  auto lane = lanes_.find(record.lane);
  if (lane != lanes_.end()) {
    auto& order = lane->second.order;
    const Place place{record.createdAt, id};
    auto at = std::lower_bound(order.begin(), order.end(), place, before);
    if (at != order.end() && at->id == id) order.erase(at);
    if (record.session == kNone) --lane->second.waiting;
    if (order.empty()) lanes_.erase(lane);
  }
  release(record.lane);
  release(record.session);
  compactExpiry();
}

void BatchEventIndex::clear() {
  records_.clear();
  lanes_.clear();
  expiry_.clear();
  expiry_.shrink_to_fit();
  texts_.assign(1, SharedText{});
  handles_.clear();
  freeHandles_.clear();
}

const BatchEventIndex::Record* BatchEventIndex::find(const platform::Uuid& id) const {
  auto found = records_.find(id);
  return found == records_.end() ? nullptr : &found->second;
}

std::optional<BatchEventIndex::Handle> BatchEventIndex::laneHandle(const std::string& lane) const {
  auto found = handles_.find(lane);
  if (found == handles_.end() || !lanes_.contains(found->second)) return std::nullopt;
  return found->second;
}

const std::string& BatchEventIndex::text(Handle handle) const { return texts_.at(handle).text; }

const std::vector<BatchEventIndex::Place>& BatchEventIndex::order(Handle lane) const {
  auto found = lanes_.find(lane);
  return found == lanes_.end() ? noPlaces() : found->second.order;
}

std::int64_t BatchEventIndex::waiting(Handle lane) const {
  auto found = lanes_.find(lane);
  return found == lanes_.end() ? 0 : found->second.waiting;
}

std::set<std::string> BatchEventIndex::laneIds() const {
  std::set<std::string> ids;
  for (const auto& [handle, lane] : lanes_) {
    if (handle != kNone) ids.insert(texts_[handle].text);
  }
  return ids;
}

std::vector<BatchEventIndex::Handle> BatchEventIndex::lanes() const {
  std::vector<Handle> handles;
  handles.reserve(lanes_.size());
  for (const auto& entry : lanes_) handles.push_back(entry.first);
  return handles;
}

// ---- expiry order ----

void BatchEventIndex::pushExpiry(ReferenceSeconds expiresAt, const platform::Uuid& id) {
  expiry_.push_back(Expiry{expiresAt, id});
  std::push_heap(expiry_.begin(), expiry_.end(), laterExpiry<Expiry>);
}

void BatchEventIndex::compactExpiry() {
  if (expiry_.size() <= 2 * records_.size() + 64) return;
  std::erase_if(expiry_, [this](const Expiry& entry) {
    auto found = records_.find(entry.id);
    return found == records_.end() || found->second.expiresAt != entry.expiresAt;
  });
  // A record put twice with one expiry has two entries; one is enough.
  std::sort(expiry_.begin(), expiry_.end(),
            [](const Expiry& a, const Expiry& b) { return a.id.bytes() < b.id.bytes(); });
  expiry_.erase(std::unique(expiry_.begin(), expiry_.end(),
                            [](const Expiry& a, const Expiry& b) { return a.id == b.id; }),
                expiry_.end());
  std::make_heap(expiry_.begin(), expiry_.end(), laterExpiry<Expiry>);
}

const BatchEventIndex::Expiry* BatchEventIndex::earliestExpiry() {
  while (!expiry_.empty()) {
    const Expiry& top = expiry_.front();
    auto found = records_.find(top.id);
    if (found != records_.end() && found->second.expiresAt == top.expiresAt) return &top;
    std::pop_heap(expiry_.begin(), expiry_.end(), laterExpiry<Expiry>);
    expiry_.pop_back();
  }
  return nullptr;
}

std::vector<platform::Uuid> BatchEventIndex::takeExpired(ReferenceSeconds now) {
  std::vector<platform::Uuid> ids;
  UuidSet named;  // a record entered twice with one expiry is named once
  for (const Expiry* earliest = earliestExpiry(); earliest && now > earliest->expiresAt;
       earliest = earliestExpiry()) {
    if (named.insert(earliest->id).second) ids.push_back(earliest->id);
    std::pop_heap(expiry_.begin(), expiry_.end(), laterExpiry<Expiry>);
    expiry_.pop_back();
  }
  return ids;
}

void BatchEventIndex::watchExpiry(const platform::Uuid& id) {
  if (const Record* record = find(id)) pushExpiry(record->expiresAt, id);
}

// ---- shared texts ----

BatchEventIndex::Handle BatchEventIndex::intern(std::string_view text) {
  auto found = handles_.find(std::string(text));
  if (found != handles_.end()) {
    ++texts_[found->second].uses;
    return found->second;
  }
  Handle handle = kNone;
  if (!freeHandles_.empty()) {
    handle = freeHandles_.back();
    freeHandles_.pop_back();
    texts_[handle] = SharedText{std::string(text), 1};
  } else {
    handle = static_cast<Handle>(texts_.size());
    texts_.push_back(SharedText{std::string(text), 1});
  }
  handles_.emplace(std::string(text), handle);
  return handle;
}

void BatchEventIndex::release(Handle handle) {
  if (handle == kNone) return;
  SharedText& shared = texts_[handle];
  if (--shared.uses > 0) return;
  handles_.erase(shared.text);
  shared = SharedText{};
  freeHandles_.push_back(handle);
}

}  // namespace vernalo
