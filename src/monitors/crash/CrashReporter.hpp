#pragma once
// The framework's bridge to the crash package: switching capture on and off, the crash context
// every report carries in its "user" object ("vernaloSessionId" always, "vernaloLane" while a lane
// is current), non-fatal error records sent at once, and the per-lane upload of stored reports.
//
// Capture state: `disabled` until a start that finds no debugger and the stored settings enabling
// crash reporting; each transition is one compare-and-set on the state's serial queue
// ("qx.vernalo.crashreporter.atomicvalue"), so concurrent starts install the package once. The
// package is installed at most once per process; a later start after a stop only switches its
// monitors back on. A failed install sets the state back to `disabled`, so the next start tries
// again. The SIGTERM action in force before an install or a re-activation is in force after it.
//
// Stored reports: a pass for one lane reads the store (dropping unreadable reports, those older
// than 5 days and all but the newest 5), then hands that lane's reports to a CrashReportPass, which
// sends them one at a time. `inFlight` keeps two passes from sending one report at once. Every
// deletion of a report empties the custom crash logs.
//
// Threads: every public operation may be called from any thread; nothing blocks on the network.
// Locks, in the only order they are ever taken together:
//   1. packageLock_  (start and stop's package steps)
//   2. the capture state's queue (waited on under packageLock_, never the reverse)
// reportsLock_ (the in-flight set) and the custom values' lock (storage_.lock()) are leaves: each
// is held for one read or write of its own state and nothing is taken or called out under it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <vernalo/RecordedError.hpp>

#include "api/ErrorReport.hpp"
#include "api/Responses.hpp"
#include "api/SimplifiedAPIError.hpp"
#include "appstate/StateDiscoveryService.hpp"
#include "events/lanes/VernaloLane.hpp"
#include "events/lanes/VernaloLaneRegistry.hpp"
#include "monitors/crash/CrashReporterProcessor.hpp"
#include "monitors/crash/CrashReporterStorage.hpp"
#include "monitors/crash/VernaloCrashReportStoring.hpp"
#include "pipeline/VernaloSessionGate.hpp"
#include "platform/crash/CrashPackage.hpp"
#include "upload/StoredCrashReports.hpp"

