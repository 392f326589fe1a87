/*
 * Admits requests against a limit and has two separate sets of counts, one for each mode. In lock
 * mode the caller's thread checks the count under legacyLock_ and either runs the work or parks
 * it, and leave() hands a freed slot to the oldest waiter. In actor mode withPermit, leave and
 * updateCapacity only post blocks, and ActorState does the counting on the serial queue, so it
 * needs no lock. Both modes first read the atomic maxConcurrent_, and a value below 1 bypasses the
 * counting.
 */
#include "pipeline/NetworkRequestGate.hpp"

#include "core/config/ConfigurationInForce.hpp"
#include "pipeline/NetworkingPipelineMetrics.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"

namespace vernalo {
namespace {

platform::Clock::WallTime now() { return platform::Clock::shared()->now(); }

// Whole milliseconds of wall time since `enqueuedAt`, cut toward zero.
std::int64_t waitedMs(platform::Clock::WallTime enqueuedAt) {
  // Negative when the wall clock was set back in between; recordRequestGateEnter stores such a
  // wait as 0.
  return std::chrono::duration_cast<std::chrono::milliseconds>(now() - enqueuedAt).count();
}

void recordAdmission(NetworkingPipelineMetrics& metrics, std::int64_t queueLength,
                     std::int64_t waited) {
  metrics.recordRequestGateEnter(queueLength, waited);
}

}  // namespace

NetworkRequestGate::Mode NetworkRequestGate::modeIn(const ConfigurationInForce& inForce) {
  return inForce.current()->networking.actorsEnabled ? Mode::actor : Mode::lock;
}

NetworkRequestGate::NetworkRequestGate(const ConfigurationInForce& inForce,
                                       std::shared_ptr<NetworkingPipelineMetrics> metrics)
    : NetworkRequestGate(modeIn(inForce), std::move(metrics)) {}

NetworkRequestGate::NetworkRequestGate(Mode mode,
                                       std::shared_ptr<NetworkingPipelineMetrics> metrics)
    : mode_(mode), metrics_(std::move(metrics)) {
  if (mode_ == Mode::actor) {
    actorQueue_ = platform::DispatchQueue::create(kActorQueueLabel, platform::QueueKind::serial,
                                                  platform::Qos::utility);
    actor_ = std::make_shared<ActorState>(metrics_);
  }
}

NetworkRequestGate::~NetworkRequestGate() = default;

void NetworkRequestGate::updateCapacity(std::int64_t capacity) {
  maxConcurrent_ = capacity >= 1 ? capacity : 0;
  if (actorQueue_) {
    // The actor works from its own copy of the limit, so a change takes effect in queue order. The
    // drain fills new slots at once: going from 2 to 5 with 2 in flight starts up to 3 waiting
    // requests.
    actorQueue_->async([actor = actor_, capacity = maxConcurrent_.load()] {
      actor->maxConcurrent = capacity;
      actor->drain();
    });
  }
  metrics_->recordRequestGateConfigured(maxConcurrent_.load());
}

void NetworkRequestGate::withPermit(Work work) {
  // Taken before the lock or the hop to the queue, so the recorded wait includes both.
  const auto enqueuedAt = now();
  const std::int64_t capacity = maxConcurrent_.load();
  if (capacity < 1) {
    work();
    return;
  }
  if (mode_ == Mode::actor) {
    // The block owns the actor's state, not the gate, so it can still run after the gate is
    // destroyed.
    actorQueue_->async([actor = actor_, work = std::move(work), enqueuedAt]() mutable {
      actor->acquireOrQueue(std::move(work), enqueuedAt);
    });
    return;
  }
  std::unique_lock lock(legacyLock_);
  if (legacyInFlight_ < capacity) {
    ++legacyInFlight_;
    const auto queueLength = static_cast<std::int64_t>(legacyQueue_.size());
    // Unlock before running the work: it may call leave() on this same thread, which takes this
    // non-recursive lock again.
    lock.unlock();
    recordAdmission(*metrics_, queueLength, waitedMs(enqueuedAt));
    work();
    return;
  }
  legacyQueue_.push_back(Waiting{enqueuedAt, std::move(work)});
}

void NetworkRequestGate::leave() {
  const std::int64_t capacity = maxConcurrent_.load();
  if (capacity < 1) return;
  if (mode_ == Mode::actor) {
    actorQueue_->async([actor = actor_] { actor->leave(); });
    return;
  }
  std::unique_lock lock(legacyLock_);
  if (legacyInFlight_ > 0) --legacyInFlight_;
  if (!legacyQueue_.empty() && legacyInFlight_ < capacity) {
    // The slot passes on under the same lock, so no new caller can overtake the waiter. With
    // capacity 2, both in use and one waiting, the count goes 2, 1, 2 and the recorded queue
    // length is 0.
    ++legacyInFlight_;
    Waiting next = std::move(legacyQueue_.front());
    legacyQueue_.pop_front();
    const auto queueLength = static_cast<std::int64_t>(legacyQueue_.size());
    lock.unlock();
    recordAdmission(*metrics_, queueLength, waitedMs(next.enqueuedAt));
    next.work();
  } else {
    lock.unlock();
  }
  metrics_->countRequestGateLeave();
}

void NetworkRequestGate::ActorState::acquireOrQueue(Work work,
                                                    platform::Clock::WallTime enqueuedAt) {
  // The limit can still be 0 here although withPermit saw one, because updateCapacity stores the
  // atomic before it posts the actor's copy. Such work is admitted and counted.
  if (maxConcurrent < 1 || inFlight < maxConcurrent) {
    ++inFlight;
    const auto queueLength = static_cast<std::int64_t>(queue.size());
    // Measured here, not in the posted block, so the time spent waiting for the main queue is left
    // out.
    const std::int64_t waited = waitedMs(enqueuedAt);
    platform::DispatchQueue::main().async([metrics = metrics, queueLength, waited] {
      recordAdmission(*metrics, queueLength, waited);
    });
    work();
    return;
  }
  queue.push_back(Waiting{enqueuedAt, std::move(work)});
}

void NetworkRequestGate::ActorState::leave() {
  if (maxConcurrent < 1) return;
  if (inFlight > 0) --inFlight;
  drain();
  platform::DispatchQueue::main().async([metrics = metrics] { metrics->countRequestGateLeave(); });
}

void NetworkRequestGate::ActorState::drain() {
  if (maxConcurrent < 1) return;
  // Work runs inside the loop, on the actor's queue. If it calls the gate's leave(), that only
  // posts another block, so the queue and the count don't change under the loop.
  while (inFlight < maxConcurrent && !queue.empty()) {
    ++inFlight;
    Waiting next = std::move(queue.front());
    queue.pop_front();
    const auto queueLength = static_cast<std::int64_t>(queue.size());
    const std::int64_t waited = waitedMs(next.enqueuedAt);
    platform::DispatchQueue::main().async([metrics = metrics, queueLength, waited] {
      recordAdmission(*metrics, queueLength, waited);
    });
    next.work();
  }
}

}  // namespace vernalo
