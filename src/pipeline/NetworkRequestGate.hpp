#pragma once
// Limits how many requests of the API client are in flight at once. The client hands the start of
// each request to withPermit and calls leave() once the pipeline delivered that request's result.
// While fewer than the capacity are in flight, work runs at once; otherwise it waits, first in
// first out, and runs when a request leaves. Capacity 0 (the default) or less means no limit: work
// runs at once and nothing is counted.
//
// Two modes, fixed when the gate is made (from NetworkingConfiguration.actorsEnabled of the
// configuration in force), so a permit is always returned to the mode that gave it:
//   - lock mode: counting under a lock; admitted work runs on the thread that called withPermit
//     (a free slot) or inside the leave() that freed its slot;
//   - actor mode: counting and the work itself run on the gate's own serial queue; withPermit and
//     leave return at once, and admissions and leaves are recorded on the main queue afterwards.
// With a capacity set, every admission (queue length, wait in whole milliseconds of wall time) and
// every leave is recorded in the pipeline metrics.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/dispatch/Clock.hpp"

namespace vernalo {

namespace platform {
class DispatchQueue;
}

class ConfigurationInForce;
class NetworkingPipelineMetrics;

class NetworkRequestGate {
 public:
  enum class Mode { lock, actor };
  using Work = std::function<void()>;

  static constexpr const char* kActorQueueLabel = "qx.vernalo.api.request-gate";

  // The mode `inForce`'s snapshot asks for now.
  static Mode modeIn(const ConfigurationInForce& inForce);

  // Unlimited until updateCapacity; the mode is `mode`. Its admissions, leaves and capacity are
  // recorded in `metrics` (never null).
  NetworkRequestGate(Mode mode, std::shared_ptr<NetworkingPipelineMetrics> metrics);
  // Unlimited until updateCapacity; the mode is the one `inForce` asks for now.
  NetworkRequestGate(const ConfigurationInForce& inForce,
                     std::shared_ptr<NetworkingPipelineMetrics> metrics);
  ~NetworkRequestGate();
  NetworkRequestGate(const NetworkRequestGate&) = delete;
  NetworkRequestGate& operator=(const NetworkRequestGate&) = delete;

  Mode mode() const { return mode_; }
  // Sets the capacity (values below 1 mean no limit) and records it. Call before sending; in actor
  // mode the queue takes it over in order with the work already handed to it.
  void updateCapacity(std::int64_t capacity);
  std::int64_t capacity() const { return maxConcurrent_.load(); }

  // Runs `work` now or later under a permit (see the top of this file).
  void withPermit(Work work);
  // Returns one permit; may start the oldest waiting work before it returns (lock mode). A leave
  // without a matching permit never drives the count below 0.
  void leave();

  // The actor queue (tests wait on it); null in lock mode.
  platform::DispatchQueue* actorQueue() const { return actorQueue_.get(); }

 private:
  struct Waiting {
    platform::Clock::WallTime enqueuedAt;
    Work work;
  };
  // The actor's state, touched only on its queue; its blocks hold it, not the gate.
  struct ActorState {
    explicit ActorState(std::shared_ptr<NetworkingPipelineMetrics> metrics)
        : metrics(std::move(metrics)) {}
    const std::shared_ptr<NetworkingPipelineMetrics> metrics;
    std::int64_t maxConcurrent = 0;
    std::int64_t inFlight = 0;
    std::deque<Waiting> queue;

    void acquireOrQueue(Work work, platform::Clock::WallTime enqueuedAt);
    void leave();
    void drain();
  };

  const Mode mode_;
  const std::shared_ptr<NetworkingPipelineMetrics> metrics_;
  std::atomic<std::int64_t> maxConcurrent_{0};

  std::mutex legacyLock_;
  std::deque<Waiting> legacyQueue_;
  std::int64_t legacyInFlight_ = 0;

  std::shared_ptr<platform::DispatchQueue> actorQueue_;
  std::shared_ptr<ActorState> actor_;
};

}  // namespace vernalo
