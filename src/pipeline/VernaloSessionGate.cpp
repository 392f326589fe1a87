/*
 * Holds requests back until a session with a token exists, and closes again on a stop or a
 * reconfiguration. whenOpen resumes a send at once or parks it; refresh and askOnForeground make a
 * start or join the running one, and settle answers them and empties the lists once an outcome or
 * a time-out comes. The state sits behind lock_, which is released before a callback is run or
 * queued. generation_ tells a late watchdog that its waiters were already answered;
 * configurations_ tells a late start that the SDK has been reconfigured.
 */
#include "pipeline/VernaloSessionGate.hpp"

#include <algorithm>

#include "core/log/SdkLogger.hpp"
#include "pipeline/EventQueueNeighbours.hpp"
#include "pipeline/NetworkingPipelineMetrics.hpp"
#include "platform/dispatch/DispatchQueue.hpp"

namespace vernalo {
namespace {

// Matched against the end of the path, so a base URL with a path of its own still counts.
constexpr const char* kSessionsPathSuffix = "/sdk/sessions";

std::string waitBoundText() { return std::to_string(VernaloSessionGate::kWaitBound.count()); }

}  // namespace

// Null tokens, lanes or metrics are replaced here; null starts stay null until bindStarts, and
// until then startGate starts nothing.
std::shared_ptr<VernaloSessionGate> VernaloSessionGate::create(
    std::shared_ptr<TokenStoreProtocol> tokens, std::shared_ptr<LaneRegistryPort> lanes,
    std::shared_ptr<SessionStarts> starts, std::shared_ptr<NetworkingPipelineMetrics> metrics) {
  if (!tokens) tokens = std::make_shared<DefaultTokenStore>();
  if (!lanes) lanes = PipelineStandIns::noLanes();
  if (!metrics) metrics = std::make_shared<NetworkingPipelineMetrics>();
  std::shared_ptr<VernaloSessionGate> gate(new VernaloSessionGate(
      std::move(tokens), std::move(lanes), std::move(starts), std::move(metrics)));
  // Needs weak_from_this, which gives nothing until a shared_ptr owns the gate, so the constructor
  // cannot do it.
  gate->observeScenes();
  return gate;
}

VernaloSessionGate::VernaloSessionGate(std::shared_ptr<TokenStoreProtocol> tokens,
                                       std::shared_ptr<LaneRegistryPort> lanes,
                                       std::shared_ptr<SessionStarts> starts,
                                       std::shared_ptr<NetworkingPipelineMetrics> metrics)
    : tokens_(std::move(tokens)),
      lanes_(std::move(lanes)),
      metrics_(std::move(metrics)),
      deliveryQueue_(platform::DispatchQueue::create(
          kDeliveryQueueLabel, platform::QueueKind::concurrent, platform::Qos::utility)),
      starts_(std::move(starts)) {}

void VernaloSessionGate::bindStarts(std::shared_ptr<SessionStarts> starts) {
  std::lock_guard lock(lock_);
  starts_ = std::move(starts);
}

// settle copies the check under the lock and queues it each time the gate goes from closed to
// open.
void VernaloSessionGate::bindPendingEventsCheck(std::function<void()> check) {
  std::lock_guard lock(lock_);
  pendingEventsCheck_ = std::move(check);
}

// Hands out a copy, so the caller can use the starts without holding lock_ and a rebind meanwhile
// does not destroy them.
std::shared_ptr<SessionStarts> VernaloSessionGate::starts() const {
  std::lock_guard lock(lock_);
  return starts_;
}

// Takes lock_ through starts(), so refresh and askOnForeground call it before they lock.
bool VernaloSessionGate::isInitializing() const {
  auto starts = this->starts();
  return starts && starts->isInitializing();
}

VernaloSessionGate::~VernaloSessionGate() {
  platform::NotificationCenter::defaultCenter().removeObserver(sceneObserver_);
}

void VernaloSessionGate::observeScenes() {
  std::weak_ptr<VernaloSessionGate> weak = weak_from_this();
  sceneObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
      kSceneWillEnterForeground, [weak](const platform::Notification&) {
        if (auto gate = weak.lock()) gate->noteSceneEntersForeground();
      });
}

