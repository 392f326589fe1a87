/*
 * Keeps an in-memory index of queued events, so that lookups, per-lane order, totals and expiry
 * need no file reads. Records live in numbered slots; a hash table maps ids to slots, each lane
 * lists its slots by creation time, and a heap orders expiries. Lane and session texts are stored
 * once and counted by use. A put first erases any record with the same id, then enters the new one
 * in all these structures, and an erase undoes this except for heap entries, which go stale and
 * are dropped later.
 */
#include "events/storage/BatchEventIndex.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vernalo {
namespace {

// std::push_heap keeps the largest first; the expiry order wants the earliest first.
template <class E>
bool laterExpiry(const E& a, const E& b) {
  // With this reversed comparison, expiries 30, 10 and 20 put 10 at the front of the heap.
  return a.expiresAt > b.expiresAt;
}

// Grows a full vector by a quarter rather than doubling it: the index's arrays are most of its
// memory, and a queue near its cap stays near it.
template <class V>
void makeRoom(V& values) {
  if (values.size() < values.capacity()) return;
  // A full capacity of 100 grows to 141, and an empty vector to 16. Growth moves the elements, so
  // iterators and pointers taken earlier become invalid.
  values.reserve(values.capacity() + values.capacity() / 4 + 16);
}

// Folds high bits into the low ones, which are the bits the table mask keeps. Every step can be
// undone, so two different values never mix to the same result.
std::uint64_t mix(std::uint64_t value) {
  value ^= value >> 33;
  value *= 0xFF51AFD7ED558CCDULL;
  value ^= value >> 33;
  value *= 0xC4CEB9FE1A85EC53ULL;
  value ^= value >> 33;
  return value;
}

// Must be a power of two: positions are wrapped with size - 1 as a bit mask, and doubling keeps
// that valid.
constexpr std::size_t kMinimumTable = 16;

}  // namespace

bool BatchEventIndex::before(const Place& a, const Place& b) {
  if (a.createdAt != b.createdAt) return a.createdAt < b.createdAt;
  // The upper-case hexadecimal name sorts as the id's bytes do.
  return a.id.bytes() < b.id.bytes();
}

bool BatchEventIndex::slotBefore(Slot a, Slot b) const {
  const Entry& x = entries_[a];
  const Entry& y = entries_[b];
  return before(Place{x.record.createdAt, x.id}, Place{y.record.createdAt, y.id});
}

// Adds a record to its lane's totals with sign +1 and takes it out with -1. The record must be
// unchanged between the two calls, or the totals drift.
void BatchEventIndex::count(Lane& lane, const Record& record, int sign) {
  if (record.session == kNone) lane.waiting += sign;
  if (!isReady(record)) return;
  // A negative size counts as 0 both when added and when removed.
  const auto size = static_cast<unsigned __int128>(std::max<std::int64_t>(record.size, 0));
  lane.readyCount += sign;
  if (sign > 0) {
    lane.readyBytes += size;
  } else {
    lane.readyBytes -= size;
  }
}

void BatchEventIndex::put(const BatchableEvent& event, std::int64_t fileBytes) {
  const Record* previous = find(event.id);
  // The held flag survives a replacement. It is copied before the erase because `previous` points
  // into a slot that is about to be freed and reused.
  const bool held = previous != nullptr && previous->held;
  erase(event.id);
  Record record;
  record.held = held;
  record.createdAt = event.metadata.createdAt;
  record.expiresAt = event.metadata.expiresAt;
  record.size = event.metadata.sizeInBytes;
  record.fileBytes = fileBytes;
  record.lane = event.metadata.lane ? intern(*event.metadata.lane) : kNone;
  const std::string session = event.effectiveSessionId();
  // A record without a session gets kNone, which is what count() tallies as waiting.
  record.session = session.empty() ? kNone : intern(session);

  const Slot slot = allocateSlot();
  entries_[slot] = Entry{event.id, record};
  // Must follow the line above, since the table position is computed from the id stored in the
  // slot.
  tableInsert(slot);

  Lane& lane = lanes_[record.lane];
  // New records are mostly the newest: the search ends at the back.
  auto at = std::upper_bound(lane.order.begin(), lane.order.end(), slot,
                             [this](Slot a, Slot b) { return slotBefore(a, b); });
  // The position is kept as an offset because makeRoom may reallocate the vector and invalidate
  // `at`.
  const auto offset = at - lane.order.begin();
  makeRoom(lane.order);
  lane.order.insert(lane.order.begin() + offset, slot);
  count(lane, record, +1);
  pushExpiry(slot);
}

