#pragma once
// The gate between API requests and the SDK session. The process's gate is made by the composition
// root and handed to everything that sends or asks for the session.
//
// States (derived from the flags below): closed (no session yet), open (session ready, no refresh
// running, not held by a stop, a usable token stored), refreshing (an "AuthRefresh" start runs),
// held by stop (the app stopped the SDK; only the flush of the open stop window and new app starts
// may still send). A request that needs the token while the gate is not open is parked: it goes on
// when a settle opens the gate, or goes back to its lane's event queue when the gate will not open
// in time (25 s after parking), when a start fails, when the SDK is configured for another
// destination, or when the app stops the SDK. Concurrent refresh and foreground asks share one
// start; a watchdog answers them from the store 25 s after the ask when no start reported.
//
// The token is not held here: it is the stored access token, read afresh at every use; a usable
// token is present and not empty.
//
// Threads: every operation may be called from any thread. One lock guards all state; nothing but
// the read of the token store runs while it is held. Waiter answers, resumes, keeps, repeated
// foreground asks and the opened hook are each submitted to the concurrent queue
// "qx.vernalo.api.session-gate" (utility), in no guaranteed order relative to each other; the one
// exception is whenOpen on an open gate, which resumes on the caller's thread. Gate starts are
// posted to the main queue. Park bounds and watchdogs run on the Clock in force and hold the gate
// weakly.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <vernalo/SdkConfiguration.hpp>

#include "pipeline/NetworkingPipelineMetrics.hpp"
#include "pipeline/PipelineNeighbours.hpp"
#include "pipeline/SessionStarts.hpp"
#include "pipeline/TokenStore.hpp"
#include "pipeline/Transport.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/net/UrlRequest.hpp"

namespace vernalo {

namespace platform {
class DispatchQueue;
}

class VernaloSessionGate : public std::enable_shared_from_this<VernaloSessionGate> {
 public:
  using Completion = std::function<void(bool)>;
  // A parked request may go on, with the token that opened the gate.
  using Resume = std::function<void(const std::string& token)>;
  // A parked request goes back to its lane's event queue.
  using Keep = std::function<void()>;

  static constexpr const char* kDeliveryQueueLabel = "qx.vernalo.api.session-gate";
  static constexpr const char* kSceneWillEnterForeground = "UISceneWillEnterForegroundNotification";
  static constexpr const char* kAuthRefreshTrigger = "AuthRefresh";
  static constexpr const char* kForegroundTrigger = "Foreground";
  // How long a parked request waits, and how long a gate start may run before its waiters are
  // answered from the store.
  static constexpr std::chrono::seconds kWaitBound{25};

  // A gate of its own reading `tokens` (none: a DefaultTokenStore of its own, over the stored
  // access token) and `lanes` (none: no lane
  // at all), asking `starts` for its starts (none: its starts never run and no start
  // is under way, until bindStarts), counting its refresh attempts and coalesced waiters in
  // `metrics` (none: a stand-in of its own, which nobody reads; the composition root hands the
  // process's). It observes "UISceneWillEnterForegroundNotification" until destroyed.
  static std::shared_ptr<VernaloSessionGate> create(
      std::shared_ptr<TokenStoreProtocol> tokens = nullptr,
      std::shared_ptr<LaneRegistryPort> lanes = nullptr,
      std::shared_ptr<SessionStarts> starts = nullptr,
      std::shared_ptr<NetworkingPipelineMetrics> metrics = nullptr);
  ~VernaloSessionGate();
  VernaloSessionGate(const VernaloSessionGate&) = delete;
  VernaloSessionGate& operator=(const VernaloSessionGate&) = delete;

  // Makes `starts` the gate's starts: the cycle gate <-> start service, bound once by the
  // composition root after the start service and the facade were made. Any thread.
  void bindStarts(std::shared_ptr<SessionStarts> starts);
  // Makes `check` what the gate calls, on its delivery queue, each time it newly opens: the upload
  // coordinator's check for waiting events, bound once by the composition root (none: nothing).
  // Any thread.
  void bindPendingEventsCheck(std::function<void()> check);

  // The stored token when the gate is open; else none.
  std::optional<std::string> tokenIfOpen() const;

  // Open gate: `resume` on the calling thread before this returns. Otherwise the request is parked
  // (and, when a session exists but its token is missing, a refresh is asked for); openness is
  // tested again inside the parking hold, so a request that arrives just after a settle opened the
  // gate goes on at once instead of waiting for the next settle.
  void whenOpen(const platform::UrlRequest& request, Resume resume, Keep keep);

  // Asks for a new session because `staleToken` was refused. Answers true at once (asynchronously)
  // when a newer usable token is already stored, false at once when the app has not asked for a
  // start since the last stop; otherwise issues one "AuthRefresh" start or joins the one running.
  void refresh(const std::optional<std::string>& staleToken, Completion completion);
  // Asks for the foreground's session through a "Foreground" start, or joins the start running
  // (an ask during a start made in the background waits for that start to settle).
  void askOnForeground(Completion completion);