// The queue is concurrent: blocks queued one after the other may overlap and end in any order.
void VernaloSessionGate::deliver(std::function<void()> block) const {
  deliveryQueue_->async(std::move(block));
}

void VernaloSessionGate::answer(Completion completion, bool value) const {
  deliver([completion = std::move(completion), value] { completion(value); });
}

// An empty stored token counts as none.
std::optional<std::string> VernaloSessionGate::usableToken() const {
  auto token = tokens_->getCurrentToken();
  if (!token || token->empty()) return std::nullopt;
  return token;
}

// The caller holds lock_ and passes the token it read, so one reading serves several tests.
bool VernaloSessionGate::isOpenLocked(const std::optional<std::string>& token) const {
  return sessionReady_ && !refreshInFlight_ && !heldByStop_ && token.has_value();
}

// The flags and the token are read one after the other, so the answer is a snapshot that a stop or
// close may overtake.
std::optional<std::string> VernaloSessionGate::tokenIfOpen() const {
  bool open = false;
  {
    std::lock_guard lock(lock_);
    open = sessionReady_ && !refreshInFlight_ && !heldByStop_;
  }
  // A running foreground start does not close the gate.
  return open ? usableToken() : std::nullopt;
}

// With the gate open, `resume` runs on the caller's thread before this returns; a parked send gets
// its `resume` or `keep` later on the delivery queue. Whoever removes an entry from openWaiters_
// under the lock owns it, so it never gets both.
void VernaloSessionGate::whenOpen(const platform::UrlRequest& request, Resume resume, Keep keep) {
  if (auto token = tokenIfOpen()) {
    resume(*token);
    return;
  }
  std::uint64_t id = 0;
  bool needsToken = false;
  {
    std::unique_lock lock(lock_);
    // A settle may have opened the gate since the test above: go on now rather than wait for the
    // next settle or the park bound.
    auto token = usableToken();
    if (isOpenLocked(token)) {
      lock.unlock();
      resume(*token);
      return;
    }
    id = ++parkedSends_;
    openWaiters_.push_back(ParkedSend{id, request, std::move(resume), std::move(keep)});
    // True when only the token is missing. No start need be under way then, so this send has to
    // ask for one; in the other cases it just waits.
    needsToken = sessionReady_ && !refreshInFlight_ && !heldByStop_;
  }
  armParkBound(id);
  ln.verbose("SessionGate holding a request until the session exists");
  // Called after the unlock because refresh locks too. The empty completion is enough: the send
  // itself is released through openWaiters_.
  if (needsToken) refresh(std::nullopt, [](bool) {});
}

// The timer is never cancelled; when the send has already left the list, its id is simply not
// found.
void VernaloSessionGate::armParkBound(std::uint64_t id) {
  std::weak_ptr<VernaloSessionGate> weak = weak_from_this();
  deliveryQueue_->asyncAfter(kWaitBound, [weak, id] {
    if (auto gate = weak.lock()) gate->keepIfStillParked(id);
  });
}

void VernaloSessionGate::keepIfStillParked(std::uint64_t id) {
  std::vector<ParkedSend> parked;
  {
    std::lock_guard lock(lock_);
    auto it = std::find_if(openWaiters_.begin(), openWaiters_.end(),
                           [id](const ParkedSend& send) { return send.id == id; });
    if (it == openWaiters_.end()) return;
    parked.push_back(std::move(*it));
    openWaiters_.erase(it);
  }
  ln.warning([] {
    return "SessionGate keeps a request parked for " + waitBoundText() + "s with no session";
  });
  keepParked(std::move(parked));
}

// Takes sends already removed from openWaiters_, with lock_ released.
void VernaloSessionGate::keepParked(std::vector<ParkedSend> parked) {
  if (parked.empty()) return;
  ln.info([&] {
    return "SessionGate keeps " + std::to_string(parked.size()) +
           " parked request(s) in their lane's queue";
  });
  for (auto& send : parked) deliver(std::move(send.keep));
}

