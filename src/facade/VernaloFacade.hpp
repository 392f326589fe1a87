#pragma once
// The facade's own state and every call of the public Vernalo object (vernalo/Vernalo.hpp), which
// forwards here. Also the framework-internal forms: starts, stops and restarts with a trigger of
// their own, the metrics dictionaries.
//
// State: `isInitialized` is an atomic (the result handling writes it on the thread that delivers
// the start's answer); the configuration in force is an immutable snapshot of the
// ConfigurationInForce it was given (the process's, made by the composition root, which its readers
// share); the user is an immutable snapshot swapped under a lock held only for the swap.
//
// Threads: any thread for every call; the start moves itself to the main thread (step "Main
// thread"), the stop too, and completions handed to the app run on the main thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <vernalo/Vernalo.hpp>

#include "events/lanes/VernaloLaneRegistry.hpp"
#include "facade/VernaloLifecyclePorts.hpp"
#include "facade/VernaloSdkLifecycle.hpp"
#include "facade/VernaloServicePorts.hpp"
#include "json/Json.hpp"

namespace vernalo {

class BatchStorageProtocol;
class BatchStorageRouter;
class ConfigurationInForce;
class NetworkingPipelineMetrics;
class SDKService;
class TransportProtocol;
class VernaloSessionGate;

class VernaloFacade : public std::enable_shared_from_this<VernaloFacade> {
 public:
  using StartCompletion = Vernalo::StartCompletion;
  using StopCompletion = Vernalo::StopCompletion;
  using EventCallback = Vernalo::EventCallback;

  static constexpr const char* kManualTrigger = "Manual";
  static constexpr const char* kManualRestartTrigger = "manualRestart";
  static constexpr const char* kAppStopTrigger = "AppStop";
  static constexpr const char* kEventNamePrefix = "tremok_";

  // What the facade reaches outside itself. The start service is required; any other empty member
  // takes one of the facade's own, or does nothing, as said beside it.
  struct Environment {
    // The configuration in force, which a start replaces and fills; none: one of its own.
    std::shared_ptr<ConfigurationInForce> configuration;
    std::shared_ptr<VernaloSessionGate> gate;  // a gate of its own
    // The start service it drives (required: the root's, or a test's own).
    std::shared_ptr<SDKService> service;
    VernaloLaneRegistry* registry = nullptr;  // a registry of its own
    // The event queue; none: a store of its own under the app's Caches.
    BatchStorageProtocol* storage = nullptr;
    std::shared_ptr<VernaloEventsPort> events;  // none: every event is refused
    // VernaloStopFlushRun::forStop over the gate, registry and event queue and a set of ids in
    // flight and batching limits (the defaults) of its own, without crash reports, never offline
    // (the root binds the process's reporter, offline reading and limits)
    std::function<std::shared_ptr<VernaloStopFlushRun>(std::uint64_t stop)> makeStopFlush;
    // Gives the API client a new transport (TokenAwareAPIClient::renewTransport); nothing when
    // empty.
    std::function<void()> renewApiTransport;
    // Empties the event queue of every lane (APIClient::clearRequestQueues); nothing when empty.
    std::function<void()> clearRequestQueues;
    // Opens the process's foreground window (VernaloForegroundWindow::open); nothing when empty.
    std::function<void()> openForegroundWindow;
    // Asks the process's upload coordinator for one upload now (trigger "manual"); nothing when
    // empty.
    std::function<void()> triggerManualUpload;
    // The process's upload coordinator's complete batching dictionary; an empty object when empty.
    std::function<json::Json()> batchingMetrics;
    // The services it calls; an empty one does nothing.
    VernaloServicePorts ports;
    // The pipeline metrics its snapshot reads (the composition root's); none: metrics of its own,
    // which nothing records in.
    std::shared_ptr<const NetworkingPipelineMetrics> metrics = nullptr;
  };

  // The process's facade: the one the composition root (VernaloSdk) made, with the process's SDK.
  static VernaloFacade& shared();
  static std::shared_ptr<VernaloFacade> create(Environment environment);
  VernaloFacade(const VernaloFacade&) = delete;
  VernaloFacade& operator=(const VernaloFacade&) = delete;