void BatchEventIndex::setHeld(const platform::Uuid& id, bool held) {
  const Slot slot = slotOf(id);
  if (slot == kNoSlot) return;
  Record& record = entries_[slot].record;
  if (record.held == held) return;
  Lane& lane = lanes_[record.lane];
  // The record leaves the totals under its old flag and rejoins under the new one. Lane order and
  // expiry do not depend on the flag, so they stay untouched.
  count(lane, record, -1);
  record.held = held;
  count(lane, record, +1);
}

void BatchEventIndex::erase(const platform::Uuid& id) {
  const Slot slot = slotOf(id);
  if (slot == kNoSlot) return;
  const Record record = entries_[slot].record;
  auto lane = lanes_.find(record.lane);
  if (lane != lanes_.end()) {
    auto& order = lane->second.order;
    // The binary search compares stored records, so the slot's entry must still hold the old data
    // here.
    auto at = std::lower_bound(order.begin(), order.end(), slot,
                               [this](Slot a, Slot b) { return slotBefore(a, b); });
    if (at != order.end() && *at == slot) order.erase(at);
    count(lane->second, record, -1);
    // A lane exists only while it has records, which is what laneHandle(), laneIds() and lanes()
    // rely on.
    if (order.empty()) lanes_.erase(lane);
  }
  // The id is known to be in the table because slotOf() found it above; tableErase() does not
  // check for itself.
  tableErase(id);
  inUse_[slot] = false;
  freeSlots_.push_back(slot);
  --count_;
  release(record.lane);
  release(record.session);
  // Runs last, when the slot is marked free and the count is lowered, so this record's heap
  // entries already count as stale.
  compactExpiry();
}

void BatchEventIndex::clear() {
  entries_ = {};
  inUse_ = {};
  freeSlots_ = {};
  table_ = {};
  count_ = 0;
  lanes_.clear();
  expiry_ = {};
  // One blank text stays at index 0, so after a clear intern() hands out handles from 1.
  texts_.assign(1, SharedText{});
  handles_.clear();
  freeHandles_.clear();
}

// The pointer leads into the slot array, so use it before the next put, erase or clear.
const BatchEventIndex::Record* BatchEventIndex::find(const platform::Uuid& id) const {
  const Slot slot = slotOf(id);
  return slot == kNoSlot ? nullptr : &entries_[slot].record;
}

std::optional<BatchEventIndex::Handle> BatchEventIndex::laneHandle(const std::string& lane) const {
  auto found = handles_.find(lane);
  // Sessions share the handle map with lanes, so a known text is a lane only if records are filed
  // under it.
  if (found == handles_.end() || !lanes_.contains(found->second)) return std::nullopt;
  return found->second;
}

// A handle stays meaningful only while some record uses it; once released, it may be given to
// another text.
const std::string& BatchEventIndex::text(Handle handle) const { return texts_.at(handle).text; }

BatchEventIndex::Order BatchEventIndex::order(Handle lane) const {
  auto found = lanes_.find(lane);
  return found == lanes_.end() ? Order(nullptr, &entries_) : Order(&found->second.order, &entries_);
}

std::int64_t BatchEventIndex::waiting(Handle lane) const {
  auto found = lanes_.find(lane);
  return found == lanes_.end() ? 0 : found->second.waiting;
}

