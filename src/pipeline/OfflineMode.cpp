/*
 * Merges path monitor updates, reachability callbacks and one delayed check into a single network
 * state, which updateNetworkState compares, publishes, hands to the stream handlers and, for a
 * loss or a recovery, turns into a notification. The sources call in on different queues, so each
 * hops to the actor's serial queue before it changes the state; that hop is what lets the stream
 * map and the plain flags go without a lock. The router makes the actor on first use, queues
 * changes to it and answers reads from its atomics. The state starts as unknown, for which
 * isOffline and isOnline both answer false.
 */
#include "pipeline/OfflineMode.hpp"

#include "core/log/SdkLogger.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/NotificationCenter.hpp"

namespace vernalo {

using platform::DispatchQueue;
using platform::NetworkPath;
using platform::NetworkPathStatus;

const char* text(NetworkState state) {
  switch (state) {
    case NetworkState::online:
      return "online";
    case NetworkState::offline:
      return "offline";
    case NetworkState::unknown:
      return "unknown";
  }
  // Reached only by a value outside the three enumerators, which would otherwise run off the end
  // of the function.
  return "unknown";
}

// One signed byte carries three answers: -1 absent, 0 false, 1 true. Loading it once keeps the
// absent test and the conversion on the same value, even if a store lands between them.
std::optional<bool> VernaloTransportReading::value() const {
  const std::int8_t raw = value_.load(std::memory_order_acquire);
  if (raw == kAbsent) return std::nullopt;
  return raw != 0;
}

void VernaloTransportReading::set(std::optional<bool> value) {
  value_.store(value ? static_cast<std::int8_t>(*value) : kAbsent, std::memory_order_release);
}

// ---- actor ----

std::shared_ptr<OfflineModeManagerActor> OfflineModeManagerActor::create() {
  // The constructor is private, so std::make_shared cannot call it. The actor must be owned by a
  // shared_ptr before monitoring starts, because weak_from_this would otherwise give an empty
  // pointer and the callbacks would do nothing.
  return std::shared_ptr<OfflineModeManagerActor>(new OfflineModeManagerActor());
}

OfflineModeManagerActor::OfflineModeManagerActor()
    : executor_(DispatchQueue::create("qx.vernalo.offline.actor", platform::QueueKind::serial,
                                      platform::Qos::utility)),
      monitorQueue_(DispatchQueue::create("qx.vernalo.offline.actor.monitor",
                                          platform::QueueKind::serial, platform::Qos::utility)),
      monitor_(platform::PathMonitor::create()) {}

OfflineModeManagerActor::~OfflineModeManagerActor() {
  monitor_->cancel();
  // Null when monitoring never started or the fallback could not be created.
  if (reachability_) reachability_->stopNotifier();
}

NetworkState OfflineModeManagerActor::stateFor(NetworkPathStatus status) {
  switch (status) {
    case NetworkPathStatus::satisfied:
      return NetworkState::online;
    case NetworkPathStatus::unsatisfied:
    case NetworkPathStatus::requiresConnection:
      return NetworkState::offline;
    case NetworkPathStatus::other:
      return NetworkState::unknown;
  }
  return NetworkState::unknown;
}

// A path that is not satisfied gives no reading rather than false: satisfied and constrained gives
// true, satisfied with neither flag gives false, unsatisfied but expensive gives nullopt.
std::optional<bool> OfflineModeManagerActor::meteredReading(const NetworkPath& path) {
  if (path.status != NetworkPathStatus::satisfied) return std::nullopt;
  return path.isExpensive || path.isConstrained;
}

void OfflineModeManagerActor::startMonitoring() {
  // A second start would install a second fallback and a second delayed check; the process makes
  // one start, so later ones are ignored.
  if (monitoring_) return;
  monitoring_ = true;
  la.verbose("[Actor] Starting offline mode network monitoring");

  std::weak_ptr<OfflineModeManagerActor> weak = weak_from_this();
  monitor_->setUpdateHandler([weak](const NetworkPath& path) {
    auto self = weak.lock();
    if (!self) return;
    // Stored directly on the monitor's queue, ahead of the hop, so isMetered may reflect a new
    // path shortly before the state does.
    self->transport_.set(meteredReading(path));
    const NetworkState state = stateFor(path.status);
    // The task captures the weak pointer, not self, so queued work does not prolong the actor's
    // life.
    self->executor_->async([weak, state] {
      if (auto actor = weak.lock()) actor->updateNetworkState(state);
    });
  });
  monitor_->start(monitorQueue_);

  setupFallbackReachability();

  // The main queue serves only as the timer here; the check itself must run on the executor
  // because it may change the state.
  DispatchQueue::main().asyncAfter(kInitialCheckDelay, [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->executor_->async([weak] {
      if (auto actor = weak.lock()) actor->checkNetworkState();
    });
  });
}

void OfflineModeManagerActor::setupFallbackReachability() {
  auto created = platform::Reachability::forZeroAddress();
  if (!created) {
    la.warning("[Actor] Failed to setup fallback reachability monitoring: " + created.error());
    return;
  }
  reachability_ = *created;
  std::weak_ptr<OfflineModeManagerActor> weak = weak_from_this();
  reachability_->setWhenReachable([weak](platform::Reachability&) {
    if (auto self = weak.lock()) self->onFallback(true);
  });
  reachability_->setWhenUnreachable([weak](platform::Reachability&) {
    if (auto self = weak.lock()) self->onFallback(false);
  });
  auto started = reachability_->startNotifier(&DispatchQueue::main());
  if (!started) {
    la.warning("[Actor] Failed to setup fallback reachability monitoring: " + started.error());
  }
}

// The state is tested inside the queued task, so path updates queued earlier count. If the
// monitor's offline is applied first, a later reachable callback finds offline, not unknown, and
// is dropped.
void OfflineModeManagerActor::onFallback(bool reachable) {
  std::weak_ptr<OfflineModeManagerActor> weak = weak_from_this();
  executor_->async([weak, reachable] {
    auto self = weak.lock();
    if (!self || self->state() != NetworkState::unknown) return;
    self->updateNetworkState(reachable ? NetworkState::online : NetworkState::offline);
  });
}

void OfflineModeManagerActor::checkNetworkState() {
  const NetworkPath path = monitor_->currentPath();
  if (path.status == NetworkPathStatus::satisfied) {
    updateNetworkState(NetworkState::online);
  } else if (path.status == NetworkPathStatus::unsatisfied) {
    updateNetworkState(NetworkState::offline);
  } else {
    // Takes requiresConnection as well as other. stateFor counts requiresConnection as offline,
    // but here a reachability reading decides, so it can end as online.
    checkWithReachability();
  }
}

void OfflineModeManagerActor::checkWithReachability() {
  // Uses a fresh object instead of reachability_, so the check does not depend on the fallback's
  // setup having succeeded.
  auto created = platform::Reachability::forZeroAddress();
  if (!created) {
    la.warning("[Actor] Network state check failed: " + created.error());
    updateNetworkState(NetworkState::offline);
    return;
  }
  const bool connected =
      (*created)->connection() != platform::Reachability::Connection::unavailable;
  updateNetworkState(connected ? NetworkState::online : NetworkState::offline);
}

void OfflineModeManagerActor::updateNetworkState(NetworkState next) {
  // A separate load and store suffice because only the executor writes the state.
  const NetworkState old = state();
  if (next == old) return;
  currentNetworkState_.store(next, std::memory_order_release);
  la.info([&] {
    return std::string("[Actor] Network state changed from ") + text(old) + " to " + text(next);
  });
  // Handlers run inline after the store, so one that reads the state sees the new value. Adding or
  // removing a stream through the router from a handler only queues the change, so the map is not
  // altered during this loop.
  for (const auto& [id, handler] : continuations_) handler(next);

  // The first known state reaches the streams but ends here: unknown to offline posts nothing, and
  // a following offline to online posts the recovered notification.
  if (next != NetworkState::unknown && !hasDetectedInitialNetworkState_) {
    hasDetectedInitialNetworkState_ = true;
    la.debug([&] {
      return std::string("[Actor] Initial network state detected: ") + text(next) +
             " (no recovery actions triggered)";
    });
    return;
  }
  // Only direct changes between online and offline get a name; online to unknown to offline posts
  // nothing at either step.
  const char* name = nullptr;
  if (old == NetworkState::online && next == NetworkState::offline) {
    name = kNetworkLostNotification;
  } else if (old == NetworkState::offline && next == NetworkState::online) {
    name = kNetworkRecoveredNotification;
  }
  if (name == nullptr) return;
  // Capturing the bare pointer is enough, since it points to a string literal that outlives the
  // task.
  DispatchQueue::main().async(
      [name] { platform::NotificationCenter::defaultCenter().post(std::string(name)); });
}

void OfflineModeManagerActor::markCaptivePortalSuspected() {
  suspectedCaptivePortal_.store(true, std::memory_order_release);
  la.warning(
      "[Actor] Captive portal suspected; treating network as unavailable for queue/drain "
      "decisions");
}

void OfflineModeManagerActor::clearCaptivePortalSuspicion() {
  if (isCaptivePortalSuspected()) {
    la.info("[Actor] Clearing captive portal suspicion after successful validation");
  }
  suspectedCaptivePortal_.store(false, std::memory_order_release);
}

void OfflineModeManagerActor::addStream(OfflineModeManaging::StreamId id,
                                        OfflineModeManaging::StreamHandler handler) {
  continuations_.emplace(id, std::move(handler));
}

void OfflineModeManagerActor::removeStream(OfflineModeManaging::StreamId id) {
  continuations_.erase(id);
}

// ---- router ----

std::shared_ptr<OfflineModeManagerActor> OfflineModeRouter::actor() {
  // Concurrent first callers wait for one creation and then share the same actor.
  std::call_once(once_, [this] { actorImpl_ = OfflineModeManagerActor::create(); });
  return actorImpl_;
}

void OfflineModeRouter::startMonitoring() {
  auto impl = actor();
  impl->executor().async([impl] { impl->startMonitoring(); });
}

bool OfflineModeRouter::isOffline() { return actor()->state() == NetworkState::offline; }

bool OfflineModeRouter::isOnline() { return actor()->state() == NetworkState::online; }

bool OfflineModeRouter::isCaptivePortalSuspected() { return actor()->isCaptivePortalSuspected(); }

std::optional<bool> OfflineModeRouter::isMetered() { return actor()->transport().value(); }

void OfflineModeRouter::markCaptivePortalSuspected() {
  auto impl = actor();
  impl->executor().async([impl] { impl->markCaptivePortalSuspected(); });
}

void OfflineModeRouter::clearCaptivePortalSuspicion() {
  auto impl = actor();
  impl->executor().async([impl] { impl->clearCaptivePortalSuspicion(); });
}

// The id is reserved on the caller's thread so it can be returned before the stream exists. A
// removal made with it queues behind the add on the serial queue and cannot overtake it.
OfflineModeManaging::StreamId OfflineModeRouter::networkStateStream(StreamHandler handler) {
  auto impl = actor();
  const StreamId id = impl->reserveStreamId();
  impl->executor().async([impl, id, handler = std::move(handler)]() mutable {
    impl->addStream(id, std::move(handler));
  });
  return id;
}

// State changes queued ahead of the removal still reach the handler, so it may run after this
// returns.
void OfflineModeRouter::removeNetworkStateStream(StreamId id) {
  auto impl = actor();
  impl->executor().async([impl, id] { impl->removeStream(id); });
}

}  // namespace vernalo