// `staleToken` is the token the caller no longer accepts. With a ready session and "B" stored, a
// caller holding "A" gets true at once, while one holding "B" makes a start or joins the running
// one. Passing none accepts any stored token.
void VernaloSessionGate::refresh(const std::optional<std::string>& staleToken,
                                 Completion completion) {
  const std::string stored = tokens_->getCurrentToken().value_or("");
  const bool initializing = isInitializing();
  std::unique_lock lock(lock_);
  // After a stop, and until the next noteStartRequested, nobody is waiting for a session, so no
  // start is made.
  if (!startRequested_) {
    lock.unlock();
    answer(std::move(completion), false);
    return;
  }
  if (sessionReady_ && !heldByStop_ && !stored.empty() && stored != staleToken.value_or("")) {
    // Somebody already renewed the token.
    lock.unlock();
    answer(std::move(completion), true);
    return;
  }
  refreshWaiters_.push_back(std::move(completion));
  const std::uint64_t generation = generation_;
  // One start at a time: a start of the gate's own, one noted by noteStartDispatched or one the
  // start service reports makes this caller a mere waiter.
  if (!refreshInFlight_ && !foregroundInFlight_ && startsInFlight_ < 1 && !initializing) {
    refreshInFlight_ = true;
    const std::uint64_t configurations = configurations_;
    lock.unlock();
    metrics_->countAuthRefreshAttempt();
    armWatchdog(generation);
    ln.info([] {
      std::string text = "SessionGate refreshing the session through a ";
      text += kAuthRefreshTrigger;
      text += " start";
      return text;
    });
    startGate(kAuthRefreshTrigger, configurations);
    return;
  }
  // Of three refreshes in a row the first makes the start and the other two count here, so settle
  // records 2. Each still arms a watchdog, since the start it joined may never report.
  ++coalescedWaiters_;
  lock.unlock();
  armWatchdog(generation);
}

void VernaloSessionGate::askOnForeground(Completion completion) {
  const bool initializing = isInitializing();
  std::unique_lock lock(lock_);
  if (!startRequested_) {
    lock.unlock();
    answer(std::move(completion), false);
    return;
  }
  // Leaves out the gate's own foreground start, which a further ask may always join.
  const bool busy = refreshInFlight_ || startsInFlight_ >= 1 || initializing;
  // Such an ask stays out of refreshWaiters_, so the background start's outcome does not answer
  // it. settle asks again for it, noteSceneEntersForeground may join it to the launch start, and
  // close answers it false.
  if (busy && startMadeInBackground_ && !foregroundInFlight_) {
    // The running start was made in the background and does not count for the foreground.
    foregroundAsksAfterStart_.push_back(std::move(completion));
    return;
  }
  refreshWaiters_.push_back(std::move(completion));
  const std::uint64_t generation = generation_;
  if (!busy && !foregroundInFlight_) {
    foregroundInFlight_ = true;
    const std::uint64_t configurations = configurations_;
    lock.unlock();
    armWatchdog(generation);
    ln.info([] {
      std::string text = "SessionGate asking for the foreground's session through a ";
      text += kForegroundTrigger;
      text += " start";
      return text;
    });
    startGate(kForegroundTrigger, configurations);
    return;
  }
  ++coalescedWaiters_;
  lock.unlock();
  armWatchdog(generation);
}

// `configurations` is the count taken under the lock when the start was decided; a report that
// finds another count is dropped.
void VernaloSessionGate::startGate(const char* trigger, std::uint64_t configurations) {
  std::weak_ptr<VernaloSessionGate> weak = weak_from_this();
  // Without starts nothing starts and the start never reports (the watchdog answers its waiters).
  auto starts = this->starts();
  if (!starts) return;
  // SessionStarts::start has to run on the main thread, while the gate is asked from any. Only a
  // weak reference to the gate goes along, so a start that never reports does not keep it alive.
  platform::DispatchQueue::main().async(
      [weak, starts, trigger = std::string(trigger), configurations] {
        starts->start(trigger, [weak, configurations](SdkStartState state) {
          auto gate = weak.lock();
          if (!gate) return;
          {
            std::lock_guard lock(gate->lock_);
            // The SDK was reconfigured meanwhile: the close already answered this start's waiters.
            if (gate->configurations_ != configurations) return;
          }
          switch (state) {
            case SdkStartState::failure:
              gate->settle(false, true);
              break;
            case SdkStartState::success:
              gate->settle(true, true);
              break;
            // A skipped start brings no verdict of its own, so the ready flag and the stored token
            // decide.
            case SdkStartState::skipped:
              gate->settleFromStore();
              break;
          }
        });
      });
}