namespace vernalo {

namespace platform {
class DispatchQueue;
}

class BatchStorageProtocol;
class ConfigurationInForce;
class TokenAwareAPIClient;
struct UploadClientHooks;
class VernaloLaneTransports;

enum class CrashReporterState { enabled, disabled };

class CrashReporter final : public StoredCrashReports,
                            public std::enable_shared_from_this<CrashReporter> {
 public:
  // No report older than this is sent.
  static constexpr double kMaxReportAgeSeconds = 432000;
  static constexpr int kMaxReportAgeDays = 5;
  // At most this many stored reports remain after a listing (reports in flight excepted).
  static constexpr std::size_t kMaxStoredReports = 5;
  // What the package itself keeps.
  static constexpr int kPackageMaxReports = 20;
  static constexpr const char* kSessionIdKey = "vernaloSessionId";
  static constexpr const char* kLaneKey = "vernaloLane";

  struct StoredReport {
    std::int64_t id = 0;
    std::optional<std::string> lane;
    std::string sessionId;
    std::optional<ApplicationError> error;
  };

  // What the reporter uses outside itself; empty members take the process's own.
  struct Environment {
    platform::CrashPackage* package = nullptr;  // CrashPackage::shared()
    // The debugger test; empty: isDebuggerAttached() over this process's status.
    std::function<bool()> debuggerAttached;
    // The client recorded errors are sent through (must outlive the reporter); none: a recorded
    // error is logged as not sent.
    TokenAwareAPIClient* client = nullptr;
    // The session gate whose stop windows end a stop's report pass and whose token report sends
    // carry; none: a gate of its own (closed until settled).
    std::shared_ptr<VernaloSessionGate> gate = nullptr;
    // The offline reading report sends ask after a transport error; none: never offline.
    std::function<bool()> isOffline;
    // The configuration in force the report sends' transports map their errors against; none: no
    // configuration.
    std::shared_ptr<const ConfigurationInForce> configuration;
    // The state snapshots recorded errors and report sends carry; none: a service of its own.
    std::shared_ptr<StateDiscoveryService> states = nullptr;
    // The lane registry whose lanes the reports are filed under and sent to (must outlive the
    // reporter); none: a registry of its own.
    VernaloLaneRegistry* lanes = nullptr;
    // The API client's hooks the current lane's report sends outside a stop travel on (must
    // outlive the reporter); none: the fallback of UploadClientHooks.
    const UploadClientHooks* uploadClient = nullptr;
    // The event queue a report send the gate gives back is kept in (must outlive the reporter);
    // none: such a send is not kept.
    BatchStorageProtocol* eventQueue = nullptr;
    // The lane transports report sends travel on, whose metrics count the dropped reports (the
    // composition root's); none: transports of its own.
    std::shared_ptr<VernaloLaneTransports> transports = nullptr;
  };

  // A reporter over the custom keys and logs of `storage`, which must outlive it. The process's is
  // made by the composition root (VernaloSdk), which hands it to the old-lane passes, the stop
  // flush and the facade's crash port.
  static std::shared_ptr<CrashReporter> create(CrashReporterStorage& storage,
                                               Environment environment);
  CrashReporter(const CrashReporter&) = delete;
  CrashReporter& operator=(const CrashReporter&) = delete;
  ~CrashReporter() override;

  // ---- capture (the facade's startCrashReporting / stopCrashReporting and the feature switch)
  // ----
  void start();
  void stop();
  bool isEnabled() const;
  CrashReporterState state() const;
  // Hands {"vernaloSessionId", "vernaloLane"} to the package as its user information. The
  // composition root calls it after each session-id write (SessionIdWrites). Any thread.
  void noteCrashContext();

  // ---- the facade's record(_:) ----
  // Records `error` with the caller's call stack as a non-fatal report and sends it at once.
  void recordError(const RecordedError& error);
  // Sends `error` with a fresh state snapshot through the token-aware API client ("/sdk/errors").
  // Returns at once; `onComplete` gets the client's result (without a client: a no-data error, at
  // once).
  void upload(ApplicationError error,
              std::function<void(std::expected<APICommonResponse, SimplifiedAPIError>)> onComplete);

  // ---- the facade's health calls and clears ----
  CrashReporterStorage& storage() { return storage_; }
  // Stores the empty custom crash log list.
  void clearHealthMessages();
  // Deletes every stored report (also the files of a package not installed in this process).
  void clearCrashReports();

  // ---- stored reports ----
  // Sends the stored reports of `lane`; with a stop number only while the session gate's stop
  // window is that number. Returns at once; `completion` runs once, on any thread.
  void sendStoredReports(const VernaloLane& lane, std::optional<std::uint64_t> stop,
                         std::function<void()> completion) override;
  // The start service's call: the reports of the lane with this id (the current lane or an old
  // one the registry knows); nothing for an unknown id. Returns at once.
  void sendStoredReportsOfLane(const std::string& laneId);
  // Whether any stored report belongs to the lane with this id. Synchronous; may delete reports
  // through the caps.
  bool holdsReports(const std::string& laneId) override;

  // The readable stored reports after both caps, ascending by id.
  std::vector<StoredReport> storedReports();
  const VernaloCrashReportStoring& reportStore() const { return *reportStore_; }
  // The session gate the report passes send through. Never null.
  const std::shared_ptr<VernaloSessionGate>& sessionGate() const { return gate_; }
  // The offline reading the report passes' sends ask (empty: never offline).
  const std::function<bool()>& offlineCheck() const { return isOffline_; }
  // What the report passes' transports map their errors against (none: no configuration).
  const std::shared_ptr<const ConfigurationInForce>& configurationInForce() const {
    return configurationInForce_;
  }
  // The state snapshots the report passes' sends carry.
  StateDiscoveryService& states() const { return *states_; }
  // The lane registry the report passes read.
  VernaloLaneRegistry& lanes() const { return lanes_; }
  // The API client's hooks the report passes' channels carry (null: the fallbacks).
  const UploadClientHooks* uploadClient() const { return uploadClient_; }
  // The event queue the report passes' given-back sends are kept in (null: none).
  BatchStorageProtocol* eventQueue() const { return eventQueue_; }
  // The lane transports the report passes' channels carry. Never null.
  const std::shared_ptr<VernaloLaneTransports>& laneTransports() const { return transports_; }

  // ---- the debugger test ----
  // Whether a tracer is attached: the "TracerPid:" line of /proc/self/status holds a non-zero pid.
  static bool isDebuggerAttached();
  // The same test over a given status text; false when the line is missing or malformed.
  static bool tracerAttached(std::string_view statusText);

  // Where the package keeps its reports, and the bundle name in their file names.
  static std::filesystem::path installDirectory();
  static std::string bundleName();

  // Lines of a call stack as the trace items of a non-fatal record read them: the second
  // non-empty space-separated component (the image name), "Unknown" without one.
  static std::string imageNameOfSymbolLine(std::string_view line);

 private:
  class StateCell;

  CrashReporter(CrashReporterStorage& storage, Environment environment);

  bool debuggerAttached() const;
  void startCrashPackage();
  void switchCrashPackageBackOn(const platform::CrashPackageConfiguration& configuration);
  platform::CrashPackageConfiguration configuration() const;

  // What a pass over stored reports uses of its reporter.
  friend class CrashReportPass;
  // Marks the report in flight; false when another pass is sending it.
  bool begin(std::int64_t id);
  void end(std::int64_t id);
  std::string sessionIdNow(const VernaloLane& lane) const;
  void settle(const VernaloCrashUploadFate& fate, std::int64_t id, const VernaloLane& lane);
  void deleteReport(std::int64_t id);
  void dropReports(const std::vector<std::int64_t>& ids, const std::string& reason,
                   const std::string& detail);

  CrashReporterStorage& storage_;
  const CrashReporterProcessor processor_{};
  platform::CrashPackage& package_;
  std::unique_ptr<VernaloCrashReportStoring> reportStore_;
  std::unique_ptr<StateCell> currentState_;
  std::function<bool()> debuggerAttached_;
  TokenAwareAPIClient* const client_;
  const std::shared_ptr<VernaloSessionGate> gate_;
  const std::function<bool()> isOffline_;
  const std::shared_ptr<const ConfigurationInForce> configurationInForce_;
  const std::shared_ptr<StateDiscoveryService> states_;
  const std::unique_ptr<VernaloLaneRegistry> ownLanes_;  // made only when none was given
  VernaloLaneRegistry& lanes_;
  const UploadClientHooks* const uploadClient_;
  BatchStorageProtocol* const eventQueue_;
  const std::shared_ptr<VernaloLaneTransports> transports_;
  // Orders the package steps of start() and stop() so the monitors follow the state.
  std::mutex packageLock_;

  std::set<std::int64_t> inFlight_;
  mutable std::mutex reportsLock_;
};

}  // namespace vernalo
