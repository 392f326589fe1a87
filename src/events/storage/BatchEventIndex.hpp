#pragma once
// The event store's memory of its records: what the queue decides on without reading a file.
//
// For each record it keeps the creation and expiry times, the body size, the lane and the effective
// session id (lane and session texts are shared between records). Per lane it keeps the records in
// queue order, by creation time and then by file name ("<UPPER-UUID>.bevent", whose order is the
// order of the id's bytes): the order in which a sorted folder listing followed by a stable sort by
// creation time hands them out. Across lanes it keeps the expiry order.
//
// Not synchronised: the store touches it only inside its own blocks.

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
    std::int64_t size = 0;  // metadata.sizeInBytes
    Handle lane = kNone;
    Handle session = kNone;  // the effective session id; kNone when empty
  };

  // A record's place in its lane's order.
  struct Place {
    ReferenceSeconds createdAt = 0;
    platform::Uuid id;
  };

  // Enters `event` (replacing an entry of the same id).
  void put(const BatchableEvent& event);
  void erase(const platform::Uuid& id);
  void clear();

  const Record* find(const platform::Uuid& id) const;
  std::size_t size() const { return records_.size(); }

  // The lane's handle; nullopt when no record has that lane.
  std::optional<Handle> laneHandle(const std::string& lane) const;
  const std::string& text(Handle handle) const;

  // The records of a lane (kNone: those without a lane) in queue order; empty for an unknown lane.
  const std::vector<Place>& order(Handle lane) const;
  // How many of the lane's records wait for a session.
  std::int64_t waiting(Handle lane) const;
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
  struct Lane {
    std::vector<Place> order;
    std::int64_t waiting = 0;
  };
  struct Expiry {
    ReferenceSeconds expiresAt = 0;
    platform::Uuid id;
  };
  struct SharedText {
    std::string text;
    std::uint32_t uses = 0;
  };

  Handle intern(std::string_view text);
  void release(Handle handle);
  void pushExpiry(ReferenceSeconds expiresAt, const platform::Uuid& id);
  // Drops expiry entries whose record is gone or changed once they outnumber the records.
  void compactExpiry();
  // The earliest expiry entry that still names its record as it is; stale ones are dropped.
  const Expiry* earliestExpiry();

  std::unordered_map<platform::Uuid, Record, UuidHash> records_;
  std::unordered_map<Handle, Lane> lanes_;
  // A min-heap by expiry; entries of removed or changed records are dropped lazily.
  std::vector<Expiry> expiry_;
  std::vector<SharedText> texts_{SharedText{}};  // slot 0 is kNone
  std::unordered_map<std::string, Handle> handles_;
  std::vector<Handle> freeHandles_;
};

}  // namespace vernalo
