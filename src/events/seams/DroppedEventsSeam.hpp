#pragma once
// What the event queue needs of the pipeline metrics: a count of queued events it dropped, by
// reason ("byte_cap", "age_cap", "unreadable"; "disk_full" and "write_failed" for a record whose
// file could not be written). The pipeline metrics install their recorder at start-up.

#include <cstdint>
#include <functional>
#include <string_view>

namespace vernalo {

class DroppedEventsSeam {
 public:
  // Adds `count` to the dropped-events counter of `reason`; a count of 0 or less records nothing.
  // Must not call back into the event queue (it is called from inside the queue's operations).
  using Recorder =
      std::function<void(std::string_view reason, std::int64_t count, std::string_view detail)>;

  // Replaces the process-wide recorder (an empty function drops the reports). Any thread.
  static void install(Recorder recorder);

  // Hands the report to the installed recorder; counts of 0 or less are not passed on. Any thread.
  static void record(std::string_view reason, std::int64_t count, std::string_view detail);
};

}  // namespace vernalo
