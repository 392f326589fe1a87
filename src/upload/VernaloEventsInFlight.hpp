#pragma once
// The ids of every queued event that some sender is sending. Every caller that
// selects a batch excludes ids() from its selection, and a sender claims its batch's ids before it
// sends: an id another sender already holds is not claimed again, so two senders never carry the
// same event, even when two selections overlapped before either claimed.
//
// It also tells who waits for the sends when they are over: an id stays in flight until its batch
// is settled (removed from the queue, or kept). Among those in flight, the ids whose request was
// handed to a transport are marked sent (a send held at the session gate is not: it cannot reach
// the service while the gate holds it), and the ids the service answered for good (taken or
// refused) are marked answered from the moment the answer arrived until their removal is done. A
// stop waits on these before its completion runs, so a host that ends there leaves no answered
// record for the next start to send again.
//
// One lock guards the sets and the waiters; each operation is one short critical section and
// never calls out under it. Any thread.

#include <functional>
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
  // Removes `ids` (ids not held are ignored), answered or not, and then calls, on this thread and
  // outside the lock, every waiter none of whose ids is in flight any more.
  void release(const std::vector<platform::Uuid>& ids);
  bool contains(const platform::Uuid& id) const;

  // Marks those of `ids` that are in flight as sent: their request was handed to a transport.
  void markSent(const std::vector<platform::Uuid>& ids);
  // A copy of the ids sent and not released yet.
  UuidSet sent() const;

  // Marks those of `ids` that are in flight as answered for good: the service took or refused
  // them, and their settle (removal from the queue: local disk work, no network) is under way
  // until release().
  void markAnswered(const std::vector<platform::Uuid>& ids);
  // A copy of the ids answered for good and not released yet.
  UuidSet answered() const;

  // Calls `then` once none of `ids` is in flight: at once, on this thread, when none is now;
  // otherwise on the thread whose release() lets the last of them go. `then` must return at once.
  void whenReleased(const UuidSet& ids, std::function<void()> then);

 private:
  struct Waiter {
    UuidSet waitingFor;  // the ids of the waiter still in flight
    std::function<void()> then;
  };

  // Marks those of `ids` that are in flight in `marks`; a copy of `set`. Each under the lock.
  void mark(const std::vector<platform::Uuid>& ids, UuidSet VernaloEventsInFlight::*marks);
  UuidSet copy(UuidSet VernaloEventsInFlight::*set) const;

  mutable std::mutex lock_;
  UuidSet ids_;
  UuidSet sent_;      // a subset of ids_
  UuidSet answered_;  // a subset of ids_
  std::vector<Waiter> waiters_;
};

}  // namespace vernalo
