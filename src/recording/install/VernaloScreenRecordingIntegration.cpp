#include "recording/install/VernaloScreenRecordingIntegration.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "core/log/SdkLogger.hpp"
#include "core/threading/Threading.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/DispatchSemaphore.hpp"
#include "platform/dispatch/MainLoop.hpp"
#include "recording/upload/VernaloPlatformShotsUploader.hpp"

namespace vernalo {
namespace {

using Install = VernaloScreenRecordingInstall;
using Drain = VernaloScreenRecordingDrainController;

// Runs `work` at once on the main thread, else on a later main-queue turn.
void onMain(std::function<void()> work) {
  if (platform::MainLoop::isMainThread()) {
    work();
  } else {
    Threading::queueInMainQueue([work = std::move(work)] { work(); });
  }
}

const char* modeLabel(VernaloScreenRecordingMode mode) {
  return mode == VernaloScreenRecordingMode::wireframe ? "wireframe" : "screenshot";
}

}  // namespace

std::shared_ptr<VernaloScreenRecordingIntegration> VernaloScreenRecordingIntegration::create(
    VernaloScreenRecordingHostPort port, VernaloRecordingUtilities utilities) {
  return std::shared_ptr<VernaloScreenRecordingIntegration>(
      new VernaloScreenRecordingIntegration(std::move(port), std::move(utilities)));
}

VernaloScreenRecordingIntegration::VernaloScreenRecordingIntegration(
    VernaloScreenRecordingHostPort port, VernaloRecordingUtilities utilities)
    : utilities_(std::move(utilities)),
      gateLock_(std::make_shared<std::recursive_mutex>()),
      port_(std::move(port)) {}

VernaloScreenRecordingSettings VernaloScreenRecordingIntegration::clamped(
    VernaloScreenRecordingSettings settings) {
  settings.maxFrameLongEdgePx = std::max<std::int64_t>(settings.maxFrameLongEdgePx, 1);
  settings.imageQualityPercent = std::clamp<std::int64_t>(settings.imageQualityPercent, 1, 100);
  return settings;
}

// ---- install ----

void VernaloScreenRecordingIntegration::install() {
  std::lock_guard lock(*gateLock_);
  auto settings = VernaloScreenRecordingSettings::defaults();
  bool cacheUnreadable = false;
  auto cached = port_.cachedSettings
                    ? port_.cachedSettings()
                    : std::expected<std::optional<SdkSettings>, json::DecodeError>(std::nullopt);
  if (!cached) {
    cacheUnreadable = true;
    lr.error([&] {
      return "Screen recording: the stored settings object could not be read, installing on the "
             "defaults: " +
             cached.error().describe();
    });
  } else if (*cached && (*cached)->screenRecording) {
    settings = VernaloScreenRecordingSettings::decode(*(*cached)->screenRecording);
  }
  install(clamped(std::move(settings)), cacheUnreadable);
}

void VernaloScreenRecordingIntegration::install(const VernaloScreenRecordingSettings& settings,
                                                bool cacheUnreadable) {
  std::lock_guard lock(*gateLock_);
  if (live_) return;  // a second install while one runs does nothing
  lastRetired_.reset();
  {
    std::lock_guard hostStart(hostStartLock_);
    awaitingFirstResolveAfterHostStart_ = installedBefore_;
    installedBefore_ = true;
    epochAtInstall_ = port_.sendEpoch ? port_.sendEpoch() : 0;
  }
  {
    std::lock_guard hostSession(hostSessionLock_);
    hostWroteSinceRead_ = false;
  }
  VernaloScreenRecordingInstallFactory::Inputs inputs;
  inputs.settings = settings;
  inputs.cacheUnreadable = cacheUnreadable;
  inputs.lane = port_.currentLane ? port_.currentLane() : std::nullopt;
  // Not read here, on the main thread: a host may have left thousands of lanes.
  inputs.oldLanes = port_.oldLanes;
  inputs.inheritedHostSessionId =
      port_.persistedHostSessionId ? port_.persistedHostSessionId() : std::nullopt;
  inputs.port = port_;
  inputs.lock = gateLock_;
  live_ = VernaloScreenRecordingInstallFactory::build(inputs, utilities_);
  activate(live_);
}

void VernaloScreenRecordingIntegration::activate(const std::shared_ptr<Install>& install) {
  install->store().prepare();
  {
    std::lock_guard hostSession(hostSessionLock_);
    hostSessionTracker_ = install->sessionTracker().weak_from_this();
    if (hostWroteSinceRead_) {
      // The host stored a session id while this install was being built.
      hostWroteSinceRead_ = false;
      install->sessionTracker().hostWroteSessionId(
          port_.persistedHostSessionId ? port_.persistedHostSessionId() : std::nullopt);
    }
  }
  install->lifecycleObserver().install();
  // The common pattern: under the install's lock, unless retired.
  install->feed(VernaloRecordingGateController::Installed{install->config()});
  install->beginScreenRecordingSession();
  lr.info([&] {
    return std::string("Screen recording installed (") + modeLabel(install->config().mode) + ")";
  });
}

// ---- stop ----

void VernaloScreenRecordingIntegration::stopAndUninstall() {
  std::lock_guard lock(*gateLock_);
  if (!live_) return;
  auto closed = std::move(live_);
  live_.reset();
  lastRetired_ = closed->close();
  // The closed store commits what its buffer still holds to its lane once the work queued before
  // has run. A restart (a lane switch starts the next install at once) may have the next install's
  // upload triggers list the queues before that commit, and the records would wait for a later
  // trigger; so the commit is a trigger of its own for whichever install is live by then.
  closed->store().listQueueAfterPendingTasks(
      [weak = weak_from_this()](const std::vector<VernaloQueuedRecord>& records) {
        if (records.empty()) return;
        platform::DispatchQueue::main().async([weak] {
          auto self = weak.lock();
          if (auto live = self ? self->live() : nullptr) live->sendRecordsQueuedElsewhere();
        });
      });
  {
    std::lock_guard hostSession(hostSessionLock_);
    if (hostSessionTracker_.lock().get() == &closed->sessionTracker()) hostSessionTracker_.reset();
  }
  std::vector<RetiringDrain> kept;
  auto keep = [&](const std::shared_ptr<Drain>& drain, const std::shared_ptr<Install>& owner) {
    if (drain && drain->hasBatchesInFlight()) kept.push_back({drain, owner});
  };
  for (const auto& entry : retiringDrains_) keep(entry.drain, entry.owner);
  keep(closed->drain().shared_from_this(), closed);
  for (const auto& drain : closed->oldLaneDrains()) keep(drain, closed);
  retiringDrains_ = std::move(kept);
}

void VernaloScreenRecordingIntegration::flushForStop(const VernaloLane& lane, bool isCurrent,
                                                     std::uint64_t stop,
                                                     std::function<void()> completion) {
  VernaloScreenRecordingHostPort port;
  {
    std::lock_guard lock(*gateLock_);
    port = port_;
  }
  const bool online = !(port.isOffline && port.isOffline());
  std::weak_ptr<VernaloScreenRecordingIntegration> weak = weak_from_this();
  Threading::queueInMainQueue([weak, lane, isCurrent, stop, online, port = std::move(port),
                               completion = std::move(completion)]() mutable {
    auto self = weak.lock();
    std::optional<Install::Retired> retired;
    if (self) {
      std::lock_guard lock(*self->gateLock_);
      if (!self->live_ && port.stopWindowIsOpen && port.stopWindowIsOpen(stop)) {
        retired = self->lastRetired_;
      }
    }
    if (!retired) {
      // Nothing is drained for this lane: no closed install, one live again, or the stop's window
      // already closed (its flush reported).
      if (completion) completion();
      return;
    }
    using Factory = VernaloScreenRecordingInstallFactory;
    auto sender = VernaloPlatformShotsUploader::forLane(
        isCurrent ? std::nullopt : std::optional<VernaloLane>(lane), isCurrent,
        Factory::uploaderPort(self->utilities_, port), stop);
    auto drain = Drain::create(retired->store, sender, retired->telemetry,
                               self->utilities_.recordingsInFlight,
                               Factory::drainOptions(retired->gate, port, lane.id(), isCurrent));
    self->stopFlushDrains_.push_back({sender, drain, *retired});
    std::weak_ptr<Drain> weakDrain = drain;
    // The drain completes on its own thread; the removal and the caller's completion run on the
    // main queue, in that order. The caller's completion runs also when either is gone.
    drain->flushForStop(online, [weak, weakDrain, completion = std::move(completion)]() mutable {
      Threading::queueInMainQueue([weak, weakDrain, completion = std::move(completion)] {
        auto self = weak.lock();
        auto drain = weakDrain.lock();
        if (self && drain) {
          std::erase_if(self->stopFlushDrains_,
                        [&](const StopFlushDrain& entry) { return entry.drain == drain; });
        }
        if (completion) completion();
      });
    });
  });
}

void VernaloScreenRecordingIntegration::endStopFlush() {
  std::weak_ptr<VernaloScreenRecordingIntegration> weak = weak_from_this();
  Threading::queueInMainQueue([weak] {
    auto self = weak.lock();
    if (!self) return;
    // Copied: an idle drain's completion removes its entry on a later main-queue turn.
    auto drains = self->stopFlushDrains_;
    for (const auto& entry : drains) entry.drain->noteStopWindowEnded();
  });
}

bool VernaloScreenRecordingIntegration::holdsRecords(const std::string& laneId) {
  return VernaloScreenRecordingRecordStore::holdsRecords(utilities_.storeRegistry, laneId,
                                                         recordRoot());
}

// ---- configuration answers ----

void VernaloScreenRecordingIntegration::noteConfigResponseArrived(
    const std::optional<VernaloScreenRecordingSettings>& settings,
    std::optional<std::uint64_t> sentInEpoch) {
  std::lock_guard lock(*gateLock_);
  if (!live_) return;  // not seen by recording; the first answer of the process is still to come
  const auto resolved = clamped(settings.value_or(VernaloScreenRecordingSettings::defaults()));
  bool isFirstOfProcess = false;
  {
    std::lock_guard first(firstResolveLock_);
    isFirstOfProcess = !firstResolveHappened_;
    firstResolveHappened_ = true;
  }
  bool isFirstAfterHostStart = false;
  {
    std::lock_guard hostStart(hostStartLock_);
    if (awaitingFirstResolveAfterHostStart_ && sentInEpoch && *sentInEpoch == epochAtInstall_) {
      isFirstAfterHostStart = true;
      awaitingFirstResolveAfterHostStart_ = false;
    }
  }
  live_->noteConfigResolved(resolved, isFirstOfProcess, isFirstAfterHostStart);
}

// ---- host session events ----

std::shared_ptr<VernaloScreenRecordingSessionTracker> VernaloScreenRecordingIntegration::tracker()
    const {
  std::lock_guard hostSession(hostSessionLock_);
  return hostSessionTracker_.lock();
}

void VernaloScreenRecordingIntegration::noteHostSessionIdWrite(
    const std::optional<std::string>& sessionId) {
  std::shared_ptr<VernaloScreenRecordingSessionTracker> registered;
  {
    std::lock_guard hostSession(hostSessionLock_);
    registered = hostSessionTracker_.lock();
    // No tracker: the next activation reads the stored id again.
    if (!registered) hostWroteSinceRead_ = true;
  }
  if (registered) registered->hostWroteSessionId(sessionId);
}

void VernaloScreenRecordingIntegration::noteForegroundWindowOpened() {
  if (auto t = tracker()) t->openForegroundWindow();
}

void VernaloScreenRecordingIntegration::noteForegroundWindowAnswered(const std::string& sessionId) {
  if (auto t = tracker()) t->answerForegroundWindow(sessionId);
}

void VernaloScreenRecordingIntegration::noteForegroundWindowClosedUnanswered() {
  if (auto t = tracker()) t->closeForegroundWindowUnanswered();
}

// ---- main-thread forwards ----

void VernaloScreenRecordingIntegration::noteHostScreenView(const std::string& screenClass,
                                                           const std::string& screenName) {
  std::weak_ptr<VernaloScreenRecordingIntegration> weak = weak_from_this();
  onMain([weak, screenClass, screenName] {
    auto install = weak.lock() ? weak.lock()->live() : nullptr;
    if (install) install->noteHostScreenView(screenClass, screenName);
  });
}

void VernaloScreenRecordingIntegration::requestCapture() {
  std::weak_ptr<VernaloScreenRecordingIntegration> weak = weak_from_this();
  onMain([weak] {
    auto install = weak.lock() ? weak.lock()->live() : nullptr;
    if (!install) return;
    auto& scheduler = install->scheduler();
    if (!scheduler.pendingForcedSource()) scheduler.signal(VernaloTriggerSource::request);
  });
}

// ---- host data erasure ----

void VernaloScreenRecordingIntegration::purgeStoredData() {
  if (platform::MainLoop::isMainThread()) {
    eraseOnMain(nullptr);
    return;
  }
  // Off the main thread the caller waits until every record file is gone: the erasure runs on the
  // main thread, and a live store deletes on its own queue. Each wait is one the queues' pool knows
  // of (a sync, a semaphore), so a queue's block waiting here lets the pool start a thread for the
  // work it waits for. And the caller runs the store's queue itself when no thread holds it, so the
  // erasure ends also when every thread the pool may have waits in such a call.
  const platform::DispatchSemaphore erased;
  std::shared_ptr<VernaloScreenRecordingRecordStore> deleting;
  platform::DispatchQueue::main().sync(
      [this, &deleting, erased] { deleting = eraseOnMain([erased] { erased.signal(); }); });
  if (deleting) deleting->io().sync([] {});
  erased.wait();
}

std::shared_ptr<VernaloScreenRecordingRecordStore> VernaloScreenRecordingIntegration::eraseOnMain(
    const std::function<void()>& erased) {
  abandonUploadsForHostDataErasure();
  std::shared_ptr<VernaloScreenRecordingRecordStore> deleting;
  if (auto install = live()) {
    install->sessionTracker().clearHostSession();
    deleting = install->store().shared_from_this();
    deleting->purgeAllRecords(erased);
  } else {
    VernaloScreenRecordingRecordStore::purgeDirectories(utilities_.storeRegistry,
                                                        recordRoot() / "screenrecording");
    if (erased) erased();
  }
  lr.info("Screen recording purged stored data (host data erasure, REQ-SHR-TRN-001b)");
  return deleting;
}

void VernaloScreenRecordingIntegration::abandonUploadsForHostDataErasure() {
  std::lock_guard lock(*gateLock_);
  if (live_) {
    live_->drain().abandonForErasure();
    live_->oldLanes().abandonForErasure();
  }
  for (const auto& entry : retiringDrains_) entry.drain->abandonForErasure();
  for (const auto& entry : stopFlushDrains_) entry.drain->abandonForErasure();
  std::erase_if(retiringDrains_,
                [](const RetiringDrain& entry) { return !entry.drain->hasBatchesInFlight(); });
}

std::filesystem::path VernaloScreenRecordingIntegration::recordRoot() const {
  return utilities_.rootDirectory ? *utilities_.rootDirectory
                                  : VernaloScreenRecordingRecordStore::defaultRootDirectory();
}

// ---- read-outs ----

std::shared_ptr<Install> VernaloScreenRecordingIntegration::live() const {
  std::lock_guard lock(*gateLock_);
  return live_;
}

bool VernaloScreenRecordingIntegration::hasRetired() const {
  std::lock_guard lock(*gateLock_);
  return lastRetired_.has_value();
}

std::size_t VernaloScreenRecordingIntegration::retiringDrainCount() const {
  std::lock_guard lock(*gateLock_);
  return retiringDrains_.size();
}

}  // namespace vernalo
