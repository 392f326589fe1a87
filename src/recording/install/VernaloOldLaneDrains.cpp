/*
 * Turns triggers into listings of the store's queue, and listings into drains. A trigger sets a
 * bit in pending_, listIfDue() lets one listing run at a time, list() asks the store, and
 * onListed() makes the missing drains and hands the triggers on. It ends in listIfDue() again, so
 * bits set meanwhile are served too. The generation number tells a listing that an erasure
 * overtook it.
 */
#include "recording/install/VernaloOldLaneDrains.hpp"

#include <set>
#include <utility>

namespace vernalo {

std::shared_ptr<VernaloOldLaneDrains> VernaloOldLaneDrains::create(
    LaneSource lanes, std::shared_ptr<VernaloScreenRecordingRecordStore> store, MakeDrain make) {
  return std::shared_ptr<VernaloOldLaneDrains>(
      new VernaloOldLaneDrains(std::move(lanes), std::move(store), std::move(make)));
}

VernaloOldLaneDrains::VernaloOldLaneDrains(LaneSource lanes,
                                           std::shared_ptr<VernaloScreenRecordingRecordStore> store,
                                           MakeDrain make)
    : source_(std::move(lanes)), store_(std::move(store)), make_(std::move(make)) {}

const std::vector<VernaloLane>& VernaloOldLaneDrains::lanes() {
  std::call_once(asked_, [this] {
    std::vector<VernaloLane> lanes = source_ ? source_() : std::vector<VernaloLane>{};
    std::vector<std::string> ids;
    ids.reserve(lanes.size());
    for (const auto& lane : lanes) ids.push_back(lane.id());
    {
      std::lock_guard lock(mutex_);
      // One null slot per lane, so an index means the same lane in lanes_, laneIds_ and drains_.
      drains_.resize(lanes.size());
    }
    lanes_ = std::move(lanes);
    laneIds_ = std::move(ids);
    source_ = nullptr;
    // Set last: whoever reads true may use lanes_ without going through call_once.
    known_.store(true);
  });
  return lanes_;
}

std::size_t VernaloOldLaneDrains::laneCount() { return lanes().size(); }

void VernaloOldLaneDrains::request(Trigger trigger) {
  if (known_.load() && lanes_.empty()) return;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    pending_ |= trigger;
  }
  listIfDue();
}

void VernaloOldLaneDrains::listIfDue() {
  std::uint8_t served = 0;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || listing_ || pending_ == 0) return;
    listing_ = true;
    // Both triggers pending give served 3 and leave 0; a sendPass asked later sets 1 for the next
    // listing.
    served = std::exchange(pending_, 0);
    // Read together with the bits, so an erasure from here on shows as a mismatch in onListed().
    generation = generation_;
  }
  std::weak_ptr<VernaloOldLaneDrains> weak = weak_from_this();
  if (known_.load()) {
    list(served, generation);
    return;
  }
  store_->io().async([weak, served, generation] {
    if (auto self = weak.lock()) self->list(served, generation);
  });
}

void VernaloOldLaneDrains::list(std::uint8_t served, std::uint64_t generation) {
  if (lanes().empty()) {
    // No old lane: nothing to list, now or later.
    std::lock_guard lock(mutex_);
    // Triggers that came while the lanes were read are dropped too, as no drain could take them.
    pending_ = 0;
    listing_ = false;
    return;
  }
  std::weak_ptr<VernaloOldLaneDrains> weak = weak_from_this();
  store_->listQueueAfterPendingTasks(
      [weak, served, generation](std::vector<VernaloQueuedRecord> records) {
        if (auto self = weak.lock()) self->onListed(records, served, generation);
      });
}

void VernaloOldLaneDrains::onListed(const std::vector<VernaloQueuedRecord>& records,
                                    std::uint8_t served, std::uint64_t generation) {
  std::set<std::string> queuedLanes;
  for (const auto& record : records) {
    // An old lane's drain takes only what its lane's queue holds (never what a buffer holds).
    if (!record.waiting && record.lane) queuedLanes.insert(*record.lane);
  }
  std::vector<std::size_t> toMake;
  {
    std::lock_guard lock(mutex_);
    if (generation != generation_) {
      // An erasure came while the store was listed: what was listed may be gone. The triggers are
      // asked again of a fresh listing.
      pending_ |= served;
      served = 0;
    } else if (!closed_) {
      for (std::size_t i = 0; i < lanes_.size(); ++i) {
        // A lane that already has a drain keeps it, so none is made twice.
        if (!drains_[i] && queuedLanes.contains(laneIds_[i])) toMake.push_back(i);
      }
    }
  }
  // Made without the lock: a drain's making calls out.
  std::vector<std::pair<std::size_t, std::shared_ptr<Drain>>> fresh;
  for (const std::size_t i : toMake) fresh.emplace_back(i, make_(lanes_[i], laneIds_[i]));
  std::vector<std::shared_ptr<Drain>> handedOn;
  bool closedMeanwhile = false;
  {
    std::lock_guard lock(mutex_);
    // close() may have run during the making. It could not see the fresh drains, so they are
    // closed here instead of being stored.
    closedMeanwhile = closed_;
    if (!closedMeanwhile) {
      for (auto& [i, drain] : fresh) drains_[i] = std::move(drain);
      // Covers every drain made so far, not just those whose lanes were in this listing.
      if (served != 0) handedOn = madeLocked();
    }
  }
  if (closedMeanwhile) {
    for (const auto& entry : fresh) {
      if (entry.second) entry.second->close();
    }
  }
  for (const auto& drain : handedOn) {
    if ((served & sendPass) != 0) drain->requestFlush();
    if ((served & sizeTriggeredSend) != 0) drain->requestSizeTriggeredFlush();
  }
  {
    std::lock_guard lock(mutex_);
    // Must come before listIfDue(), which returns at once while this is set.
    listing_ = false;
  }
  listIfDue();
}

std::vector<std::shared_ptr<VernaloOldLaneDrains::Drain>> VernaloOldLaneDrains::madeLocked() const {
  std::vector<std::shared_ptr<Drain>> out;
  for (const auto& drain : drains_) {
    if (drain) out.push_back(drain);
  }
  return out;
}

std::vector<std::shared_ptr<VernaloOldLaneDrains::Drain>> VernaloOldLaneDrains::made() const {
  std::lock_guard lock(mutex_);
  return madeLocked();
}

void VernaloOldLaneDrains::close() {
  std::vector<std::shared_ptr<Drain>> made;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    // Set under the same lock as the copy below, so a drain is either in that copy or onListed()
    // sees the flag.
    closed_ = true;
    pending_ = 0;
    made = madeLocked();
  }
  for (const auto& drain : made) drain->close();
}

void VernaloOldLaneDrains::abandonForErasure() {
  std::vector<std::shared_ptr<Drain>> made;
  {
    std::lock_guard lock(mutex_);
    // A listing begun at generation 0 finds 1 when it completes, and puts its triggers back for a
    // fresh one.
    ++generation_;
    made = madeLocked();
  }
  for (const auto& drain : made) drain->abandonForErasure();
}

}  // namespace vernalo
