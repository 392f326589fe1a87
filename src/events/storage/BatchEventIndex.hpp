#pragma once
// The event store's memory of its records: what the queue decides on without reading a file.
//
// For each record it keeps the creation and expiry times, the body size, the size of its file as
// the store counted it, the lane and the effective session id (lane and session texts are shared
// between records). Per lane it keeps the records in queue order, by creation time and then by file
// name ("<UPPER-UUID>.bevent", whose order is the order of the id's bytes): the order in which a
// sorted folder listing followed by a stable sort by creation time hands them out, and the running
// count and body bytes of the records ready to send (with a session, not held by a foreground
// window), so measuring a lane costs no walk. Across lanes it keeps the expiry order.
//
// Not synchronised: the store touches it only inside its own blocks.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "events/storage/BatchableEvent.hpp"

namespace vernalo {

class BatchEventIndex {
 public:
  // A shared lane or session text. kNone: no lane, or the empty session (the record waits).
  using Handle = std::uint32_t;
  static constexpr Handle kNone = 0;

  struct Record {
    ReferenceSeconds createdAt = 0;
    ReferenceSeconds expiresAt = 0;
    std::int64_t size = 0;       // metadata.sizeInBytes
    std::int64_t fileBytes = 0;  // the record file's bytes as the store's byte counter holds them
    Handle lane = kNone;
    Handle session = kNone;  // the effective session id; kNone when empty
    bool held = false;       // held by an open foreground window: not ready to send
  };

  // Count and body bytes (negative sizes count as 0; the sum saturates) of records.
  struct Totals {
    std::int64_t count = 0;
    std::int64_t bytes = 0;
  };

  // A record's place in its lane's order.
  struct Place {
    ReferenceSeconds createdAt = 0;
    platform::Uuid id;
  };

 private:
  using Slot = std::uint32_t;
  struct Entry {
    platform::Uuid id;
    Record record;
  };

 public:
  // A lane's records in queue order, read as places. Valid until the index next changes.
  class Order {
   public:
    class Iterator {
     public:
      using value_type = Place;
      using difference_type = std::ptrdiff_t;
      Place operator*() const { return (*order_)[at_]; }
      Iterator& operator++() {
        ++at_;
        return *this;
      }
      bool operator==(const Iterator& other) const { return at_ == other.at_; }

     private:
      friend class Order;
      Iterator(const Order* order, std::size_t at) : order_(order), at_(at) {}
      const Order* order_;
      std::size_t at_;
    };

    std::size_t size() const { return slots_ ? slots_->size() : 0; }
    bool empty() const { return size() == 0; }
    Place operator[](std::size_t at) const {
      const Entry& entry = (*entries_)[(*slots_)[at]];
      return Place{entry.record.createdAt, entry.id};
    }
    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, size()); }

   private:
    friend class BatchEventIndex;
    Order(const std::vector<Slot>* slots, const std::vector<Entry>* entries)
        : slots_(slots), entries_(entries) {}
    const std::vector<Slot>* slots_;
    const std::vector<Entry>* entries_;
  };

  // Enters `event`, whose file the store counted as `fileBytes` (replacing an entry of the same id,
  // whose `held` mark it keeps).
  void put(const BatchableEvent& event, std::int64_t fileBytes);
  // Marks the record `id` held or released; nothing when absent.
  void setHeld(const platform::Uuid& id, bool held);
  void erase(const platform::Uuid& id);
  void clear();

  // The record of `id`, null when absent. The pointer is valid until the index next changes.
  const Record* find(const platform::Uuid& id) const;
  std::size_t size() const { return count_; }

  // The lane's handle; nullopt when no record has that lane.
  std::optional<Handle> laneHandle(const std::string& lane) const;
  const std::string& text(Handle handle) const;

  // The records of a lane (kNone: those without a lane) in queue order; empty for an unknown lane.
  Order order(Handle lane) const;
  // How many of the lane's records wait for a session.
  std::int64_t waiting(Handle lane) const;
  // The lane's records ready to send: with a session and not held, expired ones included.
  Totals ready(Handle lane) const;
  // Whether a record has expired at `now` (now strictly later than its expiry).
  bool anyExpired(ReferenceSeconds now);
  // Every lane that holds a record.
  std::set<std::string> laneIds() const;
  // Every lane handle, kNone included when records without a lane exist.
  std::vector<Handle> lanes() const;

  // Ids of the records expired at `now` (now strictly later than their expiry), taken off the
  // expiry order; a caller that keeps one of them hands it back with watchExpiry().
  std::vector<platform::Uuid> takeExpired(ReferenceSeconds now);
  void watchExpiry(const platform::Uuid& id);

  // Orders two places as the queue does: older first, then by file name.
  static bool before(const Place& a, const Place& b);

 private:
  // Records live in slots of one array, so the per-lane orders and the expiry order name them by a
  // 4-byte slot rather than a 16-byte id, and an id finds its slot through an open-addressing table
  // of slots: about 100 bytes a record in all, where node-based maps cost half as much again.
  struct Lane {
    std::vector<Slot> order;
    std::int64_t waiting = 0;
    // Sum of the ready records' sizes, each at least 0, without saturation: a lane's sum of
    // 64-bit sizes read from disk could overflow, so it is kept as unsigned 128 bits.
    std::int64_t readyCount = 0;
    unsigned __int128 readyBytes = 0;
  };
  static bool isReady(const Record& record) { return record.session != kNone && !record.held; }
  void count(Lane& lane, const Record& record, int sign);
  struct Expiry {
    ReferenceSeconds expiresAt = 0;
    Slot slot = 0;
  };
  struct SharedText {
    std::string text;
    std::uint32_t uses = 0;
  };
  static constexpr Slot kNoSlot = ~Slot{0};

  // ---- slots and the id table ----
  Slot slotOf(const platform::Uuid& id) const;
  Slot allocateSlot();
  void tableInsert(Slot slot);
  void tableErase(const platform::Uuid& id);
  void growTable();
  std::size_t home(const platform::Uuid& id) const;
  bool slotBefore(Slot a, Slot b) const;

  Handle intern(std::string_view text);
  void release(Handle handle);
  void pushExpiry(Slot slot);
  // Drops expiry entries whose record is gone or changed once they outnumber the records.
  void compactExpiry();
  bool expiryValid(const Expiry& entry) const;
  // The earliest expiry entry that still names its record as it is; stale ones are dropped.
  const Expiry* earliestExpiry();

  std::vector<Entry> entries_;  // by slot; a slot not in use is listed in freeSlots_
  std::vector<bool> inUse_;     // by slot
  std::vector<Slot> freeSlots_;
  std::vector<Slot> table_;  // slot + 1 at an id's probe position; 0 is empty
  std::size_t count_ = 0;
  std::unordered_map<Handle, Lane> lanes_;
  // A min-heap by expiry; entries of removed or changed records are dropped lazily.
  std::vector<Expiry> expiry_;
  std::vector<SharedText> texts_{SharedText{}};  // slot 0 is kNone
  std::unordered_map<std::string, Handle> handles_;
  std::vector<Handle> freeHandles_;
};

}  // namespace vernalo
