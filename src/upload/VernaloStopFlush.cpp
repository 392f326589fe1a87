#include "upload/VernaloStopFlush.hpp"

#include <atomic>
#include <limits>
#include <utility>

#include "core/log/SdkLogger.hpp"
#include "events/lanes/VernaloLaneRegistry.hpp"
#include "pipeline/VernaloSessionGate.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/DispatchWorkItem.hpp"
#include "platform/dispatch/MainLoop.hpp"
#include "upload/VernaloEventBatchSender.hpp"
#include "upload/VernaloEventsInFlight.hpp"

namespace vernalo {

std::shared_ptr<VernaloStopFlush> VernaloStopFlush::create(
    std::uint64_t stop, std::shared_ptr<VernaloSessionGate> gate, VernaloLaneRegistry& lanes,
    std::shared_ptr<StoredCrashReports> reports,
    std::shared_ptr<VernaloScreenRecordingLifecycle> recordings, BatchStorageProtocol& storage,
    VernaloEventsInFlight& inFlight, std::function<UploadLimits()> limits,
    std::shared_ptr<const ConfigurationInForce> configuration, IsOffline isOffline,
    Schedule schedule, platform::Application* application, const UploadClientHooks* client,
    std::shared_ptr<VernaloLaneTransports> transports, AfterEventsAhead afterEventsAhead) {
  if (!isOffline) isOffline = [] { return false; };
  if (!limits) limits = [] { return UploadLimits{}; };
  if (!schedule) {
    schedule = [](platform::Clock::Duration delay,
                  std::shared_ptr<platform::DispatchWorkItem> item) {
      platform::DispatchQueue::global(platform::Qos::utility).asyncAfter(delay, item);
    };
  }
  return std::shared_ptr<VernaloStopFlush>(
      new VernaloStopFlush(stop, std::move(gate), lanes,
                           reports ? std::move(reports) : std::make_shared<NoStoredCrashReports>(),
                           std::move(recordings), storage, inFlight, std::move(limits),
                           std::move(configuration), std::move(isOffline), std::move(schedule),
                           application ? *application : platform::Application::shared(), client,
                           std::move(transports), std::move(afterEventsAhead)));
}

VernaloStopFlush::VernaloStopFlush(
    std::uint64_t stop, std::shared_ptr<VernaloSessionGate> gate, VernaloLaneRegistry& lanes,
    std::shared_ptr<StoredCrashReports> reports,
    std::shared_ptr<VernaloScreenRecordingLifecycle> recordings, BatchStorageProtocol& storage,
    VernaloEventsInFlight& inFlight, std::function<UploadLimits()> limits,
    std::shared_ptr<const ConfigurationInForce> configuration, IsOffline isOffline,
    Schedule schedule, platform::Application& application, const UploadClientHooks* client,
    std::shared_ptr<VernaloLaneTransports> transports, AfterEventsAhead afterEventsAhead)
    : stop_(stop),
      gate_(std::move(gate)),
      lanes_(lanes),
      reports_(std::move(reports)),
      recordings_(std::move(recordings)),
      storage_(storage),
      inFlight_(inFlight),
      isOffline_(std::move(isOffline)),
      limits_(std::move(limits)),
      configuration_(std::move(configuration)),
      schedule_(std::move(schedule)),
      application_(application),
      client_(client),
      transports_(transports ? std::move(transports) : std::make_shared<VernaloLaneTransports>()),
      afterEventsAhead_(std::move(afterEventsAhead)),
      queue_(platform::DispatchQueue::create(kQueueLabel, platform::QueueKind::serial,
                                             platform::Qos::utility)) {}

bool VernaloStopFlush::hasReported() const {
  std::lock_guard lock(lock_);
  return reported_;
}

void VernaloStopFlush::join(std::function<void()> completion) {
  if (!completion) return;
  {
    std::lock_guard lock(lock_);
    if (!delivered_) {
      completions_.push_back(std::move(completion));
      return;
    }
  }
  platform::DispatchQueue::main().async(std::move(completion));
}

void VernaloStopFlush::run(std::function<void()> onReported) {
  {
    std::lock_guard lock(lock_);
    onReported_ = onReported ? std::move(onReported) : [] {};
  }
  if (platform::MainLoop::isMainThread()) {
    beginBackgroundTask();
  } else {
    platform::DispatchQueue::main().async(
        [self = shared_from_this()] { self->beginBackgroundTask(); });
  }
  std::weak_ptr<VernaloStopFlush> weak = weak_from_this();
  schedule_(kBound, platform::DispatchWorkItem::create([weak] {
              if (auto self = weak.lock()) self->report(kBoundReason);
            }));
  // Records held at the queue's cap wait for uploads to make room, and the stop holds every upload
  // but this flush, which begins only once they are answered: the cap decides for them now.
  storage_.reconsiderHold();
  if (!afterEventsAhead_) {
    eventsAheadAnswered();
    return;
  }
  // A host that ends at the stop's completion must find every event it logged before the stop on
  // disk by then, and its callback run: the lanes are walked once they are, so the flush sends
  // them too.
  afterEventsAhead_([self = shared_from_this()] { self->eventsAheadAnswered(); });
}

void VernaloStopFlush::eventsAheadAnswered() {
  std::function<void()> owner;
  std::vector<std::function<void()>> completions;
  bool deliver = false;
  {
    std::lock_guard lock(lock_);
    eventsAheadAnswered_ = true;
    if (reported_) {
      deliver = delivered_ = true;
      owner = std::exchange(onReported_, [] {});
      completions = std::exchange(completions_, {});
    }
  }
  if (deliver) {
    deliverReport(std::move(owner), std::move(completions));
    return;
  }
  queue_->async([self = shared_from_this()] { self->listLanes(); });
}

// ---- background task ----

void VernaloStopFlush::beginBackgroundTask() {
  std::weak_ptr<VernaloStopFlush> weak = weak_from_this();
  // Expiry ends the task only; the flush goes on until it reports.
  const auto task = application_.beginBackgroundTask([weak] {
    if (auto self = weak.lock()) self->endBackgroundTask();
  });
  // A report ends the task on the main queue, after this step (run queued it there first).
  std::lock_guard lock(lock_);
  backgroundTask_ = task;
}

void VernaloStopFlush::endBackgroundTask() {
  platform::BackgroundTaskIdentifier task = platform::kBackgroundTaskInvalid;
  {
    std::lock_guard lock(lock_);
    task = std::exchange(backgroundTask_, platform::kBackgroundTaskInvalid);
  }
  if (task != platform::kBackgroundTaskInvalid) application_.endBackgroundTask(task);
}

// ---- report ----

void VernaloStopFlush::report(const std::string& reason) {
  std::vector<std::function<void()>> completions;
  std::function<void()> owner;
  bool deliver = false;
  {
    std::lock_guard lock(lock_);
    if (reported_) return;
    reported_ = true;
    // The events ahead not answered yet (the bound came first), their answers deliver the report.
    if (eventsAheadAnswered_) {
      deliver = delivered_ = true;
      completions = std::exchange(completions_, {});
      owner = std::exchange(onReported_, [] {});
    }
  }
  gate_->closeStopWindow(stop_);
  if (recordings_) recordings_->endStopFlush();
  ls.info("Stop: the flush " + reason +
          "; what it did not deliver stays queued for the next start");
  if (deliver) deliverReport(std::move(owner), std::move(completions));
}

void VernaloStopFlush::deliverReport(std::function<void()> owner,
                                     std::vector<std::function<void()>> completions) {
  // Posted, never run here: the answer of the last event ahead calls its callback right after
  // telling the flush, on the main queue, and the completions come after it.
  platform::DispatchQueue::main().async([self = shared_from_this(), owner = std::move(owner),
                                         completions = std::move(completions)]() mutable {
    // A host may end at the completion. A bundle the service answered before it, whoever sent it
    // and however late (the bound may have come first), is off the disk by then, or the next start
    // would send it again: its settle, disk work only, is waited for. Answers still on the network
    // are not.
    const UuidSet settling = self->inFlight_.answered();
    if (!settling.empty()) {
      ls.debug([&] {
        return "Stop: the completion waits for the removal of " + std::to_string(settling.size()) +
               " answered events";
      });
      self->inFlight_.whenReleased(settling, [self, owner = std::move(owner),
                                              completions = std::move(completions)]() mutable {
        self->deliverReport(std::move(owner), std::move(completions));
      });
      return;
    }
    if (owner) owner();
    for (const auto& completion : completions) completion();
    self->endBackgroundTask();
  });
}

// ---- lanes ----

bool VernaloStopFlush::windowIsOurs() const { return gate_->stopWindow() == stop_; }

void VernaloStopFlush::listLanes() {
  if (isOffline_()) {
    report(kOfflineReason);
    return;
  }
  auto& registry = lanes_;
  auto lanes = std::make_shared<Lanes>();
  // The current entry comes first, also when no lane is current.
  lanes->push_back(Entry{registry.currentLane(), true});
  for (auto& record : registry.oldLanes()) lanes->push_back(Entry{std::move(record.lane), false});
  nextTurn(std::move(lanes), 0);
}

void VernaloStopFlush::nextTurn(std::shared_ptr<const Lanes> lanes, std::size_t index) {
  if (!windowIsOurs()) {
    report(kDoneReason);
    return;
  }
  if (index >= lanes->size()) {
    awaitSendsInFlight();
    return;
  }
  const Entry& entry = (*lanes)[index];
  // A lane without a token is skipped whole: its reports, events and records stay stored.
  std::optional<VernaloLane> lane;
  if (hasToken(entry.lane, entry.isCurrent)) {
    lane = entry.lane ? entry.lane : lanes_.currentLane();
  }
  if (!lane) {
    queue_->async([self = shared_from_this(), lanes = std::move(lanes), index] {
      self->nextTurn(lanes, index + 1);
    });
    return;
  }
  serveLane(std::move(lanes), index, std::move(*lane), entry.isCurrent);
}

void VernaloStopFlush::serveLane(std::shared_ptr<const Lanes> lanes, std::size_t index,
                                 VernaloLane lane, bool isCurrent) {
  auto self = shared_from_this();
  reports_->sendStoredReports(
      lane, stop_, [self, lanes = std::move(lanes), index, lane, isCurrent] {
        // Events and records side by side; the next lane when both are over.
        auto pending = std::make_shared<std::atomic<int>>(self->recordings_ ? 2 : 1);
        auto leave = [self, lanes, index, pending] {
          if (pending->fetch_sub(1) != 1) return;
          self->queue_->async([self, lanes, index] { self->nextTurn(lanes, index + 1); });
        };
        self->sendEvents(lane, isCurrent, std::make_shared<UuidSet>(), leave);
        if (self->recordings_) self->recordings_->flushForStop(lane, isCurrent, self->stop_, leave);
      });
}

void VernaloStopFlush::awaitSendsInFlight() {
  // The uploads and old-lane passes that were sending when the stop began (their records were left
  // out of the flush's selections) may be answered any moment; one the service takes after the
  // completion stays on disk for the next start to send again. So the report waits for them, within
  // the bound, as for the flush's own sends. A send the session gate holds cannot go out while the
  // stop holds the gate: it is not waited for.
  const UuidSet sending = inFlight_.sent();
  if (!sending.empty()) {
    ls.debug([&] {
      return "Stop: the flush waits for the answers of " + std::to_string(sending.size()) +
             " events in flight";
    });
  }
  inFlight_.whenReleased(sending, [self = shared_from_this()] {
    self->queue_->async([self] { self->report(kDoneReason); });
  });
}

bool VernaloStopFlush::hasToken(const std::optional<VernaloLane>& lane, bool isCurrent) const {
  if (isCurrent) return gate_->tokenForStopFlush(stop_).has_value();
  if (!lane) return false;
  auto record = lanes_.oldLane(lane->id());
  return record && record->token && !record->token->empty();
}

void VernaloStopFlush::sendEvents(VernaloLane lane, bool isCurrent,
                                  std::shared_ptr<UuidSet> attempted, std::function<void()> done) {
  if (!windowIsOurs()) {
    done();
    return;
  }
  const UploadLimits limits = limits_();
  const bool batching = limits.batchingEnabled;
  const std::int64_t maxBytes = limits.byteCap();
  const std::int64_t maxCount = limits.selectionCountCap();
  UuidSet excluded = inFlight_.ids();
  excluded.insert(attempted->begin(), attempted->end());
  auto batch = storage_.getEventsForBatch(lane.id(), maxCount, maxBytes, excluded);
  if (batch.empty()) {
    done();
    return;
  }
  VernaloLaneChannel channel;
  if (isCurrent) {
    channel = VernaloLaneChannel{lanes_.currentLane(), true,    stop_,   gate_,     isOffline_,
                                 configuration_,       &lanes_, client_, &storage_, transports_};
  } else {
    channel = VernaloLaneChannel{lane,       lanes_.isCurrent(lane.id()),
                                 stop_,      gate_,
                                 isOffline_, configuration_,
                                 &lanes_,    client_,
                                 &storage_,  transports_};
  }
  const std::uint64_t epoch = gate_->configurationEpoch();
  std::vector<platform::Uuid> ids;
  ids.reserve(batch.size());
  for (const auto& event : batch) ids.push_back(event.id);
  const VernaloEventBatchSender sender{std::move(channel), storage_,  inFlight_,
                                       kTrigger,           !batching, epoch};
  sender.send(std::move(batch), [self = shared_from_this(), lane = std::move(lane), isCurrent,
                                 attempted = std::move(attempted), ids = std::move(ids),
                                 done = std::move(done)](VernaloEventBatchOutcome outcome) mutable {
    if (outcome.kind() == VernaloEventBatchOutcome::Kind::kept && outcome.offline()) {
      done();  // the device went offline: the lane's events end here
      return;
    }
    attempted->insert(ids.begin(), ids.end());
    self->queue_->async([self, lane = std::move(lane), isCurrent, attempted = std::move(attempted),
                         done = std::move(done)]() mutable {
      self->sendEvents(std::move(lane), isCurrent, std::move(attempted), std::move(done));
    });
  });
}

}  // namespace vernalo