// `opened` is what the waiters are told; `fromStart` says that a start reported it rather than the
// store. Only a start's success can lift a stop's hold, and only a start's failure sends the
// parked requests to their queues. With both false the parked sends stay until a later settle or
// their own bound.
void VernaloSessionGate::settle(bool opened, bool fromStart) {
  std::vector<Completion> waiters;
  std::vector<ParkedSend> released;
  std::vector<ParkedSend> kept;
  std::vector<Completion> asks;
  std::int64_t coalesced = 0;
  bool newlyOpen = false;
  std::optional<std::string> token;
  std::function<void()> pendingEventsCheck;
  {
    std::lock_guard lock(lock_);
    pendingEventsCheck = pendingEventsCheck_;
    token = usableToken();
    // Tested before the flags change and with the same token as below, so newlyOpen reflects the
    // flags alone.
    const bool wasOpen = isOpenLocked(token);
    // Makes every watchdog armed so far stale.
    ++generation_;
    refreshInFlight_ = false;
    foregroundInFlight_ = false;
    if (opened) {
      sessionReady_ = true;
      // A start that succeeds after a stop leaves the hold in place unless the host has asked for
      // a start again.
      if (fromStart && startRequested_) heldByStop_ = false;
    }
    waiters.swap(refreshWaiters_);
    coalesced = std::exchange(coalescedWaiters_, 0);
    const bool nowOpen = isOpenLocked(token);
    // A failure does not clear sessionReady_, so a failed refresh with a token still stored opens
    // the gate again. The parked sends are then released here, and the next line finds the list
    // empty.
    if (nowOpen) released.swap(openWaiters_);
    if (fromStart && !opened) kept.swap(openWaiters_);
    newlyOpen = !wasOpen && nowOpen;
    // While a background start still runs the asks stay put; asking again now would only park them
    // once more.
    if (!startMadeInBackground_) asks.swap(foregroundAsksAfterStart_);
  }
  if (coalesced > 0) metrics_->recordAuthRefreshWaitersCoalesced(coalesced);
  for (auto& waiter : waiters) answer(std::move(waiter), opened);
  for (auto& send : released) {
    // The token is present here: `released` is filled only when isOpenLocked saw one.
    deliver([resume = std::move(send.resume), value = *token] { resume(value); });
  }
  keepParked(std::move(kept));
  if (newlyOpen) {
    ln.info([&] {
      return "SessionGate open: released " + std::to_string(released.size()) + " held request(s)";
    });
    if (pendingEventsCheck) deliver(std::move(pendingEventsCheck));
  }
  // Each goes through askOnForeground afresh, which may now make a foreground start or join one.
  for (auto& ask : asks) {
    std::weak_ptr<VernaloSessionGate> weak = weak_from_this();
    deliver([weak, ask = std::move(ask)]() mutable {
      if (auto gate = weak.lock()) gate->askOnForeground(std::move(ask));
    });
  }
}

// Settles with `fromStart` false, so neither a stop's hold nor the parked sends are touched on a
// mere time-out or skip.
void VernaloSessionGate::settleFromStore() {
  bool ready = false;
  {
    std::lock_guard lock(lock_);
    ready = sessionReady_;
  }
  settle(ready && usableToken().has_value(), false);
}

void VernaloSessionGate::armWatchdog(std::uint64_t generation) {
  std::weak_ptr<VernaloSessionGate> weak = weak_from_this();
  deliveryQueue_->asyncAfter(kWaitBound, [weak, generation] {
    if (auto gate = weak.lock()) gate->watchdogFired(generation);
  });
}

