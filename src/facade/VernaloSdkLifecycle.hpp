#pragma once
// The gatekeeper between the facade's start, stop and restart calls and the machinery that runs a
// session. It admits, holds or refuses each start; adopts the lane of each configuration (and, on
// the first start of the process, the lane-less events an older build queued); sends the session
// start and drops its result when the lane changed meanwhile; and runs the stop: everything
// switched off, every lane flushed within the flush's bound, then the starts that arrived meanwhile
// begun (or failed when another stop came after them) before the stop completions run.
//
// Triggers: "AuthRefresh" and "Foreground" are the SDK's own session starts (the session gate's);
// every other trigger is an app start. A stop's trigger is read by nothing.
//
// Threads: admitsStart, refusesStartAfterStop, restart and stop may be called on any thread (stop
// moves itself to the main thread). Everything else runs on the main thread, which alone touches
// the active lane, the running stop and the held starts; sendSessionStart runs on the
// initialization queue. `stopIsRunning` and `featuresSwitchedOn` are atomics read anywhere. No lock
// of the lifecycle is held while it calls out, and the gate's, the registry's and the event
// service's locks are never nested here.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <vernalo/SdkConfiguration.hpp>
#include <vernalo/User.hpp>

#include "events/lanes/VernaloLane.hpp"

namespace vernalo {

class VernaloFacade;
class VernaloStopFlushRun;

class VernaloSdkLifecycle : public std::enable_shared_from_this<VernaloSdkLifecycle> {
 public:
  using StartCompletion = std::function<void(SdkStartState)>;
  using StopCompletion = std::function<void()>;

  static constexpr const char* kAuthRefreshTrigger = "AuthRefresh";
  static constexpr const char* kForegroundTrigger = "Foreground";
  static constexpr const char* kRestartStopTrigger = "Restart";
  // The marker file of an older build's queue folder, naming the destination of its events.
  static constexpr const char* kLegacyEndpointFile = "endpoint";

  // `facade` owns the lifecycle and outlives it.
  explicit VernaloSdkLifecycle(VernaloFacade& facade);

  static bool isFrameworkTrigger(const std::string& trigger);

  // True: the start goes on now (an app start has marked the gate's startRequested and opened a
  // foreground window). False: it was held until the running stop ends, or refused (its completion
  // failed). Any thread.
  bool admitsStart(const std::optional<SdkConfiguration>& config, const std::optional<User>& user,
                   const std::string& trigger, const StartCompletion& completion);
  // True when a framework start is refused because the app has not asked for a start since the
  // last stop (completion failed). Any thread.
  bool refusesStartAfterStop(const StartCompletion& completion);
  // True when a framework start carries another lane than the active one (completion failed).
  // Main thread.
  bool refusesAnotherLaneOfItsOwn(const SdkConfiguration& config, const std::string& trigger,
                                  const StartCompletion& completion);
  // The configuration's API base URL when present and not empty, else the Info.plist's, else none.
  static std::optional<std::string> resolvedEndpoint(const SdkConfiguration& config);

  // Makes `lane` the active lane: the first adoption brings the older build's queue into a lane;
  // the pin is the DER certificate at `pemUrl` (empty when it cannot be read, none without a URL).
  // Main thread.
  void adoptLane(const VernaloLane& lane, const std::optional<std::string>& pemUrl);

  // Sends the session start with the configuration and user in force; `callback` gets its outcome
  // unless the lane changed meanwhile, in which case `completion` fails instead. Initialization
  // queue.
  void sendSessionStart(const std::string& trigger, const StartCompletion& completion,
                        std::function<void(SdkStartState)> callback);

  // Holds events, stops with "Restart" (when anything runs) and starts again with `trigger`; the
  // hold ends with that start's completion. Any thread.
  void restart(const std::string& trigger, std::optional<User> user,
               std::optional<SdkConfiguration> config);
  // Any thread; see the class comment.
  void stop(const std::string& trigger, StopCompletion completion);

  bool featuresSwitchedOn() const { return featuresSwitchedOn_.load(); }
  void setFeaturesSwitchedOn(bool on) { featuresSwitchedOn_.store(on); }
  bool stopIsRunning() const { return stopIsRunning_.load(); }
  // Main thread.
  const std::optional<VernaloLane>& activeLane() const { return activeLane_; }

 private:
  struct StartAwaitingStop {
    std::optional<SdkConfiguration> config;
    std::optional<User> user;
    std::string trigger;
    StartCompletion completion;
    std::uint64_t stops = 0;
  };

  void holdStart(StartAwaitingStop start);
  void waitForTheStop(StartAwaitingStop start);
  void adoptLegacyQueues(const VernaloLane& configured);
  void onStopReported(const std::shared_ptr<VernaloStopFlushRun>& flush);
  void settleStartsAfterTheStop(std::vector<StartAwaitingStop> starts);

  VernaloFacade& facade_;
  std::atomic<bool> featuresSwitchedOn_{false};
  std::atomic<bool> stopIsRunning_{false};
  // Main thread only.
  std::optional<VernaloLane> activeLane_;
  std::shared_ptr<VernaloStopFlushRun> runningStop_;
  std::vector<StartAwaitingStop> startsAwaitingStop_;
};

// Runs the completion with `state` on the main thread: at once when called there, else posted.
// A missing completion is skipped.
void completeOnMain(const std::function<void(SdkStartState)>& completion, SdkStartState state);

}  // namespace vernalo
