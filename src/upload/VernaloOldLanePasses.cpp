/*
 * Works through old lanes in time-limited rounds, sending what each still holds and then dropping
 * it from the registry. A trigger picks lanes into the round under the lock and starts them
 * outside it. Each started lane then runs as a chain of callbacks: count, credentials, crash
 * reports, event batches, end. The end of one pass frees its place and starts the next waiting
 * lane, so a round goes on without further triggers. The round, the running ids and the visited
 * ids are shared by all threads and change only under the lock.
 */
#include "upload/VernaloOldLanePasses.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/log/SdkLogger.hpp"
#include "events/lanes/VernaloLaneRegistry.hpp"
#include "events/storage/EventConverter.hpp"
#include "pipeline/VernaloSessionGate.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "upload/VernaloEventBatchSender.hpp"
#include "upload/VernaloEventsInFlight.hpp"
#include "upload/VernaloLaneHost.hpp"

namespace vernalo {

namespace {

bool isPresent(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

// The constructor is private, so an instance is always held by a shared pointer, which
// shared_from_this needs when passes keep the object alive.
std::shared_ptr<VernaloOldLanePasses> VernaloOldLanePasses::create(
    std::shared_ptr<VernaloSessionGate> gate, VernaloLaneRegistry& lanes,
    BatchStorageProtocol& storage, VernaloEventsInFlight& inFlight, StoredCrashReports& reports,
    LaneRefresherPort& refresher, std::function<bool()> isOffline,
    std::function<UploadLimits()> limits, std::shared_ptr<const ConfigurationInForce> configuration,
    std::shared_ptr<VernaloScreenRecordingLifecycle> recordings, const UploadClientHooks* client,
    std::shared_ptr<VernaloLaneTransports> transports) {
  return std::shared_ptr<VernaloOldLanePasses>(
      new VernaloOldLanePasses(std::move(gate), lanes, storage, inFlight, reports, refresher,
                               std::move(isOffline), std::move(limits), std::move(configuration),
                               std::move(recordings), client, std::move(transports)));
}

// An empty limits function is replaced by one returning the defaults, so later code calls it
// without a check. The queue is concurrent and sets no bound itself; the number of passes is held
// down by the size of running_.
VernaloOldLanePasses::VernaloOldLanePasses(
    std::shared_ptr<VernaloSessionGate> gate, VernaloLaneRegistry& lanes,
    BatchStorageProtocol& storage, VernaloEventsInFlight& inFlight, StoredCrashReports& reports,
    LaneRefresherPort& refresher, std::function<bool()> isOffline,
    std::function<UploadLimits()> limits, std::shared_ptr<const ConfigurationInForce> configuration,
    std::shared_ptr<VernaloScreenRecordingLifecycle> recordings, const UploadClientHooks* client,
    std::shared_ptr<VernaloLaneTransports> transports)
    : gate_(std::move(gate)),
      lanes_(lanes),
      storage_(storage),
      inFlight_(inFlight),
      reports_(reports),
      refresher_(refresher),
      isOffline_(std::move(isOffline)),
      limits_(limits ? std::move(limits)
                     : std::function<UploadLimits()>([] { return UploadLimits{}; })),
      configuration_(std::move(configuration)),
      recordings_(std::move(recordings)),
      client_(client),
      transports_(transports ? std::move(transports) : std::make_shared<VernaloLaneTransports>()),
      queue_(platform::DispatchQueue::create(kQueueLabel, platform::QueueKind::concurrent,
                                             platform::Qos::utility)) {}

// True from the moment a lane is picked to start, even before the queue runs it, until its pass
// ends; a lane only waiting in the round gives false.
bool VernaloOldLanePasses::isRunning(const std::string& laneId) const {
  std::lock_guard lock(lock_);
  return running_.contains(laneId);
}

platform::Clock::Duration VernaloOldLanePasses::now() {
  return platform::Clock::shared()->uptime();
}

// Reaching the deadline exactly counts as spent.
bool VernaloOldLanePasses::budgetSpent(platform::Clock::Duration deadline) const {
  return now() >= deadline;
}

void VernaloOldLanePasses::trigger(const std::string& reason) {
  if (!gate_->tokenIfOpen()) return;
  // Reads the round, so it must be called with the lock held. A spent round does not count as
  // full, which lets the trigger go on and open a new one.
  const auto roundIsFull = [this] {
    return round_ && !budgetSpent(round_->deadline) && round_->taken >= kLanesPerRound;
  };
  {
    // Triggers come with every upload trigger: an open round that took all it may costs nothing.
    std::lock_guard lock(lock_);
    if (roundIsFull()) return;
  }
  // The registry is asked without the lock held. Another trigger may open or fill a round
  // meanwhile, so the state is checked again below.
  const auto records = lanes_.oldLanes();
  std::vector<Taken> startable;
  {
    std::lock_guard lock(lock_);
    if (!round_ || budgetSpent(round_->deadline)) {
      (void)startableLocked();  // a spent round gives its waiting lanes back first
      round_ = Round{now() + kRoundBudget, 0, {}};
    }
    if (!roundIsFull()) takeLanesLocked(records, reason);
    startable = startableLocked();
  }
  start(std::move(startable));
}

// With ten idle lanes numbered 0 to 9, the first round takes 0 to 7. If those have ended by the
// next round, it takes 8 and 9, finds every free lane visited, clears the set and goes on with 0
// to 5, which makes 8.
void VernaloOldLanePasses::takeLanesLocked(const std::vector<VernaloLaneRecord>& records,
                                           const std::string& reason) {
  Round& round = *round_;
  const auto isFree = [&](const std::string& id) {
    return !running_.contains(id) &&
           std::none_of(round.waiting.begin(), round.waiting.end(),
                        [&](const Taken& taken) { return taken.id == id; });
  };
  std::vector<std::string> ids;  // each computed once: a lane id is a hash
  ids.reserve(records.size());
  for (const auto& record : records) ids.push_back(record.lane.id());
  bool mayRenew = true;  // once per call: a lane is taken at most once per call
  while (round.taken < kLanesPerRound) {
    std::size_t next = 0;
    while (next < ids.size() && (visited_.contains(ids[next]) || !isFree(ids[next]))) ++next;
    // With no old lanes at all, the search ends here at once and none_of over an empty list is
    // true, so the call returns.
    if (next == ids.size()) {
      // Every free lane had its turn: a new cycle (retired lanes leave the set too). Lanes that
      // are all running or taken already leave the cycle as it is.
      if (!mayRenew || std::none_of(ids.begin(), ids.end(), isFree)) return;
      visited_.clear();
      mayRenew = false;
      continue;
    }
    visited_.insert(ids[next]);
    round.waiting.push_back(Taken{records[next].lane, ids[next], reason, round.deadline});
    ++round.taken;
  }
}

std::vector<VernaloOldLanePasses::Taken> VernaloOldLanePasses::startableLocked() {
  std::vector<Taken> startable;
  if (!round_) return startable;
  // If a round took 8 lanes and started 2 before its time ran out, the other 6 leave the visited
  // set, so the next round picks them before the 2 that had their turn.
  if (budgetSpent(round_->deadline)) {
    // Not started in time: these lanes come first in a later round.
    for (const Taken& taken : round_->waiting) visited_.erase(taken.id);
    round_->waiting.clear();
    return startable;
  }
  // Passes of earlier rounds still count in running_, so a new round may have to wait for them to
  // end before it starts any lane.
  while (running_.size() < kLanesAtOnce && !round_->waiting.empty()) {
    Taken taken = std::move(round_->waiting.front());
    round_->waiting.pop_front();
    if (running_.insert(taken.id).second) startable.push_back(std::move(taken));
  }
  return startable;
}

void VernaloOldLanePasses::start(std::vector<Taken> lanes) {
  for (auto& taken : lanes) {
    // The task holds a reference to the object, so it outlives the pass even if its owner lets go.
    queue_->async([self = shared_from_this(), taken = std::move(taken)] {
      self->run(taken.lane, taken.reason, taken.deadline);
    });
  }
}

bool VernaloOldLanePasses::holdsOtherData(const std::string& laneId) const {
  return (recordings_ && recordings_->holdsRecords(laneId)) || reports_.holdsReports(laneId);
}

void VernaloOldLanePasses::run(const VernaloLane& lane, const std::string& reason,
                               platform::Clock::Duration deadline) {
  // An absent count means the query failed, which is different from a count of zero: only the
  // latter may lead to retirement.
  const auto count = storage_.eventCount(lane.id());
  if (!count) {
    end(lane, /*mayRetire=*/false);
    return;
  }
  if (count->all == 0 && !holdsOtherData(lane.id())) {
    end(lane);
    return;
  }
  // The later steps may run after this call has returned, so the callbacks copy the lane and the
  // reason instead of keeping references.
  auto self = shared_from_this();
  ensureCredentials(lane, count->waiting, [self, lane, reason, deadline](bool usable) {
    if (!usable) {
      ln.warning("Old lane at " + laneHost(lane) + " has no usable token; its data stays queued");
      self->end(lane);
      return;
    }
    self->reports_.sendStoredReports(lane, std::nullopt, [self, lane, reason, deadline] {
      self->sendEvents(lane, reason, deadline);
    });
  });
}

// Calls ready on the calling thread when the stored credentials are enough; otherwise the
// refresher gets the callback and answers it.
void VernaloOldLanePasses::ensureCredentials(const VernaloLane& lane, std::int64_t waiting,
                                             std::function<void(bool)> ready) {
  const auto record = lanes_.oldLane(lane.id());
  const bool hasSessionId = record && isPresent(record->lastSessionId);
  // Waiting events get the lane's last session id before the token is looked at, so they are
  // filled even when a refresh follows.
  if (waiting > 0 && hasSessionId) {
    (void)storage_.fillWaitingEvents(lane.id(), *record->lastSessionId);
  }
  // A session id matters only while events wait for one. A token with 0 waiting events is enough,
  // but a token with 3 waiting and no stored session id leads to a refresh.
  const bool usable = record && isPresent(record->token) && (waiting == 0 || hasSessionId);
  if (usable) {
    ready(true);
    return;
  }
  LaneRefresherPort::Refresh ask;
  ask.endpoint = lane.endpoint;
  ask.appKey = lane.appKey;
  ask.sessionId = hasSessionId ? *record->lastSessionId : oldestSessionId(lane);
  refresher_.refresh(std::move(ask), std::move(ready));
}

std::string VernaloOldLanePasses::oldestSessionId(const VernaloLane& lane) {
  // The empty exclusion list means an event already in flight may be read too; it is only looked
  // at here, not claimed or sent.
  const auto oldest = storage_.getEventsForBatch(lane.id(), 1, limits_().byteCap(), {});
  if (oldest.empty()) return "";
  if (oldest.front().metadata.sessionId) return *oldest.front().metadata.sessionId;
  return EventConverter::stateSessionId(oldest.front().payload).value_or("");
}

void VernaloOldLanePasses::sendEvents(const VernaloLane& lane, const std::string& reason,
                                      platform::Clock::Duration deadline) {
  // A spent budget leaves the rest of the lane to a later round.
  if (!gate_->tokenIfOpen() || budgetSpent(deadline)) {
    end(lane);
    return;
  }
  // Read anew for each batch, so changed limits apply from the next selection, and one reading
  // serves the whole batch.
  const UploadLimits limits = limits_();
  auto batch = storage_.getEventsForBatch(lane.id(), limits.selectionCountCap(), limits.byteCap(),
                                          inFlight_.ids());
  // Also empty when the remaining events are all in flight with another sender. Retirement
  // therefore rests on a fresh count in end, not on this result.
  if (batch.empty()) {
    end(lane);
    return;
  }
  const VernaloEventBatchSender sender{
      VernaloLaneChannel{lane, lanes_.isCurrent(lane.id()), std::nullopt, gate_, isOffline_,
                         configuration_, &lanes_, client_, &storage_, transports_},
      storage_,
      inFlight_,
      reason,
      !limits.batchingEnabled,
      gate_->configurationEpoch()};
  sender.send(std::move(batch), [self = shared_from_this(), lane, reason,
                                 deadline](VernaloEventBatchOutcome outcome) {
    if (outcome.kind() == VernaloEventBatchOutcome::Kind::kept) {
      self->end(lane);  // the rest waits for a later trigger
      return;
    }
    // Queued instead of called directly, so the sender's completion can return first and batches
    // do not nest on one stack. The lane stays in running_ in between, so it keeps its place.
    self->queue_->async(
        [self, lane, reason, deadline] { self->sendEvents(lane, reason, deadline); });
  });
}

void VernaloOldLanePasses::end(const VernaloLane& lane, bool mayRetire) {
  // Done while the id is still in running_, so no second pass of this lane can start during the
  // check.
  if (mayRetire) retireIfEmpty(lane);
  std::vector<Taken> startable;
  {
    std::lock_guard lock(lock_);
    running_.erase(lane.id());
    startable = startableLocked();
  }
  start(std::move(startable));
}

void VernaloOldLanePasses::retireIfEmpty(const VernaloLane& lane) {
  auto& registry = lanes_;
  const std::string id = lane.id();
  // The lane may have become the current one during the pass; its record must then stay.
  if (registry.isCurrent(id)) return;
  // Counted again because events may have been stored since the pass began.
  const auto count = storage_.eventCount(id);
  // A count that failed proves nothing: the lane keeps its record and credentials.
  if (!count || count->all != 0 || holdsOtherData(id)) return;
  registry.retire(id);
}

}  // namespace vernalo