void VernaloSessionGate::watchdogFired(std::uint64_t generation) {
  {
    std::lock_guard lock(lock_);
    if (generation_ != generation) return;
    if (!refreshInFlight_ && !foregroundInFlight_ && refreshWaiters_.empty()) return;
    // Several asks of one generation arm one watchdog each, all due together: one settles.
    if (watchdogSettling_ == generation) return;
    // Set under the same lock as the test: generation_ moves on only later, inside settle, and a
    // second watchdog could slip in between.
    watchdogSettling_ = generation;
  }
  ln.warning([] {
    return "SessionGate answering its waiters from the store: no start reported an outcome in " +
           waitBoundText() + "s";
  });
  settleFromStore();
}

// The latest start decides startMadeInBackground_. Only the very first one can be the launch
// start, hence the test of anyStartDispatched_ before it is set.
void VernaloSessionGate::noteStartDispatched(bool inBackground, bool beforeFirstScene) {
  std::lock_guard lock(lock_);
  ++startsInFlight_;
  startMadeInBackground_ = inBackground;
  launchStartRuns_ = inBackground && beforeFirstScene && !anyStartDispatched_;
  anyStartDispatched_ = true;
}

void VernaloSessionGate::onStartFinished(SdkStartState state) {
  {
    std::lock_guard lock(lock_);
    const std::int64_t remaining = startsInFlight_ - 1;
    // close resets the count while starts may still run; one that finishes afterwards would give
    // -1, which becomes 0.
    startsInFlight_ = std::max<std::int64_t>(remaining, 0);
    // Cleared before the settle below, which takes up the waiting foreground asks only once this
    // mark is gone.
    if (remaining < 1) {
      startMadeInBackground_ = false;
      launchStartRuns_ = false;
    }
  }
  // A skipped start only lowers the count here.
  if (state == SdkStartState::failure) settle(false, true);
  if (state == SdkStartState::success) settle(true, true);
}

// Does nothing unless the launch start still runs. Then the asks that waited for its end join its
// waiters, and its outcome answers them too.
void VernaloSessionGate::noteSceneEntersForeground() {
  std::uint64_t generation = 0;
  std::size_t moved = 0;
  {
    std::lock_guard lock(lock_);
    if (!launchStartRuns_ || startsInFlight_ <= 0) return;
    launchStartRuns_ = false;
    startMadeInBackground_ = false;
    moved = foregroundAsksAfterStart_.size();
    for (auto& ask : foregroundAsksAfterStart_) refreshWaiters_.push_back(std::move(ask));
    foregroundAsksAfterStart_.clear();
    coalescedWaiters_ += static_cast<std::int64_t>(moved);
    generation = generation_;
  }
  // These asks were parked without a watchdog, so they get one now.
  if (moved > 0) armWatchdog(generation);
  ln.info("SessionGate counts the launch start as the first foreground's own");
}

void VernaloSessionGate::noteConfiguration(const std::string& apiKey,
                                           const std::optional<std::string>& baseURL) {
  // A missing and an empty base URL give the same key: "k1" with neither becomes "k1|".
  std::string key = apiKey + "|" + baseURL.value_or("");
  {
    std::lock_guard lock(lock_);
    auto previous = std::exchange(configuration_, key);
    // The first configuration is only recorded; there is no earlier session to close.
    if (!previous || *previous == key) return;
    ++configurationEpoch_;
    // Raised before close runs, so a report from a start of the former configuration is already
    // dropped in startGate.
    ++configurations_;
  }
  ln.info("SessionGate closed: the SDK was configured against a different API key or base URL");
  close(key);
}

// Answers every waiter false, the waiting foreground asks included, and hands parked sends to
// their queues. A stop's hold and the host's wish for a start stay as they were.
void VernaloSessionGate::close(const std::string& keepingConfiguration) {
  std::vector<Completion> waiters;
  std::vector<ParkedSend> parked;
  {
    std::lock_guard lock(lock_);
    ++generation_;
    launchStartRuns_ = false;
    sessionReady_ = false;
    refreshInFlight_ = false;
    foregroundInFlight_ = false;
    startMadeInBackground_ = false;
    startsInFlight_ = 0;
    coalescedWaiters_ = 0;
    configuration_ = keepingConfiguration;
    waiters.swap(refreshWaiters_);
    for (auto& ask : foregroundAsksAfterStart_) waiters.push_back(std::move(ask));
    foregroundAsksAfterStart_.clear();
    parked.swap(openWaiters_);
  }
  for (auto& waiter : waiters) answer(std::move(waiter), false);
  keepParked(std::move(parked));
}

