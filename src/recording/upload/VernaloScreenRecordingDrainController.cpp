// The drain controller's triggers, passes and shutdown: counting queued records, admitting passes,
// listing the queue, caps-only eviction, the periodic flush, the stop flush, close and erasure.
#include "recording/upload/VernaloScreenRecordingDrainController.hpp"

#include <chrono>
#include <unordered_set>
#include <utility>

#include "core/log/SdkLogger.hpp"
#include "platform/dispatch/Clock.hpp"

namespace vernalo {

namespace {

using Telemetry = VernaloScreenRecordingTelemetry;

// Uptime in seconds, the time base of pass deadlines and in-flight holds. Record ages use the wall
// clock below instead, because they are measured against capture times.
double clockUptime() {
  return std::chrono::duration<double>(platform::Clock::shared()->uptime()).count();
}

std::int64_t clockNowMs() {
  const auto since = platform::Clock::shared()->now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

}  // namespace

std::shared_ptr<VernaloScreenRecordingDrainController>
VernaloScreenRecordingDrainController::create(
    std::shared_ptr<VernaloScreenRecordingRecordStore> store,
    std::shared_ptr<VernaloScreenRecordingShotsSender> sender,
    std::shared_ptr<VernaloScreenRecordingTelemetry> telemetry,
    VernaloRecordingsInFlight& recordingsInFlight, Options options) {
  // The asynchronous steps capture weak_from_this(), which yields a usable pointer only when a
  // shared_ptr owns the controller, hence creation through this function.
  return std::shared_ptr<VernaloScreenRecordingDrainController>(
      new VernaloScreenRecordingDrainController(std::move(store), std::move(sender),
                                                std::move(telemetry), recordingsInFlight,
                                                std::move(options)));
}

VernaloScreenRecordingDrainController::VernaloScreenRecordingDrainController(
    std::shared_ptr<VernaloScreenRecordingRecordStore> store,
    std::shared_ptr<VernaloScreenRecordingShotsSender> sender,
    std::shared_ptr<VernaloScreenRecordingTelemetry> telemetry,
    VernaloRecordingsInFlight& recordingsInFlight, Options options)
    : store_(std::move(store)),
      sender_(std::move(sender)),
      telemetry_(std::move(telemetry)),
      recordingsInFlight_(recordingsInFlight),
      uploadAllowed_(std::move(options.uploadAllowed)),
      settings_(std::move(options.settings)),
      isMetered_(std::move(options.isMetered)),
      isOffline_(std::move(options.isOffline)),
      batchingEnabled_(std::move(options.batchingEnabled)),
      nowMs_(options.nowMs ? std::move(options.nowMs) : clockNowMs),
      uptime_(options.uptime ? std::move(options.uptime) : clockUptime),
      lane_(std::move(options.lane)),
      runsCaps_(options.runsCaps),
      workQueue_(options.workQueue ? *options.workQueue
                                   : platform::DispatchQueue::global(platform::Qos::utility)) {
  if (options.scheduleFlush) {
    scheduleFlush_ = std::move(options.scheduleFlush);
  } else {
    platform::DispatchQueue* queue = &workQueue_;
    scheduleFlush_ = [queue](double delay, WorkItem item) {
      queue->asyncAfter(std::chrono::duration_cast<platform::Clock::Duration>(
                            std::chrono::duration<double>(delay)),
                        item);
    };
  }
  // Without an uploadAllowed option no trigger starts a send, yet passes that only apply the caps
  // still run. The missing metered check below answers "unknown", which a Wi-Fi-only stop flush
  // treats like a metered network.
  if (!uploadAllowed_) uploadAllowed_ = [] { return false; };
  if (!settings_) settings_ = [] { return VernaloUploadSettings{}; };
  if (!isMetered_) isMetered_ = [] { return std::optional<bool>{}; };
  if (!isOffline_) isOffline_ = [] { return false; };
  if (!batchingEnabled_) batchingEnabled_ = [] { return false; };
}

VernaloScreenRecordingDrainController::~VernaloScreenRecordingDrainController() {
  // The scheduled item holds the controller only weakly, so firing later would do nothing;
  // cancelling just retires it early.
  if (periodicFlush_) periodicFlush_->cancel();
}

// ---- triggers ----

bool VernaloScreenRecordingDrainController::onRecordsQueued(std::int64_t count) {
  // Returns true once the count reaches kSizeTrigger and uploads are allowed, even when
  // size-triggered sends are held or a running pass refuses the new one. It returns false for a
  // non-positive count, a torn controller, a count below the trigger, or when uploads are not
  // allowed.
  if (count <= 0) return false;
  std::int64_t pending = 0;
  bool held = false;
  {
    std::lock_guard guard(lock_);
    if (torn_) return false;
    pendingRecords_ += count;
    pending = pendingRecords_;
    held = passGuard_.sizeTriggeredSendsHeld;
  }
  if (pending < kSizeTrigger) {
    // Below the trigger nothing is sent, but new records may have pushed the queue over its caps,
    // so a caps pass runs. If a running pass refuses it, eviction is tried beside that pass, which
    // works only while it is a send pass waiting on a batch.
    if (!startPass(false, true, false)) evictBesideSendPass();
    armPeriodicFlush();
    return false;
  }
  const bool allowed = uploadAllowed_();
  const bool send = allowed && !held;
  // With the send held or not allowed this becomes a caps pass, so the queue stays bounded while
  // nothing can leave; the timer armed below then brings the next attempt to send.
  if (!startPass(send, true, false)) evictBesideSendPass();
  if (send) return true;
  armPeriodicFlush();
  return allowed;
}

void VernaloScreenRecordingDrainController::requestSizeTriggeredFlush() {
  bool held = false;
  {
    std::lock_guard guard(lock_);
    held = passGuard_.sizeTriggeredSendsHeld;
  }
  // While size-triggered sends are held the request falls back to the periodic flush, whose pass
  // is not marked as size triggered.
  if (held) {
    armPeriodicFlush();
    return;
  }
  if (uploadAllowed_()) {
    startPass(true, true, true);
  } else if (pendingRecords() > 0) {
    armPeriodicFlush();
  }
}

void VernaloScreenRecordingDrainController::requestFlush() {
  if (uploadAllowed_()) {
    startPass(true, false, true);
  } else if (pendingRecords() > 0) {
    armPeriodicFlush();
  }
}

// Admits a pass and returns its token, or nothing when torn or refused. Each admission raises
// passGeneration_, so whatever an earlier pass still has under way carries a stale token and is
// dropped by the isCurrent() checks.
std::optional<VernaloScreenRecordingDrainController::Token>
VernaloScreenRecordingDrainController::beginPass(bool send, bool sizeTriggered) {
  std::lock_guard guard(lock_);
  if (torn_) return std::nullopt;
  const double now = uptime_();
  if (send) {
    const auto admission = passGuard_.admitSend(sizeTriggered, now, kPassDeadlineSeconds);
    if (admission != VernaloDrainPassGuard::Admission::admit) return std::nullopt;
    chosenBatch_.reset();
    evictedBeside_.clear();
    ++passGeneration_;
    // The count covers records queued since the last admitted send pass. After 30 records and an
    // admission, 5 more give a count of 5, whether or not the first 30 have left the queue.
    pendingRecords_ = 0;
    // The send pass takes the place of the pending timer. If it leaves records behind,
    // finishPass() arms a new one.
    if (periodicFlush_) {
      periodicFlush_->cancel();
      periodicFlush_.reset();
    }
    return passGeneration_;
  }
  // A caps pass gives way to any running pass, but only until that pass's deadline. After it the
  // old pass is taken over, so one that never reports back cannot block the queue for good.
  if (passGuard_.running && passGuard_.deadline > now) return std::nullopt;
  passGuard_.running = VernaloDrainPassGuard::Pass::caps;
  passGuard_.deadline = now + kPassDeadlineSeconds;
  chosenBatch_.reset();
  evictedBeside_.clear();
  ++passGeneration_;
  return passGeneration_;
}

bool VernaloScreenRecordingDrainController::startPass(bool send, bool sizeTriggered,
                                                      bool afterPendingStoreTasks) {
  const auto token = beginPass(send, sizeTriggered);
  if (!token) return false;
  if (!send) {
    listQueue(afterPendingStoreTasks, false, *token);
    return true;
  }
  std::weak_ptr weak = weak_from_this();
  // The offline check runs on the work queue, not on the caller's thread. An erasure or a newer
  // pass may come in between, so the token is checked again first.
  workQueue_.async([weak, token = *token, afterPendingStoreTasks] {
    auto self = weak.lock();
    if (!self || !self->isCurrent(token)) return;
    if (self->isOffline_()) {
      // Admission has already zeroed the count and cancelled the timer, so the pass must report a
      // non-empty queue here; otherwise no flush would be scheduled for the records left behind.
      self->finishPass(token, true);
      return;
    }
    self->listQueue(afterPendingStoreTasks, true, token);
  });
  return true;
}

void VernaloScreenRecordingDrainController::startCapsPass() {
  if (!startPass(false, false, false)) evictBesideSendPass();
}

void VernaloScreenRecordingDrainController::listQueue(bool afterPendingStoreTasks, bool send,
                                                      Token token) {
  // Held weakly, so a listing that arrives after the controller is gone is simply dropped. The
  // token travels with it and onListed() checks it before acting.
  std::weak_ptr weak = weak_from_this();
  auto listed = [weak, send, token](std::vector<VernaloQueuedRecord> records) {
    if (auto self = weak.lock()) self->onListed(records, send, token);
  };
  if (afterPendingStoreTasks) {
    store_->listQueueAfterPendingTasks(std::move(listed));
  } else {
    store_->listQueue(std::move(listed));
  }
}

bool VernaloScreenRecordingDrainController::isCurrent(Token token) const {
  std::lock_guard guard(lock_);
  return token == passGeneration_;
}

bool VernaloScreenRecordingDrainController::belongsHere(const VernaloQueuedRecord& record) const {
  // A controller without a lane takes the records of all lanes; one with a lane takes only its
  // own.
  return !lane_ || record.lane == lane_;
}

bool VernaloScreenRecordingDrainController::heldHere(const VernaloQueuedRecord& record) const {
  return runsCaps_ && record.waiting && record.bufferLane == lane_;
}

bool VernaloScreenRecordingDrainController::capsCover(const VernaloQueuedRecord& record) const {
  // Waiting records are judged by the lane that buffers them, and only where this controller runs
  // the caps; the others are judged by their own lane. A record can thus be covered here although
  // its own lane is a different one.
  return record.waiting ? heldHere(record) : belongsHere(record);
}

void VernaloScreenRecordingDrainController::onListed(
    const std::vector<VernaloQueuedRecord>& records, bool send, Token token) {
  if (!isCurrent(token)) return;
  if (records.empty()) {
    finishPass(token, false);
    return;
  }
  auto kept = std::make_shared<std::vector<VernaloQueuedRecord>>();
  bool sendable = false;
  for (const auto& record : records) {
    if (!capsCover(record)) continue;
    // Waiting records count towards the caps but cannot be sent. A listing that holds nothing else
    // therefore takes the eviction path even in a send pass.
    sendable = sendable || !record.waiting;
    kept->push_back(record);
  }
  if (!send || !sendable) {
    evictOnly(*kept, token);
    return;
  }
  // The remembered modes are trimmed to the files still listed, so the map cannot grow with
  // records that have left the queue.
  forgetModesNotIn(*kept);
  // The caps depend on names, sizes and capture times alone, so a send pass applies them before it
  // reads any record: the same records go as the plan after the reads would evict, but a long queue
  // shrinks at once instead of after one read per record, each taking its turn with the frames
  // being written on the store's queue.
  auto drops = capsDrops(*kept);
  if (drops.empty()) {
    prepare(std::move(kept), 0, std::make_shared<PreparedListing>(), token);
    return;
  }
  const std::set<std::string> dropped(drops.begin(), drops.end());
  // Taken out of the working list whether or not the deletion succeeds, so that this pass does not
  // go on to read a record it has asked to delete.
  std::erase_if(
      *kept, [&](const VernaloQueuedRecord& record) { return dropped.contains(record.filename); });
  deleteThen(std::move(drops), [kept, token](auto& self, const VernaloQueueDeleteOutcome&) {
    // Records whose deletion failed stay queued and are evicted again by a later pass.
    if (!self.isCurrent(token)) return;
    self.prepare(kept, 0, std::make_shared<PreparedListing>(), token);
  });
}

std::optional<VernaloScreenRecordingMode> VernaloScreenRecordingDrainController::knownMode(
    const std::string& filename) const {
  // Nothing is returned for a file whose mode has not been remembered or has been trimmed away.
  std::lock_guard guard(lock_);
  const auto found = declaredModes_.find(filename);
  if (found == declaredModes_.end()) return std::nullopt;
  return found->second;
}

void VernaloScreenRecordingDrainController::rememberMode(const std::string& filename,
                                                         VernaloScreenRecordingMode mode) {
  std::lock_guard guard(lock_);
  declaredModes_.insert_or_assign(filename, mode);
}

void VernaloScreenRecordingDrainController::forgetModesNotIn(
    const std::vector<VernaloQueuedRecord>& kept) {
  // The set holds views into the names of `kept`, not copies, so it must not outlive this call.
  std::unordered_set<std::string_view> listed;
  listed.reserve(kept.size());
  for (const auto& record : kept) listed.insert(record.filename);
  std::lock_guard guard(lock_);
  std::erase_if(declaredModes_, [&](const auto& entry) { return !listed.contains(entry.first); });
}

VernaloUploadBatchPlanner::Caps VernaloScreenRecordingDrainController::currentCaps() {
  // Time and settings are read afresh for each plan, so a changed age limit takes effect at the
  // next one without rebuilding the controller.
  return {nowMs_(), settings_().maxRecordAgeHours, kMaxRecords, kMaxBytes};
}

VernaloUploadBatchPlanner::Plan VernaloScreenRecordingDrainController::planQueue(
    const std::vector<VernaloUploadBatchPlanner::QueueEntry>& entries) {
  const auto path = VernaloUploadPath::chosen(batchingEnabled_());
  return VernaloUploadBatchPlanner::plan(entries, currentCaps(), inFlightFilenames(), path, lane_,
                                         runsCaps_);
}

void VernaloScreenRecordingDrainController::evictOnly(const std::vector<VernaloQueuedRecord>& kept,
                                                      Token token) {
  auto names = capsDrops(kept);
  const std::set<std::string> dropped(names.begin(), names.end());
  // Worked out before the deletion, from records that are neither waiting nor dropped. Of three
  // records, one waiting and one dropped, the third makes it true and finishPass() arms the timer.
  // With only waiting records left it stays false, since a flush could send nothing.
  bool queueNotEmpty = false;
  for (const auto& record : kept) {
    if (!record.waiting && !dropped.contains(record.filename)) queueNotEmpty = true;
  }
  if (names.empty()) {
    finishPass(token, queueNotEmpty);
    return;
  }
  deleteThen(std::move(names), [token, queueNotEmpty](auto& self, const auto&) {
    self.finishPass(token, queueNotEmpty);
  });
}

VernaloScreenRecordingDrainController::Names VernaloScreenRecordingDrainController::capsDrops(
    const std::vector<VernaloQueuedRecord>& kept) {
  std::vector<VernaloUploadBatchPlanner::QueueEntry> entries;
  entries.reserve(kept.size());
  // Only name, size, waiting flag and lane are filled in, because no record has been read at this
  // point; the fields that need its content stay unset.
  for (const auto& record : kept) {
    entries.push_back({record.filename, record.byteSize, std::nullopt, std::nullopt, false,
                       record.waiting, record.lane});
  }
  const auto plan = planQueue(entries);
  // Only the drop counters are reported. This plan serves to find the evictions and nothing is
  // sent from it, so its other counters would describe uploads that do not happen.
  for (const auto& counter : plan.counters) {
    if (counter.metric == Telemetry::Metric::recordsDropped) {
      telemetry_->count(counter.metric, counter.dimensions, counter.count);
    }
  }
  Names names;
  names.reserve(plan.dropped.size());
  for (const auto& drop : plan.dropped) names.push_back(drop.filename);
  return names;
}

void VernaloScreenRecordingDrainController::deleteThen(
    Names names,
    std::function<void(VernaloScreenRecordingDrainController&, const VernaloQueueDeleteOutcome&)>
        then) {
  // The deletion goes ahead even if the controller disappears meanwhile; only the follow-up step
  // is skipped.
  std::weak_ptr weak = weak_from_this();
  store_->deleteQueuedRecords(std::move(names),
                              [weak, then = std::move(then)](VernaloQueueDeleteOutcome outcome) {
                                if (auto self = weak.lock()) then(*self, outcome);
                              });
}

// ---- eviction beside a waiting send pass ----

bool VernaloScreenRecordingDrainController::sendPassAwaitsAnswer() const {
  // Call with lock_ held. True while the running send pass has a chosen batch or an unsettled one
  // in flight. Before that, for example while it is still listing, the answer is false: such a
  // pass applies the caps itself once its listing arrives.
  if (torn_ || passGuard_.running != VernaloDrainPassGuard::Pass::send) return false;
  if (chosenBatch_ && chosenBatch_->token == passGeneration_) return true;
  const auto found = inFlight_.find(passGeneration_);
  return found != inFlight_.end() && !found->second.settled;
}

void VernaloScreenRecordingDrainController::evictBesideSendPass() {
  if (!runsCaps_) return;
  Token token = 0;
  {
    std::lock_guard guard(lock_);
    if (!sendPassAwaitsAnswer()) return;
    // One eviction of this kind runs at a time. Requests made meanwhile collapse into one flag, so
    // three of them lead to a single further run, which lists the queue anew and sees all the
    // added records.
    if (besideEviction_.running) {
      besideEviction_.again = true;
      return;
    }
    besideEviction_.running = true;
    // This borrows the send pass's token and does not raise the generation, so the pass carries on
    // undisturbed and the eviction becomes stale as soon as the pass is replaced.
    token = passGeneration_;
  }
  std::weak_ptr weak = weak_from_this();
  store_->listQueue([weak, token](std::vector<VernaloQueuedRecord> records) {
    if (auto self = weak.lock()) self->onListedBeside(records, token);
  });
}

std::set<std::string> VernaloScreenRecordingDrainController::untouchableLocked() {
  auto names = inFlightFilenames();
  // The chosen batch is added separately because the in-flight names cover only inFlight_ and the
  // shared table, and its files must not vanish before they are handed over.
  if (chosenBatch_) names.insert(chosenBatch_->filenames.begin(), chosenBatch_->filenames.end());
  return names;
}

void VernaloScreenRecordingDrainController::onListedBeside(
    const std::vector<VernaloQueuedRecord>& records, Token token) {
  using Planner = VernaloUploadBatchPlanner;
  std::set<std::string> untouchable;
  std::set<std::string> evicted;
  {
    std::unique_lock guard(lock_);
    // The listing came back later, and the pass may have ended or been replaced since. Every way
    // out must reach endEvictionBeside() once, or `running` would stay set and block all later
    // evictions beside a pass.
    if (token != passGeneration_ || !sendPassAwaitsAnswer()) {
      guard.unlock();
      endEvictionBeside();
      return;
    }
    untouchable = untouchableLocked();
    evicted = evictedBeside_;
  }
  // The untouchable files stay, but they fill the caps first: the rest is planned against what
  // they leave. Files already taken by an earlier eviction are on their way out and weigh nothing.
  auto caps = currentCaps();
  std::vector<Planner::QueueEntry> entries;
  for (const auto& record : records) {
    if (!capsCover(record) || evicted.contains(record.filename)) continue;
    if (untouchable.contains(record.filename)) {
      // With a record cap of 10 and 3 untouchable files, the remaining files are planned against a
      // cap of 7; the byte cap shrinks by the sizes of those 3 in the same way.
      caps.maxRecords -= 1;
      caps.maxBytes -= record.byteSize;
      continue;
    }
    entries.push_back({record.filename, record.byteSize, std::nullopt, std::nullopt, false,
                       record.waiting, record.lane});
  }
  // The in-flight set is passed empty because those files have already been left out and charged
  // to the caps. The final `true` holds since evictBesideSendPass() returns early when this
  // controller does not run the caps.
  auto drops =
      Planner::plan(entries, caps, {}, VernaloUploadPath::chosen(batchingEnabled_()), lane_, true)
          .dropped;
  Names names;
  {
    std::lock_guard guard(lock_);
    if (token == passGeneration_ && sendPassAwaitsAnswer()) {
      // The pass may have chosen its next batch since the listing: those files stay.
      const auto now = untouchableLocked();
      std::erase_if(drops, [&](const Planner::Drop& drop) { return now.contains(drop.filename); });
      for (const auto& drop : drops) {
        names.push_back(drop.filename);
        // Remembered until the next pass begins, so a later listing that still shows this file
        // does not weigh it again.
        evictedBeside_.insert(drop.filename);
      }
    } else {
      // The pass is over, so the plan is void. Clearing it also skips the counting below and leads
      // to the direct call of endEvictionBeside().
      drops.clear();
    }
    // Queued before the lock is released: every later read of the pass comes after the deletion.
    if (!names.empty()) {
      deleteThen(std::move(names), [](auto& self, const VernaloQueueDeleteOutcome& outcome) {
        // Records whose deletion failed stay queued and are evicted again by a later pass.
        if (!outcome.failed.empty()) {
          lr.error("Screen recording: " + std::to_string(outcome.failed.size()) +
                   " evicted records could not be deleted and stay queued");
        }
        self.endEvictionBeside();
      });
    }
  }
  for (const auto& drop : drops) {
    telemetry_->count(Telemetry::Metric::recordsDropped, {{"reason", rawValue(drop.reason)}}, 1);
  }
  // With nothing to delete there is no deletion callback to end the eviction, so it ends here;
  // otherwise the callback does it.
  if (drops.empty()) endEvictionBeside();
}

void VernaloScreenRecordingDrainController::endEvictionBeside() {
  bool again = false;
  {
    std::lock_guard guard(lock_);
    besideEviction_.running = false;
    // Both flags change under one lock, so a concurrent request either is picked up here or finds
    // `running` cleared and starts its own run. None is lost in between.
    again = std::exchange(besideEviction_.again, false);
  }
  if (again) evictBesideSendPass();
}

void VernaloScreenRecordingDrainController::finishPass(Token token, bool queueNotEmpty) {
  bool remembered = false;
  bool onlySizeTriggered = true;
  {
    std::unique_lock guard(lock_);
    // A pass that was replaced or invalidated must not idle the guard, which by now may belong to
    // its successor.
    if (token != passGeneration_) return;
    // A stop flush ends the controller's work: no timer is armed and no remembered request is
    // started, only the completion is run.
    if (isStopFlush_) {
      guard.unlock();
      endStopFlushPass();
      return;
    }
    remembered = passGuard_.remembered;
    onlySizeTriggered = passGuard_.rememberedOnlySizeTriggered;
    passGuard_.idle();
  }
  if (queueNotEmpty) armPeriodicFlush();
  if (!remembered) return;
  // The request is repeated as the kind it was. If only size-triggered ones came in, a hold on
  // such sends still applies to the repeat; otherwise it runs as a plain flush.
  if (onlySizeTriggered) {
    requestSizeTriggeredFlush();
  } else {
    requestFlush();
  }
}

void VernaloScreenRecordingDrainController::armPeriodicFlush() {
  WorkItem item;
  {
    std::lock_guard guard(lock_);
    // At most one timer is pending, and an existing one is kept rather than restarted, so a steady
    // stream of new records cannot push the flush back again and again.
    if (torn_ || isStopFlush_ || periodicFlush_) return;
    std::weak_ptr weak = weak_from_this();
    item = platform::DispatchWorkItem::create([weak] {
      if (auto self = weak.lock()) self->runPeriodicFlush();
    });
    periodicFlush_ = item;
  }
  scheduleFlush_(kPeriodicFlushSeconds, item);
}

void VernaloScreenRecordingDrainController::runPeriodicFlush() {
  {
    std::lock_guard guard(lock_);
    // Cleared first, because armPeriodicFlush() does nothing while a handle is set and the next
    // timer could otherwise never be armed.
    periodicFlush_.reset();
  }
  if (uploadAllowed_()) {
    startPass(true, false, false);
  } else if (pendingRecords() > 0) {
    armPeriodicFlush();
  }
}

void VernaloScreenRecordingDrainController::pruneInFlight() {
  if (inFlight_.empty()) return;
  const double now = uptime_();
  // Call with lock_ held. A batch held until uptime 700 is gone at exactly 700, the same boundary
  // as in the shared table, so both stop protecting a file at the same moment.
  std::erase_if(inFlight_,
                [now](const auto& entry) { return entry.second.holdUntilUptime <= now; });
}

std::set<std::string> VernaloScreenRecordingDrainController::inFlightFilenames() {
  std::lock_guard guard(lock_);
  pruneInFlight();
  // The shared table brings in files that another controller still has out, such as one closed
  // before its answers came; this controller's own batches are added from inFlight_.
  auto names = recordingsInFlight_.current();
  for (const auto& [token, batch] : inFlight_)
    names.insert(batch.filenames.begin(), batch.filenames.end());
  return names;
}

// ---- stop flush and shutdown ----

void VernaloScreenRecordingDrainController::flushForStop(bool online,
                                                         std::function<void()> completion) {
  {
    std::unique_lock guard(lock_);
    // A second stop flush, or one on a torn controller, does no work but still runs its
    // completion, so its caller is not left waiting.
    if (torn_ || isStopFlush_) {
      guard.unlock();
      if (completion) completion();
      return;
    }
    isStopFlush_ = true;
    stopFlushCompletion_ = std::move(completion);
    if (periodicFlush_) {
      periodicFlush_->cancel();
      periodicFlush_.reset();
    }
  }
  if (!uploadAllowed_() || !online) {
    endStopFlushPass();
    return;
  }
  // An unknown network counts as metered: with wifiOnly set, both "true" and "no answer" end the
  // flush here, and only a definite "false" lets it go on.
  if (settings_().wifiOnly && isMetered_() != false) {
    endStopFlushPass();
    return;
  }
  const auto token = beginPass(true, false);
  if (!token) {
    endStopFlushPass();
    return;
  }
  // Lists directly instead of going through startPass(), since the caller has already said whether
  // the device is online. The listing waits for pending store tasks.
  listQueue(true, true, *token);
}

void VernaloScreenRecordingDrainController::noteStopWindowEnded() {
  {
    std::lock_guard guard(lock_);
    if (!isStopFlush_ || stopFlushEnded_) return;
    stopFlushEnded_ = true;
    // Something is still outstanding, so the flush is not ended here and the completion stays in
    // place for the step that finishes it.
    if (!inFlight_.empty() || chosenBatch_ || passGuard_.running) return;
  }
  endStopFlushPass();
}

void VernaloScreenRecordingDrainController::endStopFlushPass() {
  std::function<void()> completion;
  {
    std::lock_guard guard(lock_);
    // Taken out under the lock, so the completion runs at most once even if several paths end the
    // flush, and it is called only after the lock is released.
    completion = std::exchange(stopFlushCompletion_, nullptr);
    torn_ = true;
    passGuard_.idle();
  }
  if (completion) completion();
}

bool VernaloScreenRecordingDrainController::close() {
  std::vector<std::string> names;
  {
    std::lock_guard guard(lock_);
    // The generation is left alone: closing blocks new passes but does not invalidate the tokens
    // of batches already out, unlike an erasure.
    torn_ = true;
    passGuard_.idle();
    if (periodicFlush_) {
      periodicFlush_->cancel();
      periodicFlush_.reset();
    }
    for (const auto& [token, batch] : inFlight_) {
      names.insert(names.end(), batch.filenames.begin(), batch.filenames.end());
    }
  }
  if (names.empty()) return false;
  // Hands the unanswered files to the shared table, where they are held for a full kHoldSeconds
  // from now, so that a controller built later does not plan them. The result tells whether there
  // were such files.
  recordingsInFlight_.add(names);
  return true;
}

void VernaloScreenRecordingDrainController::abandonForErasure() {
  int direct = 0;
  int bundle = 0;
  bool wasStopFlush = false;
  {
    std::lock_guard guard(lock_);
    // Makes every outstanding token stale at once, so listings, deletions and reads begun before
    // the erasure find at their next check that they no longer count.
    ++passGeneration_;
    passGuard_.idle();
    pendingRecords_ = 0;
    auto note = [&](VernaloUploadPath path) {
      (path == VernaloUploadPath::direct ? direct : bundle) += 1;
    };
    std::set<std::string> names;
    for (const auto& [token, batch] : inFlight_) {
      // Settled batches are not counted as abandoned, since their outcome is already known, but
      // the holds on their files are released along with the rest.
      if (!batch.settled) note(batch.path);
      names.insert(batch.filenames.begin(), batch.filenames.end());
    }
    if (chosenBatch_) note(chosenBatch_->path);
    if (!names.empty()) recordingsInFlight_.remove(names);
    inFlight_.clear();
    chosenBatch_.reset();
    evictedBeside_.clear();
    // Called while lock_ is still held, so no new pass can be admitted between the invalidation
    // and this call and have its upload abandoned with the old ones.
    sender_->abandon();
    lr.info(
        "Screen recording upload abandoned: a host data erasure invalidated every answer in flight "
        "(REQ-SHR-TRN-001b)");
    wasStopFlush = isStopFlush_;
  }
  if (direct > 0) countBatch(Telemetry::UploadResult::abandoned, VernaloUploadPath::direct, direct);
  if (bundle > 0) countBatch(Telemetry::UploadResult::abandoned, VernaloUploadPath::bundle, bundle);
  // The stop flush's own pass now carries a stale token, and finishPass() would return without
  // running the completion, so it is run from here.
  if (wasStopFlush) endStopFlushPass();
}

// ---- reads ----

std::int64_t VernaloScreenRecordingDrainController::pendingRecords() const {
  std::lock_guard guard(lock_);
  return pendingRecords_;
}

bool VernaloScreenRecordingDrainController::hasBatchesInFlight() const {
  std::lock_guard guard(lock_);
  // Expired holds are not pruned and settled batches still in the table count too, so true does
  // not prove that an answer is still awaited.
  return !inFlight_.empty();
}

bool VernaloScreenRecordingDrainController::sizeTriggeredSendsHeld() const {
  std::lock_guard guard(lock_);
  return passGuard_.sizeTriggeredSendsHeld;
}

bool VernaloScreenRecordingDrainController::isTorn() const {
  std::lock_guard guard(lock_);
  return torn_;
}

bool VernaloScreenRecordingDrainController::isPassRunning() const {
  std::lock_guard guard(lock_);
  // The deadline is not looked at: an overdue pass still reads as running until it finishes, is
  // replaced or the guard is idled.
  return passGuard_.running.has_value();
}

}  // namespace vernalo
