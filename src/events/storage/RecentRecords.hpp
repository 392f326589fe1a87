#pragma once
// Records the event store wrote lately, each beside the length and a 64-bit hash of its file's
// exact bytes, so that reading one back (a selection right behind a burst of stores) needs no
// second decoding. The file is still read every time: only when its bytes have the length and hash
// of the bytes written is the kept record taken instead of decoding them, so a file damaged,
// replaced, vanished or not readable at read time is met as without this. The hash stands in for
// the bytes because it is 8 bytes where a record's file is about two kilobytes: the same bound
// keeps about twice the records through a burst, and each record it cannot keep costs a decoding
// and a payload check when read back. A hash that matches bytes other than those written could only
// hand back the record this store itself wrote under that name, never anything the changed file
// says, and a change that keeps both the length and the hash by chance is negligible. Bounded in
// bytes; once full, newer records are not kept (the oldest, which selections read first, stay), and
// each entry is forgotten when a selection takes it back or its record is removed.
//
// Threads: one at a time (the store touches it only inside its blocks).

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "events/storage/BatchableEvent.hpp"

namespace vernalo {

class RecentRecords {
 public:
  explicit RecentRecords(std::int64_t maxBytes) : maxBytes_(maxBytes) {}

  // Keeps `event`, just written as `encoded` in the file named `name`, while there is room. A
  // record whose file form would not read back equal (a date that is not finite) is not kept.
  void keep(const std::string& name, std::string_view encoded, const BatchableEvent& event);
  // The record in the file `name` whose bytes were read as `bytes`: the kept one when they are
  // the bytes written (same length, same hash), else BatchableEvent::decode(bytes). The entry is
  // forgotten either way.
  json::Decoded<BatchableEvent> decode(const std::string& name, std::string_view bytes);
  void forget(const std::string& name);
  void clear();

  std::int64_t bytes() const { return bytes_; }
  std::size_t size() const { return records_.size(); }

 private:
  struct Kept {
    std::size_t length = 0;  // of the bytes written
    std::size_t hash = 0;    // of the bytes written
    BatchableEvent event;
  };
  static std::int64_t weight(const Kept& kept);

  const std::int64_t maxBytes_;
  std::int64_t bytes_ = 0;
  std::unordered_map<std::string, Kept> records_;
};

}  // namespace vernalo