BatchEventIndex::Totals BatchEventIndex::ready(Handle lane) const {
  auto found = lanes_.find(lane);
  if (found == lanes_.end()) return {};
  constexpr auto kMax = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
  const unsigned __int128 bytes = found->second.readyBytes;
  // Only the reported value is capped: two ready records of the largest 64-bit size report that
  // maximum, while the stored sum stays exact for later subtraction.
  return Totals{found->second.readyCount, static_cast<std::int64_t>(bytes > kMax ? kMax : bytes)};
}

bool BatchEventIndex::anyExpired(ReferenceSeconds now) {
  const Expiry* earliest = earliestExpiry();
  // An event expires strictly after its time: with expiry 100, a `now` of 100 is not yet expired.
  return earliest != nullptr && now > earliest->expiresAt;
}

std::set<std::string> BatchEventIndex::laneIds() const {
  std::set<std::string> ids;
  for (const auto& [handle, lane] : lanes_) {
    // Records without a lane are filed under kNone, which has no text; lanes() does include that
    // handle.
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

// ---- slots and the id table ----

std::size_t BatchEventIndex::home(const platform::Uuid& id) const {
  // Ids read back from disk need not be random (a hand-made name is still a valid id), so the
  // bytes are mixed before they pick a position.
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  std::memcpy(&low, id.bytes().data(), sizeof low);
  std::memcpy(&high, id.bytes().data() + sizeof low, sizeof high);
  // Mixing one half first keeps equal halves from cancelling out in the exclusive or. With 16
  // positions, the mask keeps the lowest four bits.
  return static_cast<std::size_t>(mix(low ^ mix(high))) & (table_.size() - 1);
}

BatchEventIndex::Slot BatchEventIndex::slotOf(const platform::Uuid& id) const {
  if (table_.empty()) return kNoSlot;
  const std::size_t mask = table_.size() - 1;
  for (std::size_t at = home(id);; at = (at + 1) & mask) {
    // Positions hold the slot number plus one, so 0 can mean empty. The probe ends because the
    // table is never completely full.
    const Slot stored = table_[at];
    if (stored == 0) return kNoSlot;
    if (entries_[stored - 1].id == id) return stored - 1;
  }
}

BatchEventIndex::Slot BatchEventIndex::allocateSlot() {
  // Counted before the table insert, whose load check must include the new record.
  ++count_;
  if (!freeSlots_.empty()) {
    const Slot slot = freeSlots_.back();
    freeSlots_.pop_back();
    inUse_[slot] = true;
    return slot;
  }
  makeRoom(entries_);
  entries_.emplace_back();
  inUse_.push_back(true);
  return static_cast<Slot>(entries_.size() - 1);
}

void BatchEventIndex::growTable() {
  std::vector<Slot> previous = std::move(table_);
  // Every entry is placed anew, because its home depends on the table size.
  table_.assign(std::max(kMinimumTable, previous.size() * 2), 0);
  for (const Slot stored : previous) {
    if (stored != 0) tableInsert(stored - 1);
  }
}

void BatchEventIndex::tableInsert(Slot slot) {
  // At most three quarters full, so a probe meets an empty position soon.
  if (4 * count_ > 3 * table_.size()) growTable();
  const std::size_t mask = table_.size() - 1;
  std::size_t at = home(entries_[slot].id);
  while (table_[at] != 0) at = (at + 1) & mask;
  table_[at] = slot + 1;
}

void BatchEventIndex::tableErase(const platform::Uuid& id) {
  const std::size_t mask = table_.size() - 1;
  std::size_t hole = home(id);
  while (entries_[table_[hole] - 1].id != id) hole = (hole + 1) & mask;
  // Backward-shift deletion: later entries of the run that may sit in the hole move into it, so
  // no probe ever stops early at a gap.
  std::size_t next = hole;
  while (true) {
    table_[hole] = 0;
    while (true) {
      next = (next + 1) & mask;
      if (table_[next] == 0) return;
      // Take 16 positions, a hole at 14 and an entry at 1: with home 15 it stays, as its probe
      // never passes 14; with home 14 it must move, or the gap would hide it.
      const std::size_t wanted = home(entries_[table_[next] - 1].id);
      // The entry at `next` stays when its home lies cyclically within (hole, next].
      const bool stays =
          hole <= next ? (hole < wanted && wanted <= next) : (hole < wanted || wanted <= next);
      if (!stays) break;
    }
    table_[hole] = table_[next];
    hole = next;
  }
}

// ---- expiry order ----

void BatchEventIndex::pushExpiry(Slot slot) {
  makeRoom(expiry_);
  // The entry carries its own copy of the expiry, so it can be recognised as stale once the slot
  // holds a different one.
  expiry_.push_back(Expiry{entries_[slot].record.expiresAt, slot});
  std::push_heap(expiry_.begin(), expiry_.end(), laterExpiry<Expiry>);
}

bool BatchEventIndex::expiryValid(const Expiry& entry) const {
  // A reused slot whose new record has the same expiry leaves an entry that names it twice, which
  // the order already tolerates (a record put twice with one expiry).
  return inUse_[entry.slot] && entries_[entry.slot].record.expiresAt == entry.expiresAt;
}

void BatchEventIndex::compactExpiry() {
  // With 100 records, the cleanup waits until the heap exceeds 264 entries, which spreads its cost
  // over many erases.
  if (expiry_.size() <= 2 * count_ + 64) return;
  std::erase_if(expiry_, [this](const Expiry& entry) { return !expiryValid(entry); });
  // A record named twice with one expiry needs one entry.
  std::sort(expiry_.begin(), expiry_.end(),
            [](const Expiry& a, const Expiry& b) { return a.slot < b.slot; });
  expiry_.erase(std::unique(expiry_.begin(), expiry_.end(),
                            [](const Expiry& a, const Expiry& b) { return a.slot == b.slot; }),
                expiry_.end());
  // Sorting by slot destroyed the heap order, so it is rebuilt here.
  std::make_heap(expiry_.begin(), expiry_.end(), laterExpiry<Expiry>);
}

const BatchEventIndex::Expiry* BatchEventIndex::earliestExpiry() {
  while (!expiry_.empty()) {
    const Expiry& top = expiry_.front();
    // Stale entries are dropped only when they reach the front. The pointer is good until the heap
    // next changes.
    if (expiryValid(top)) return &top;
    std::pop_heap(expiry_.begin(), expiry_.end(), laterExpiry<Expiry>);
    expiry_.pop_back();
  }
  return nullptr;
}

std::vector<platform::Uuid> BatchEventIndex::takeExpired(ReferenceSeconds now) {
  std::vector<platform::Uuid> ids;
  std::vector<bool> named;  // a record entered twice with one expiry is named once
  for (const Expiry* earliest = earliestExpiry(); earliest && now > earliest->expiresAt;
       earliest = earliestExpiry()) {
    // Copied out first, because `earliest` points at the heap's front, which the pop below moves.
    const Slot slot = earliest->slot;
    if (named.empty()) named.resize(entries_.size());
    if (!named[slot]) {
      named[slot] = true;
      ids.push_back(entries_[slot].id);
    }
    std::pop_heap(expiry_.begin(), expiry_.end(), laterExpiry<Expiry>);
    expiry_.pop_back();
  }
  // The records stay in the index but have lost their heap entries, so a later call does not name
  // them again unless watchExpiry() re-enters them.
  return ids;
}

void BatchEventIndex::watchExpiry(const platform::Uuid& id) {
  const Slot slot = slotOf(id);
  if (slot != kNoSlot) pushExpiry(slot);
}

// ---- shared texts ----

BatchEventIndex::Handle BatchEventIndex::intern(std::string_view text) {
  auto found = handles_.find(std::string(text));
  if (found != handles_.end()) {
    // Each record counts once for its lane and once for its session, and erase() releases both.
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
  // The map entry goes first, while the text needed as its key is still there.
  handles_.erase(shared.text);
  shared = SharedText{};
  freeHandles_.push_back(handle);
}

}  // namespace vernalo
