#pragma once
// Bounds how many requests bound for the bundle queue are on the API client's road at once, from
// their hand-over to the execution queue until their answer. Past the bound each further request
// waits here, compactly and in arrival order (its body encoded, its caller not yet answered), and
// is let in when an earlier request's answer arrives. A burst of events thus keeps at most `bound`
// pipeline runs, request copies and callbacks in memory while the disk stores them, and the store's
// queue order interleaves the uploader's selections and removals with the burst's groups.
//
// Nothing is answered here: a waiting request's caller hears of it only once the request ran the
// road, so nothing is acknowledged before its record is durable. A request let in never waits on
// another one's admission, so the road cannot stall on its own bound.
//
// Threads: any thread. One lock guards the count and the waiting line; work never runs under it.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace vernalo {

class BundleAdmission {
 public:
  using Work = std::function<void()>;
  // Two of the queue's commit groups: one is written while the next gathers.
  static constexpr std::size_t kDefaultBound = 512;

  // A bound of 0 takes kDefaultBound.
  explicit BundleAdmission(std::size_t bound = kDefaultBound);
  BundleAdmission(const BundleAdmission&) = delete;
  BundleAdmission& operator=(const BundleAdmission&) = delete;

  // Runs `work` at once on the calling thread when fewer than the bound are on the road (then no
  // request waits); otherwise appends it to the waiting line. The caller must call leave() exactly
  // once for it, after its answer. Any thread.
  void enter(Work work);
  // Takes a place at once when one is free (then no request waits) and answers true: the caller
  // runs its work itself and must call leave() exactly once for it, after its answer. Otherwise
  // takes nothing and answers false (the caller may make its work compact, then enter() it). Any
  // thread.
  bool tryEnter();
  // One request that entered was answered: the oldest waiting work takes its place and runs on the
  // calling thread, or the place is freed. A leave without an entry never drives the count below 0.
  // Any thread.
  void leave();

  std::size_t bound() const { return bound_; }
  // On the road now, waiting now, and the most ever on the road at once.
  std::size_t inside() const;
  std::size_t waiting() const;
  std::size_t mostInside() const;

 private:
  const std::size_t bound_;
  mutable std::mutex lock_;
  std::size_t inside_ = 0;
  std::size_t mostInside_ = 0;
  std::deque<Work> waiting_;
};

}  // namespace vernalo