  // ---- start, stop, restart ----
  void start(std::optional<SdkConfiguration> config, std::optional<User> user, std::string trigger,
             StartCompletion completion);
  void restart(std::string trigger, std::optional<User> user,
               std::optional<SdkConfiguration> config);
  void stop(std::string trigger, StopCompletion completion);

  bool isInitialized() const { return isInitialized_.load(); }
  // The services it calls, never null.
  const VernaloServicePorts& ports() const { return ports_; }
  std::shared_ptr<const SdkConfiguration> sdkConfig() const;
  std::shared_ptr<const User> sdkAppUser() const;
  VernaloSdkLifecycle& lifecycle() { return *lifecycle_; }

  // ---- events and the other calls (see vernalo/Vernalo.hpp) ----
  void logEvent(const Event& event, EventCallback callback);
  void logEvent(const std::string& name, const ParameterMap& parameters, EventCallback callback);
  void setDefaultEventParameters(const ParameterMap& parameters);
  void flushBatchRequests();
  void clearRequestQueues();
  void clearHealthMessages();
  void updateLastLocation(const LocationFix& fix);
  void requestScreenRecordingCapture();
  void clearStoredData();

  // The batching metrics: "enabled", "storage" (the shared queue's), "uploads" (the shared
  // coordinator's).
  json::Json completeBatchingMetrics();
  // The snapshot of the pipeline metrics it was handed.
  json::Json networkingPipelineMetrics();

  // For the lifecycle.
  VernaloSessionGate& gate() { return *gate_; }
  SDKService& service() { return *service_; }
  VernaloLaneRegistry& registry() { return *registry_; }
  BatchStorageProtocol& storage() { return *storage_; }
  VernaloEventsPort& events() { return *events_; }
  const std::shared_ptr<VernaloEventsPort>& eventsPort() const { return events_; }
  std::shared_ptr<VernaloStopFlushRun> makeStopFlush(std::uint64_t stop) {
    return makeStopFlush_(stop);
  }
  void openForegroundWindow() const {
    if (openForegroundWindow_) openForegroundWindow_();
  }

 private:
  explicit VernaloFacade(Environment environment);
  // `parameters`: the event's own copy, handed on to the event service as it is.
  void logPrepared(std::string name, std::vector<EventParameter> parameters,
                   EventCallback callback);
  void failStartForWant(const StartCompletion& completion, const char* what);
  void onStartResult(SdkStartState state, const StartCompletion& completion);

  const std::shared_ptr<ConfigurationInForce> configuration_;
  const std::shared_ptr<VernaloSessionGate> gate_;
  const std::shared_ptr<SDKService> service_;
  const std::unique_ptr<VernaloLaneRegistry> ownRegistry_;  // made only when none was given
  VernaloLaneRegistry* const registry_;
  const std::unique_ptr<BatchStorageRouter> ownStorage_;  // made only when none was given
  BatchStorageProtocol* const storage_;
  const std::shared_ptr<VernaloEventsPort> events_;
  const std::function<std::shared_ptr<VernaloStopFlushRun>(std::uint64_t)> makeStopFlush_;
  const std::function<void()> renewApiTransport_;
  const std::function<void()> clearRequestQueues_;
  const std::function<void()> openForegroundWindow_;
  const std::function<void()> triggerManualUpload_;
  const std::function<json::Json()> batchingMetrics_;
  const VernaloServicePorts ports_;
  const std::shared_ptr<const NetworkingPipelineMetrics> metrics_;

  std::atomic<bool> isInitialized_{false};
  std::shared_ptr<VernaloSdkLifecycle> lifecycle_;
  mutable std::mutex userLock_;  // held only to copy or swap the pointer
  std::shared_ptr<const User> user_;
};

// Why an event cannot be taken as it stands (an empty name, a parameter that is not a finite
// number or not valid UTF-8, an encoded form past Vernalo::kMaxEncodedEventBytes), or none. Reads
// the parameters once, without encoding them unless their size comes near the bound.
std::optional<std::string> eventRefusal(const std::string& name,
                                        const std::vector<EventParameter>& parameters);

}  // namespace vernalo
