#pragma once
// Time-ordered identifiers: lower-case version-7 UUID texts whose first 48 bits are a millisecond
// time, for everything of screen recording that must sort by creation (recording sessions, record
// files, store generations).
//
// Ids of one process made for non-decreasing times increase strictly, also within one millisecond:
// the 12 bits after the version are a counter, started at a random value below 2048 in each new
// millisecond and raised by one for each further id of it; when it runs out, the ids go on in the
// next millisecond (whose own ids then continue after them). An id asked for an earlier time than
// the last one (a record's old capture time) keeps that time and a random counter, and leaves the
// sequence alone. The other 62 bits are random (the kernel's generator).
//
// Threads: any; the sequence's state sits behind the generator's own lock.

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

namespace vernalo {

class VernaloUUIDv7 {
 public:
  VernaloUUIDv7() = default;
  VernaloUUIDv7(const VernaloUUIDv7&) = delete;
  VernaloUUIDv7& operator=(const VernaloUUIDv7&) = delete;

  // The text of a new id for `epochMillis` (ms since 1970 UTC; negative counts as 0, only the low
  // 48 bits are kept): 8-4-4-4-12 lower-case hex digits, the 15th always 7, the 20th one of 8, 9,
  // a, b.
  std::string generate(std::int64_t epochMillis);

  // The text form of 16 bytes.
  static std::string format(const std::array<std::uint8_t, 16>& bytes);

 private:
  static constexpr std::uint16_t kCounterLimit = 0x1000;  // 12 bits

  std::mutex mutex_;
  // The millisecond the last id of the sequence carries; it can run ahead of `lastAskedMs_` when
  // a millisecond's counter ran out.
  std::uint64_t lastMs_ = 0;
  std::uint64_t lastAskedMs_ = 0;
  std::uint16_t counter_ = 0;
  bool started_ = false;
};

}  // namespace vernalo
