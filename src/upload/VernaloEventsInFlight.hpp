#pragma once
// The ids of every queued event that some sender is sending. Every caller that
// selects a batch excludes ids() from its selection, and a sender claims its batch's ids before it
// sends: an id another sender already holds is not claimed again, so two senders never carry the
// same event, even when two selections overlapped before either claimed.
//
// One lock guards the set; each operation is one short critical section and never calls out.
// Any thread.

#include <mutex>
#include <vector>

#include "events/storage/BatchableEvent.hpp"

namespace vernalo {

class VernaloEventsInFlight {
 public:
  // An empty set. The composition root makes the process's one and hands it to the uploads, the
  // old-lane passes and the stop flushes, whose senders share it; tests make their own.
  VernaloEventsInFlight() = default;
  VernaloEventsInFlight(const VernaloEventsInFlight&) = delete;
  VernaloEventsInFlight& operator=(const VernaloEventsInFlight&) = delete;

  // A copy of the ids in flight, to exclude from a selection.
  UuidSet ids() const;
  // Adds `ids`; answers those that were not in flight before (the caller's to send), in order.
  std::vector<platform::Uuid> claim(const std::vector<platform::Uuid>& ids);
  // Removes `ids` (ids not held are ignored).
  void release(const std::vector<platform::Uuid>& ids);
  bool contains(const platform::Uuid& id) const;

 private:
  mutable std::mutex lock_;
  UuidSet ids_;
};

}  // namespace vernalo
