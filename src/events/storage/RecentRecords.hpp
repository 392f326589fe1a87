#pragma once
// Records the event store wrote lately, each beside the exact bytes of its file, so that reading
// one back (a selection right behind a burst of stores) needs no second decoding. The file is
// still read every time: only when its bytes are exactly the ones written is the kept record taken
// instead of decoding them, so a file damaged, replaced, vanished or not readable at read time is
// met exactly as without this. Bounded in bytes; once full, newer records are not kept (the oldest,
// which selections read first, stay), and each entry is forgotten when a selection takes it back or
// its record is removed.
//
// Beside them, within a bound of its own, the records the last look-ahead had to decode (the
// upload's measure of the next selection, which the selection that sends them follows): kept and
// taken back by the same rule, so a record beyond the commits' bound is decoded once, not twice.
//
// Threads: one at a time (the store touches it only inside its blocks).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "events/storage/BatchableEvent.hpp"

namespace vernalo {

class RecentRecords {
 public:
  // `maxBytes` for the records commits keep, `lookAheadBytes` for those a look-ahead decoded.
  explicit RecentRecords(std::int64_t maxBytes, std::int64_t lookAheadBytes = 0)
      : maxBytes_(maxBytes), maxLookAheadBytes_(lookAheadBytes) {}

  // Keeps `event`, just written as `encoded` in the file named `name`, while there is room. A
  // record whose file form would not read back equal (a date that is not finite) is not kept.
  void keep(const std::string& name, std::string encoded, const BatchableEvent& event);
  // The record in the file `name` whose bytes were read as `bytes`: the kept one when they are
  // exactly the bytes written, else BatchableEvent::decode(bytes). The entry is forgotten either
  // way.
  json::Decoded<BatchableEvent> decode(const std::string& name, std::string_view bytes);
  // The same for a read that does not yet take the record (a look-ahead before the selection that
  // sends it): a kept record whose bytes match is copied and stays kept; one whose bytes differ is
  // forgotten. A record decoded here is kept for the look-ahead while there is room.
  json::Decoded<BatchableEvent> peek(const std::string& name, std::string_view bytes);
  // A new look-ahead begins: what the last one kept is forgotten.
  void beginLookAhead();
  void forget(const std::string& name);
  void clear();

  // What commits keep.
  std::int64_t bytes() const { return bytes_; }
  std::size_t size() const { return records_.size(); }
  // What the last look-ahead keeps.
  std::int64_t lookAheadBytes() const { return lookAheadBytes_; }
  std::size_t lookAheadSize() const { return lookedAhead_.size(); }

 private:
  struct Kept {
    std::string encoded;
    BatchableEvent event;
  };
  static std::int64_t weight(const Kept& kept);
  // Takes the look-ahead's record of `name` out: its event when `bytes` are the ones it decoded.
  std::optional<BatchableEvent> takeLookedAhead(const std::string& name, std::string_view bytes);

  const std::int64_t maxBytes_;
  const std::int64_t maxLookAheadBytes_;
  std::int64_t bytes_ = 0;
  std::int64_t lookAheadBytes_ = 0;
  std::unordered_map<std::string, Kept> records_;
  std::unordered_map<std::string, Kept> lookedAhead_;
};

}  // namespace vernalo
