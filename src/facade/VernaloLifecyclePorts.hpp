#pragma once
// The two neighbours of the SDK lifecycle that live in the event service and the upload side: the
// front door of logged events (with its restart hold), and the flush of every lane's queued data
// that a stop runs. The composition root hands the facade the process's; tests hand in their own.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <vernalo/APIError.hpp>
#include <vernalo/EventParameter.hpp>

namespace vernalo {

class BatchStorageProtocol;
class ConfigurationInForce;
class EventService;
class StoredCrashReports;
struct UploadLimits;
struct UploadClientHooks;
class VernaloEventsInFlight;
class VernaloLaneRegistry;
class VernaloLaneTransports;
class VernaloScreenRecordingLifecycle;
class VernaloSessionGate;

class VernaloEventsPort {
 public:
  using Callback = std::function<void(const std::optional<APIError>& error)>;

  virtual ~VernaloEventsPort() = default;
  // Takes the event (already copied and checked by the facade); returns at once. `callback` runs
  // once with the refusal, or with none when the event was taken, on any thread.
  virtual void logEvent(std::string name, std::vector<EventParameter> parameters,
                        Callback callback) = 0;
  // One restart hold more: events logged meanwhile are kept and replayed when the last hold ends.
  virtual void takeRestartHold() = 0;
  virtual void releaseRestartHold() = 0;
  // New events are refused from now on (a stop asked off the main thread).
  virtual void refuseEvents() = 0;

  // The port of the service `service()` returns at each call (it may make it on the first).
  static std::shared_ptr<VernaloEventsPort> of(std::function<EventService&()> service);
  // A port that refuses every event as a stopped event service does, holds nothing.
  static std::shared_ptr<VernaloEventsPort> refusing();
};

// One stop's flush of every lane.
class VernaloStopFlushRun {
 public:
  virtual ~VernaloStopFlushRun() = default;
  // Adds a completion run after the report, in joining order, on the main queue; after the report
  // it is posted to the main queue at once.
  virtual void join(std::function<void()> completion) = 0;
  // Delivers what it can within its bound, then reports once on the main queue: `onReported`
  // first, then the joined completions.
  virtual void run(std::function<void()> onReported) = 0;

  // The flush of every lane of `lanes` in the event queue `storage`, leaving out and claiming the
  // ids of `inFlight` (all three must outlive it), for the stop window `stop` of `gate`, sending
  // the crash reports of `reports` first (null: none), which finds the device offline while
  // `isOffline` (empty: never), selecting within `limits` (empty: the defaults), with transports
  // that map their errors against `configuration` (none: no configuration), and draining each
  // lane's screen recordings through `recordings` (null: none); the current lane's delivered
  // bundles have their common answer applied through `client` (must outlive the flush; null: not
  // applied); its sends travel on the base transports of `transports` (null: transports of its
  // own). It walks the lanes once `afterEventsAhead` calls back (the events logged before the stop
  // are answered; empty: at once), and its completions run after that too.
  static std::shared_ptr<VernaloStopFlushRun> forStop(
      std::uint64_t stop, std::shared_ptr<VernaloSessionGate> gate, VernaloLaneRegistry& lanes,
      BatchStorageProtocol& storage, VernaloEventsInFlight& inFlight,
      std::shared_ptr<StoredCrashReports> reports, std::function<bool()> isOffline,
      std::function<UploadLimits()> limits,
      std::shared_ptr<const ConfigurationInForce> configuration,
      std::shared_ptr<VernaloScreenRecordingLifecycle> recordings = nullptr,
      const UploadClientHooks* client = nullptr,
      std::shared_ptr<VernaloLaneTransports> transports = nullptr,
      std::function<void(std::function<void()>)> afterEventsAhead = {});
};

}  // namespace vernalo