  // Reports of the start entry, the API client and the lifecycle.
  void noteConfiguration(const std::string& apiKey, const std::optional<std::string>& baseURL);
  void noteStartDispatched(bool inBackground, bool beforeFirstScene);
  void onStartFinished(SdkStartState state);
  // Answers every waiter with `opened`, releases or keeps parked requests (see the class comment).
  void settle(bool opened, bool fromStart);
  // Holds the gate for a stop and keeps every parked request; answers the open stop window.
  std::uint64_t noteStopRequested();
  void noteStartRequested();

  // The stored token when `stop` is the open stop window and the session was ready at that stop.
  std::optional<std::string> tokenForStopFlush(std::uint64_t stop) const;

  // The retrying transports' send permission: a stop-flush request only inside its stop window; a
  // start of a lane the SDK left never; while held by a stop only a new app start; else yes.
  bool permitsSend(const platform::UrlRequest& request) const;

  // permitsSend as the send permission of a retrying transport; it holds the gate. Any thread.
  std::function<bool(const platform::UrlRequest&)> sendPermission();

  // Whether the request's URL path ends with "/sdk/sessions" (false without URL).
  static bool isSessionsRequest(const platform::UrlRequest& request);

  // Small locked reads and changes.
  bool startRequested() const;
  std::uint64_t stopCount() const;
  std::uint64_t configurationEpoch() const;
  std::optional<std::uint64_t> stopWindow() const;
  // Whether a stop holds the gate: from noteStopRequested() until a start the app asked for opens
  // it again. Meanwhile nothing is sent but the stop's own flush and that start.
  bool isHeldByStop() const;
  bool isStopWindowOpen(std::uint64_t stop) const;
  void closeStopWindow(std::uint64_t stop);

  // The lane registry the gate reads; the default of the stages built beside it. Never null.
  const std::shared_ptr<LaneRegistryPort>& laneRegistry() const { return lanes_; }

  // Where answers, resumes and keeps run (tests wait on it).
  platform::DispatchQueue& deliveryQueue() const { return *deliveryQueue_; }

 private:
  struct ParkedSend {
    std::uint64_t id = 0;
    platform::UrlRequest request;
    Resume resume;
    Keep keep;
  };

  VernaloSessionGate(std::shared_ptr<TokenStoreProtocol> tokens,
                     std::shared_ptr<LaneRegistryPort> lanes, std::shared_ptr<SessionStarts> starts,
                     std::shared_ptr<NetworkingPipelineMetrics> metrics);
  // The starts in force (null before any was bound), read under the lock and called outside it.
  std::shared_ptr<SessionStarts> starts() const;
  bool isInitializing() const;
  void observeScenes();

  std::optional<std::string> usableToken() const;
  bool isOpenLocked(const std::optional<std::string>& token) const;
  void settleFromStore();
  void close(const std::string& keepingConfiguration);
  void keepParked(std::vector<ParkedSend> parked);
  void keepIfStillParked(std::uint64_t id);
  void armParkBound(std::uint64_t id);
  void armWatchdog(std::uint64_t generation);
  void watchdogFired(std::uint64_t generation);
  void startGate(const char* trigger, std::uint64_t configurations);
  void noteSceneEntersForeground();
  void deliver(std::function<void()> block) const;
  void answer(Completion completion, bool value) const;

  const std::shared_ptr<TokenStoreProtocol> tokens_;
  const std::shared_ptr<LaneRegistryPort> lanes_;
  const std::shared_ptr<NetworkingPipelineMetrics> metrics_;
  const std::shared_ptr<platform::DispatchQueue> deliveryQueue_;
  platform::ObserverToken sceneObserver_;

  mutable std::mutex lock_;
  std::shared_ptr<SessionStarts> starts_;
  std::function<void()> pendingEventsCheck_;
  bool sessionReady_ = false;
  bool refreshInFlight_ = false;
  bool foregroundInFlight_ = false;
  bool startMadeInBackground_ = false;
  std::vector<Completion> foregroundAsksAfterStart_;
  bool anyStartDispatched_ = false;
  bool launchStartRuns_ = false;
  bool startRequested_ = false;
  bool heldByStop_ = false;
  std::uint64_t stopCount_ = 0;
  std::optional<std::uint64_t> stopWindow_;
  bool sessionReadyAtStop_ = false;
  std::uint64_t configurationEpoch_ = 0;
  std::uint64_t configurations_ = 0;
  std::int64_t startsInFlight_ = 0;
  std::int64_t coalescedWaiters_ = 0;
  std::vector<ParkedSend> openWaiters_;
  std::uint64_t parkedSends_ = 0;
  std::vector<Completion> refreshWaiters_;
  std::optional<std::string> configuration_;
  std::uint64_t generation_ = 0;
  std::optional<std::uint64_t> watchdogSettling_;
};

}  // namespace vernalo
