#pragma once
// The memory bound of the event road: the bytes of every event between its logEvent and its
// answer (the queue's acknowledgement that its record is durable, or its failure), wherever it
// waits on the way (the event service's queue, the client's admission line, the pipeline, the
// queue's commit line or its hold at the byte cap). Each event is charged an estimate of what it
// occupies at its largest (chargeOf) when it enters and is released when it is answered.
//
// Under the bound nothing changes. At or past it:
//  - once the records the event queue holds at its cap for the uploads make up half the bound or
//    more, the byte cap rules at once: the queue stops holding (its hold condition asks
//    mayHoldAtCap()) and evicts the oldest instead, so callers waiting at the bound wait for the
//    disk's pace, never for the network's (while less is held, the bound is filled by events still
//    on their way to the queue, which move without the network);
//  - a caller on a thread of its own (neither the main thread nor a block of a dispatch queue)
//    waits in enter() until the road is under the bound again; that wait is for the SDK's own work
//    and the disk, never for the network;
//  - the main thread and the SDK's own queues never wait: their events are admitted past the bound
//    (the road passes through the main thread, and a queue of the SDK may be one the road needs).
// A road in which no event was answered for kLongestWait while a caller waited (the host's main
// thread blocked, for instance, which the road passes through to begin each request's cover) stops
// making callers wait until it has been under the bound again, rather than risk waiting on a
// thread that waits for the caller. A road that moves, however slowly, keeps its callers waiting.
//
// Once the road has drained after holding at least kTrimAfterBytes, the heap's free pages are given
// back to the system (malloc_trim) a short while later, on a utility queue.
//
// Threads: any thread. One leaf lock guards the count; `full` is called outside it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <vernalo/EventParameter.hpp>

namespace vernalo {

namespace platform {
class DispatchWorkItem;
}

class EventRoadBound {
 public:
  static constexpr std::int64_t kDefaultBytes = 32LL * 1024 * 1024;
  // The longest a caller waits at the bound while no event of the road is answered.
  static constexpr std::chrono::milliseconds kLongestWait{10000};
  // A road that held this much gives the heap's free pages back once drained...
  static constexpr std::int64_t kTrimAfterBytes = 4LL * 1024 * 1024;
  // ... this long after it drained (seconds, on the platform clock).
  static constexpr double kTrimDelay = 5.0;

  // `full`, when given, is told each time the road reaches the bound from below (the composition
  // root lets the event queue reconsider records it holds at its cap); it must return at once.
  explicit EventRoadBound(std::int64_t bytes = kDefaultBytes, std::function<void()> full = {});
  ~EventRoadBound();
  EventRoadBound(const EventRoadBound&) = delete;
  EventRoadBound& operator=(const EventRoadBound&) = delete;

  // What an event of `name` with `parameters` is charged: never less than the heap bytes it holds
  // where it holds most (its record waiting for the disk, in the commit line or held at the byte
  // cap): a fixed part for the compact record, a typical state snapshot and the small objects that
  // carry its answer back, and its texts as their JSON writes them (escapes counted), twice (the
  // room of a string grown by appending), with a part per value.
  static std::int64_t chargeOf(const std::string& name,
                               const std::vector<EventParameter>& parameters);

  // Charges `bytes`. When `mayWait` and the road is at or past the bound, waits first (see the top
  // of this file). Any thread.
  void enter(std::int64_t bytes, bool mayWait);
  // The same, answering a ticket that releases the charge when its last copy goes (the event's
  // closures carry it, so an event dropped on the way releases its charge too). The bound must
  // outlive the ticket. Any thread.
  std::shared_ptr<void> ticket(std::int64_t bytes, bool mayWait);
  // Releases `bytes` charged by enter(). Any thread.
  void leave(std::int64_t bytes);
  // Calls `then` once every event whose ticket was taken before this call has been answered (its
  // ticket released): at once, on the calling thread, when none is on the road; otherwise on the
  // thread that releases the last of them. Events charged by enter() alone are not waited for.
  // `then` must return at once. Any thread.
  void afterEventsAhead(std::function<void()> then);
  // Whether the road is under the bound. Any thread.
  bool hasRoom() const;
  // Whether the event queue may go on holding `heldRecords` records at its cap: the road is under
  // the bound, or those records make up less than half of it (each counted at the road's mean
  // charge). Any thread.
  bool mayHoldAtCap(std::int64_t heldRecords) const;
  // Bytes charged now. Any thread.
  std::int64_t bytes() const;
  std::int64_t bound() const { return bound_; }

 private:
  void scheduleTrim();
  // Charges a ticket's event, answering its place on the road.
  std::uint64_t enterTicket(std::int64_t bytes, bool mayWait);
  // Releases the ticket at `place` (its event was answered).
  void leaveTicket(std::int64_t bytes, std::uint64_t place);

  struct Waiter {
    std::uint64_t behind;  // called once no ticket placed before this is on the road
    std::function<void()> then;
  };

  const std::int64_t bound_;
  const std::function<void()> full_;
  mutable std::mutex mutex_;
  std::condition_variable roomMade_;
  std::int64_t bytes_ = 0;     // guarded by mutex_
  std::int64_t events_ = 0;    // guarded by mutex_: events charged now
  std::uint64_t leaves_ = 0;   // guarded by mutex_: events answered so far
  std::int64_t peak_ = 0;      // guarded by mutex_: the most charged since the road last drained
  bool waitsGivenUp_ = false;  // guarded by mutex_: a wait ran out; no waits until under again
  std::shared_ptr<platform::DispatchWorkItem> trim_;  // guarded by mutex_
  std::uint64_t placed_ = 0;                          // guarded by mutex_: tickets taken so far
  // Guarded by mutex_: the tickets from the oldest one not yet released (placed firstOnRoad_) to
  // the last placed, each with whether it was released; a byte per ticket, never a node. Empty
  // when no ticket is on the road; otherwise its front is not released.
  std::uint64_t firstOnRoad_ = 1;
  std::deque<bool> released_;
  std::vector<Waiter> waiters_;  // guarded by mutex_
};

}  // namespace vernalo
