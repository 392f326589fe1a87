/*
 * Turns network path reports into connection readings and announces their changes. startNotifier()
 * takes a baseline reading and starts a PathMonitor whose reports arrive on one shared serial
 * queue. onPath() compares each report with the last reading and posts a change to the caller's
 * queue, where the callback runs before the notification goes out. stopNotifier() empties
 * monitor_, which onPath() and the posted blocks check before acting.
 */
#include "platform/net/Reachability.hpp"

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/NotificationCenter.hpp"

namespace vernalo::platform {

namespace {

struct Failures {
  std::mutex mutex;
  int creations = 0;
  std::string creationText;
  int notifierStarts = 0;
  std::string notifierText;
};

Failures& failures() {
  static auto* instance = new Failures();
  return *instance;
}

// The serial queue on which every reachability monitor receives its path reports. Never
// destroyed: reports may still arrive while the process exits.
std::shared_ptr<DispatchQueue> pathQueue() {
  static const auto* const queue = new std::shared_ptr<DispatchQueue>(
      DispatchQueue::create("qx.vernalo.reachability", QueueKind::serial, Qos::utility));
  return *queue;
}

}  // namespace

std::expected<std::shared_ptr<Reachability>, std::string> Reachability::forZeroAddress() {
  {
    Failures& f = failures();
    std::lock_guard lock(f.mutex);
    // Each call uses up one injected failure: with a count of 2, two creations fail and the third
    // succeeds.
    if (f.creations > 0) {
      --f.creations;
      return std::unexpected(f.creationText);
    }
  }
  return std::shared_ptr<Reachability>(new Reachability());
}

Reachability::~Reachability() {
  if (monitor_) monitor_->cancel();
}

Reachability::Connection Reachability::connectionFor(const NetworkPath& path) {
  // requiresConnection also reads as unavailable. Below, the kinds cellular, wiredEthernet give
  // cellular, while a satisfied path with no kinds gives wifi.
  if (path.status != NetworkPathStatus::satisfied) return Connection::unavailable;
  if (!path.interfaceTypes.empty() && path.interfaceTypes.front() == InterfaceType::cellular) {
    return Connection::cellular;
  }
  return Connection::wifi;
}

Reachability::Connection Reachability::connection() const {
  return connectionFor(PathMonitor::systemPath());
}

void Reachability::setWhenReachable(Callback callback) {
  std::lock_guard lock(mutex_);
  whenReachable_ = std::move(callback);
}

void Reachability::setWhenUnreachable(Callback callback) {
  std::lock_guard lock(mutex_);
  whenUnreachable_ = std::move(callback);
}

std::expected<void, std::string> Reachability::startNotifier(DispatchQueue* queue) {
  {
    Failures& f = failures();
    std::lock_guard lock(f.mutex);
    if (f.notifierStarts > 0) {
      --f.notifierStarts;
      return std::unexpected(f.notifierText);
    }
  }
  std::shared_ptr<PathMonitor> monitor;
  {
    std::lock_guard lock(mutex_);
    if (monitor_) return {};
    queue_ = queue != nullptr ? queue : &DispatchQueue::main();
    // connection() does not lock mutex_, so it can be called here. This baseline makes the
    // monitor's forced first report a repeat that onPath() drops, unless the reading has changed
    // in between.
    last_ = connection();
    monitor_ = PathMonitor::create();
    monitor = monitor_;
  }
  // This object owns the monitor and the monitor stores the handler, so a strong capture would
  // form a reference cycle.
  std::weak_ptr<Reachability> weak = weak_from_this();
  monitor->setUpdateHandler([weak](const NetworkPath& path) {
    if (auto self = weak.lock()) self->onPath(path);
  });
  monitor->start(pathQueue());
  return {};
}

void Reachability::stopNotifier() {
  std::shared_ptr<PathMonitor> monitor;
  {
    std::lock_guard lock(mutex_);
    monitor = std::move(monitor_);
    last_.reset();
  }
  if (monitor) monitor->cancel();
}

void Reachability::onPath(const NetworkPath& path) {
  const Connection now = connectionFor(path);
  DispatchQueue* queue = nullptr;
  {
    std::lock_guard lock(mutex_);
    // Readings are compared, not paths: a move from Wi-Fi to wired Ethernet stays wifi and is not
    // announced.
    if (!monitor_ || last_ == now) return;
    last_ = now;
    queue = queue_;
  }
  std::weak_ptr<Reachability> weak = weak_from_this();
  queue->async([weak, now] {
    auto self = weak.lock();
    if (!self) return;
    // Chosen when the block runs, so a callback replaced in the meantime takes effect. It is
    // called unlocked and may therefore call stopNotifier().
    Callback callback;
    {
      std::lock_guard lock(self->mutex_);
      if (!self->monitor_) return;
      callback = now == Connection::unavailable ? self->whenUnreachable_ : self->whenReachable_;
    }
    if (callback) callback(*self);
    NotificationCenter::defaultCenter().post(kChangedNotification, std::any(self));
  });
}

void Reachability::failNextCreations(int count, std::string text) {
  Failures& f = failures();
  std::lock_guard lock(f.mutex);
  f.creations = count;
  f.creationText = std::move(text);
}

void Reachability::failNextNotifierStarts(int count, std::string text) {
  Failures& f = failures();
  std::lock_guard lock(f.mutex);
  f.notifierStarts = count;
  f.notifierText = std::move(text);
}

}  // namespace vernalo::platform
