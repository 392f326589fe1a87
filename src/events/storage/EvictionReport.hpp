#pragma once
// The event queue's warning lines for records it dropped by its own rules (the byte cap, the age
// cap), folded per lane and reason: at most one line per lane and reason in any second, carrying
// how many records went since the last line and the oldest and newest creation time among them. A
// burst that evicts thousands of records one at a time so writes a handful of lines, not
// thousands; the dropped-events metrics still count every record (the store reports those itself).
//
// The first drop of a lane and reason after a quiet second is written at once; drops within the
// second after a line wait, folded, for a flush that `schedule` arranges for the end of that
// second (the store queues it on its own queue through the platform clock in force).
//
// Threads: any thread. One leaf lock guards the tallies; the logger and `schedule` are called
// outside it.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "events/storage/BatchableEvent.hpp"

namespace vernalo {

class EvictionReport {
 public:
  // Arranges a call of flush() `delaySeconds` from now (on the platform clock), on any thread.
  using Schedule = std::function<void(double delaySeconds)>;
  // The most lines per lane and reason in any stretch of this many seconds: one.
  static constexpr double kLineInterval = 1.0;

  // What went of one lane for one reason: how many, and their creation times' span.
  struct Tally {
    std::int64_t count = 0;
    ReferenceSeconds oldest = 0;
    ReferenceSeconds newest = 0;
    // Adds one record created at `createdAt`.
    void add(ReferenceSeconds createdAt);
    void add(const Tally& other);
  };

  // `capBytes` is named in the byte cap's lines.
  EvictionReport(std::int64_t capBytes, Schedule schedule)
      : capBytes_(capBytes), schedule_(std::move(schedule)) {}

  // Notes what `reason` ("byte_cap" or "age_cap") took of each lane ("" for records without a
  // lane) at `now`; writes or folds the lines as above. Any thread.
  void note(const std::string& reason, const std::map<std::string, Tally>& perLane,
            ReferenceSeconds now);
  // Writes the folded lines whose second is over at `now`; arranges another flush for those whose
  // second is not. Any thread.
  void flush(ReferenceSeconds now);

  // The line for `tally` of `lane` and `reason`, as written.
  std::string line(const std::string& reason, const std::string& lane, const Tally& tally) const;

 private:
  struct Key {
    std::string reason;
    std::string lane;
    bool operator<(const Key& other) const {
      return std::tie(reason, lane) < std::tie(other.reason, other.lane);
    }
  };
  struct Stream {
    ReferenceSeconds lastLine = 0;
    bool written = false;  // a line was ever written
    Tally folded;          // drops since the last line, not yet written
  };

  // Takes the folded lines due at `now` (under the lock); answers them and the delay until the
  // next one falls due (negative: none folded).
  std::vector<std::pair<Key, Tally>> takeDue(ReferenceSeconds now, double& nextDelay);

  const std::int64_t capBytes_;
  const Schedule schedule_;
  std::mutex mutex_;
  std::map<Key, Stream> streams_;  // guarded by mutex_
  bool flushArmed_ = false;        // guarded by mutex_
};

}  // namespace vernalo
