#pragma once
// Offline mode: the source of network facts for the request pipeline — online, offline or unknown;
// whether the path is metered; whether a captive portal is suspected.
//
// OfflineModeRouter is a router in front of one actor (a serial queue) that owns the state. The
// process's router is made by the composition root and handed to what reads it.
// Every change is made on the actor's queue and published there in atomics, so readers on any
// thread answer from a load and never wait for the actor. The actor watches the network path
// monitor, falls back on a reachability monitor while the state is unknown, and announces each
// change between online and offline with "qx.vernalo.network.lost" / "qx.vernalo.network.recovered"
// posted on the main queue (the first state detected posts nothing). The captive-portal flag never
// changes the network state.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/net/PathMonitor.hpp"
#include "platform/net/Reachability.hpp"

namespace vernalo {

namespace platform {
class DispatchQueue;
}

enum class NetworkState { online = 0, offline = 1, unknown = 2 };

// "online", "offline", "unknown".
const char* text(NetworkState state);

inline constexpr const char* kNetworkRecoveredNotification = "qx.vernalo.network.recovered";
inline constexpr const char* kNetworkLostNotification = "qx.vernalo.network.lost";

// The metered reading, readable without the actor: absent before a path arrived or when the last
// path was not satisfied; true when it was satisfied and expensive or constrained. Written on the
// monitor's queue, read from any thread; one atomic, no lock.
class VernaloTransportReading {
 public:
  std::optional<bool> value() const;
  void set(std::optional<bool> value);

 private:
  static constexpr std::int8_t kAbsent = -1;
  std::atomic<std::int8_t> value_{kAbsent};
};

class OfflineModeManaging {
 public:
  using StreamId = std::uint64_t;
  using StreamHandler = std::function<void(NetworkState)>;

  virtual ~OfflineModeManaging() = default;
  // Starts monitoring the network path (and the reachability fallback); returns at once.
  virtual void startMonitoring() = 0;
  // The facts the actor published last: one atomic load each, never a wait. Any thread, the actor's
  // own queue included.
  virtual bool isOffline() = 0;
  virtual bool isOnline() = 0;
  virtual bool isCaptivePortalSuspected() = 0;
  virtual std::optional<bool> isMetered() = 0;
  // Return at once; the actor applies them afterwards, in call order, so a read right after a mark
  // or a clear may still see the earlier value.
  virtual void markCaptivePortalSuspected() = 0;
  virtual void clearCaptivePortalSuspicion() = 0;
  // Delivers every later state change to `handler` on the actor's queue, until removed. A new
  // stream receives nothing for the state in force. Both return at once.
  virtual StreamId networkStateStream(StreamHandler handler) = 0;
  virtual void removeNetworkStateStream(StreamId id) = 0;
};

// Owns the state on its serial queue "qx.vernalo.offline.actor": every write happens there, and
// each write publishes the new value in an atomic that any thread may load.
class OfflineModeManagerActor : public std::enable_shared_from_this<OfflineModeManagerActor> {
 public:
  static std::shared_ptr<OfflineModeManagerActor> create();
  ~OfflineModeManagerActor();

  platform::DispatchQueue& executor() const { return *executor_; }
  const VernaloTransportReading& transport() const { return transport_; }

  // The published facts. Any thread; never waits.
  NetworkState state() const { return currentNetworkState_.load(std::memory_order_acquire); }
  bool isCaptivePortalSuspected() const {
    return suspectedCaptivePortal_.load(std::memory_order_acquire);
  }
  // A stream id, unique for this actor. Any thread.
  OfflineModeManaging::StreamId reserveStreamId() { return nextStreamId_.fetch_add(1); }

  // These run on the executor (callers hop there first).
  void startMonitoring();
  void markCaptivePortalSuspected();
  void clearCaptivePortalSuspicion();
  void addStream(OfflineModeManaging::StreamId id, OfflineModeManaging::StreamHandler handler);
  void removeStream(OfflineModeManaging::StreamId id);
  void updateNetworkState(NetworkState next);

  // The state a path status gives: satisfied online, unsatisfied and requiresConnection offline,
  // anything else unknown.
  static NetworkState stateFor(platform::NetworkPathStatus status);
  // The metered reading of a path.
  static std::optional<bool> meteredReading(const platform::NetworkPath& path);

  // Delay between the start of monitoring and the first explicit state check.
  static constexpr std::chrono::milliseconds kInitialCheckDelay{500};

 private:
  OfflineModeManagerActor();
  void setupFallbackReachability();
  void checkNetworkState();
  void checkWithReachability();
  void onFallback(bool reachable);

  std::shared_ptr<platform::DispatchQueue> executor_;
  std::shared_ptr<platform::DispatchQueue> monitorQueue_;
  // Written on the executor only; loaded anywhere.
  std::atomic<NetworkState> currentNetworkState_{NetworkState::unknown};
  std::atomic<bool> suspectedCaptivePortal_{false};
  std::atomic<OfflineModeManaging::StreamId> nextStreamId_{1};
  // Executor only.
  bool hasDetectedInitialNetworkState_ = false;
  bool monitoring_ = false;
  std::shared_ptr<platform::PathMonitor> monitor_;
  VernaloTransportReading transport_;
  std::shared_ptr<platform::Reachability> reachability_;
  std::map<OfflineModeManaging::StreamId, OfflineModeManaging::StreamHandler> continuations_;
};

class OfflineModeRouter final : public OfflineModeManaging {
 public:
  OfflineModeRouter() = default;
  void startMonitoring() override;
  bool isOffline() override;
  bool isOnline() override;
  bool isCaptivePortalSuspected() override;
  std::optional<bool> isMetered() override;
  void markCaptivePortalSuspected() override;
  void clearCaptivePortalSuspicion() override;
  StreamId networkStateStream(StreamHandler handler) override;
  void removeNetworkStateStream(StreamId id) override;

  // The actor, created by the first call of any operation and never replaced.
  std::shared_ptr<OfflineModeManagerActor> actor();

 private:
  std::once_flag once_;
  std::shared_ptr<OfflineModeManagerActor> actorImpl_;
};

}  // namespace vernalo