// Returns the number of the open stop window. A second stop while window 1 is open gets 1 again;
// had the window been closed before, it would open window 2. Callers of refresh still waiting are
// left to settle or the watchdog.
std::uint64_t VernaloSessionGate::noteStopRequested() {
  std::vector<ParkedSend> parked;
  std::uint64_t window = 0;
  {
    std::lock_guard lock(lock_);
    startRequested_ = false;
    heldByStop_ = true;
    ++stopCount_;
    ++configurationEpoch_;
    if (!stopWindow_) {
      // Taken only by the stop that opens the window, so a repeated stop cannot change what the
      // flush may use.
      sessionReadyAtStop_ = sessionReady_ && !refreshInFlight_;
      stopWindow_ = stopCount_;
    }
    window = *stopWindow_;
    parked.swap(openWaiters_);
  }
  keepParked(std::move(parked));
  return window;
}

// The hold stays until a start succeeds; meanwhile permitsSend lets only session starts through.
void VernaloSessionGate::noteStartRequested() {
  std::lock_guard lock(lock_);
  startRequested_ = true;
}

// The hold makes tokenIfOpen return nothing during a stop, so the flush gets its token here,
// provided its window is still open and the session was ready at the stop.
std::optional<std::string> VernaloSessionGate::tokenForStopFlush(std::uint64_t stop) const {
  bool readyAtStop = false;
  {
    std::lock_guard lock(lock_);
    readyAtStop = stopWindow_ == stop && sessionReadyAtStop_;
  }
  return readyAtStop ? usableToken() : std::nullopt;
}

bool VernaloSessionGate::isSessionsRequest(const platform::UrlRequest& request) {
  return request.url() && request.url()->path().ends_with(kSessionsPathSuffix);
}

// The returned function owns the gate and keeps it alive as long as it is held.
std::function<bool(const platform::UrlRequest&)> VernaloSessionGate::sendPermission() {
  return [gate = shared_from_this()](const platform::UrlRequest& request) {
    return gate->permitsSend(request);
  };
}

// A stop flush is judged by its window alone, before any other rule. During a hold, once a start
// was requested, a non-refresh request to "/sdk/sessions" on the current lane passes and other
// requests do not. The lanes are asked before locking, so the port is not called under lock_.
bool VernaloSessionGate::permitsSend(const platform::UrlRequest& request) const {
  const bool sessions = isSessionsRequest(request);
  const bool refresh = RequestStampReader::isRefresh(request);
  // A start of a lane the SDK left.
  const bool foreignStart =
      sessions && !refresh && !lanes_->isCurrent(RequestStampReader::laneId(request));
  const auto stop = RequestStampReader::stopFlush(request);
  std::lock_guard lock(lock_);
  if (stop) return stopWindow_ == *stop;
  if (foreignStart) return false;
  if (!heldByStop_) return true;
  return startRequested_ && sessions && !refresh;
}

bool VernaloSessionGate::startRequested() const {
  std::lock_guard lock(lock_);
  return startRequested_;
}

std::uint64_t VernaloSessionGate::stopCount() const {
  std::lock_guard lock(lock_);
  return stopCount_;
}

// Rises with each stop and each change of configuration, so an unchanged value means neither
// happened in between.
std::uint64_t VernaloSessionGate::configurationEpoch() const {
  std::lock_guard lock(lock_);
  return configurationEpoch_;
}

std::optional<std::uint64_t> VernaloSessionGate::stopWindow() const {
  std::lock_guard lock(lock_);
  return stopWindow_;
}

bool VernaloSessionGate::isHeldByStop() const {
  std::lock_guard lock(lock_);
  return heldByStop_;
}

bool VernaloSessionGate::isStopWindowOpen(std::uint64_t stop) const {
  std::lock_guard lock(lock_);
  return stopWindow_ == stop;
}

// A late close that carries an older number leaves a newer window open.
void VernaloSessionGate::closeStopWindow(std::uint64_t stop) {
  std::lock_guard lock(lock_);
  if (stopWindow_ == stop) stopWindow_.reset();
}

}  // namespace vernalo
