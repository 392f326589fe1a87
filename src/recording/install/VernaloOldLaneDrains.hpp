#pragma once
// The drains of the lanes left behind (old lanes) for one install. A host may have left many
// lanes, most of them with no record of their own, so no drain is made while the install is built:
// a trigger (upload opened, asked or due, the app leaving, a nudge) lists the store's queue once,
// after the store's pending tasks, and every old lane whose records it finds gets its drain then,
// made once and kept for the install's life; the trigger is then handed to every drain made. A
// record of an old lane is listed, and so drained, by the first trigger after it reached its
// lane's queue, as a drain made at build time would have found it on its own listing.
//
// Triggers asked while a listing runs are served by one more listing after it; each kind asked is
// handed on once per listing (a send pass, a size-triggered send pass), in that order. The old
// lanes themselves are asked for once, on the store's io queue before the first listing (never on
// the thread that builds the install, the main thread: a long list takes a while to read); an
// install with no old lane never lists.
//
// Lifetime: the listing holds the component weakly. After `close()` no drain is made and no
// trigger handed on; the drains made are closed.
//
// Threads: every operation from any thread; listings complete on the store's io queue, where the
// drains are made and the triggers handed on (the drains' triggers may be called from any thread).
// The component's own lock is never held while a drain is called.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "events/lanes/VernaloLane.hpp"
#include "recording/store/VernaloScreenRecordingRecordStore.hpp"
#include "recording/upload/VernaloScreenRecordingDrainController.hpp"

namespace vernalo {

class VernaloOldLaneDrains : public std::enable_shared_from_this<VernaloOldLaneDrains> {
 public:
  using Drain = VernaloScreenRecordingDrainController;
  // Makes the drain of `lane`, whose id is `laneId`. Called on the store's io queue, without the
  // component's lock.
  using MakeDrain =
      std::function<std::shared_ptr<Drain>(const VernaloLane& lane, const std::string& laneId)>;

  // The triggers a drain takes, as a set of bits.
  enum Trigger : std::uint8_t {
    sendPass = 1,           // Drain::requestFlush
    sizeTriggeredSend = 2,  // Drain::requestSizeTriggeredFlush
  };

  // The old lanes in their opening order. Called once, on the store's io queue (or by laneCount()).
  using LaneSource = std::function<std::vector<VernaloLane>()>;

  // `lanes` tells the old lanes when first needed; `store` is the install's (not null). Nothing is
  // asked, listed or made here. Caller's thread.
  static std::shared_ptr<VernaloOldLaneDrains> create(
      LaneSource lanes, std::shared_ptr<VernaloScreenRecordingRecordStore> store, MakeDrain make);

  // Hands `trigger` to the drain of every old lane with queued records, once the store's queue has
  // been listed (see above). Nothing when there is no old lane or once closed. Any thread.
  void request(Trigger trigger);
  // The drains made so far, in the lanes' order. Any thread.
  std::vector<std::shared_ptr<Drain>> made() const;
  // No drain is made and no trigger handed on from now; the drains made are closed. Any thread.
  void close();
  // A host data erasure: a listing under way is forgotten (a later trigger lists again), and every
  // drain made abandons what it has in flight. Any thread.
  void abandonForErasure();
  // The old lanes' number, asked for now if it was not yet. Any thread.
  std::size_t laneCount();

 private:
  VernaloOldLaneDrains(LaneSource lanes, std::shared_ptr<VernaloScreenRecordingRecordStore> store,
                       MakeDrain make);

  // The old lanes, asked for on the first call (once, whichever thread calls first).
  const std::vector<VernaloLane>& lanes();
  // Store io: lists the queue for `served` (asked for the old lanes first, when not yet).
  void list(std::uint8_t served, std::uint64_t generation);

  std::vector<std::shared_ptr<Drain>> madeLocked() const;
  // Starts a listing for the triggers pending, unless one runs, none is pending or closed.
  void listIfDue();
  // Store io: makes the drains of the lanes `records` hold, hands `served` on, lists again when
  // triggers came meanwhile.
  void onListed(const std::vector<VernaloQueuedRecord>& records, std::uint8_t served,
                std::uint64_t generation);

  LaneSource source_;
  std::once_flag asked_;
  std::vector<VernaloLane> lanes_;  // set once, by lanes()
  std::atomic<bool> known_{false};  // lanes_ is set
  const std::shared_ptr<VernaloScreenRecordingRecordStore> store_;
  const MakeDrain make_;

  // The lanes' ids, in lanes_ order, set with lanes_.
  std::vector<std::string> laneIds_;

  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::vector<std::shared_ptr<Drain>> drains_;  // per lane once lanes_ is set; null until made
  std::uint8_t pending_ = 0;                    // triggers not yet served by a listing
  bool listing_ = false;
  bool closed_ = false;
  std::uint64_t generation_ = 0;  // an erasure forgets the listing under way
};

}  // namespace vernalo
