#include "platform/net/UrlSessionCore.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>
#include <system_error>
#include <thread>

#include "platform/foundation/CryptoLibrary.hpp"
#include "platform/log/SystemLog.hpp"
#include "platform/net/CurlDescriptors.hpp"
#include "platform/net/CurlErrors.hpp"
#include "platform/net/CurlNetworkThreads.hpp"
#include "platform/net/CurlTaskMetrics.hpp"
#include "platform/net/DelegateTaskDelivery.hpp"
#include "platform/net/SystemTrustLocations.hpp"
#include "platform/net/UrlSessionObservers.hpp"

namespace vernalo::platform::detail {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The network thread's wait when nothing is due: none of its own. A start, a cancel, an
// invalidation, a block for the delegate queue and the process's exit each wake it through curl.
constexpr std::chrono::milliseconds kUnboundedWait{std::numeric_limits<int>::max()};
// While a transfer is in flight the loop looks again at least this often, even when neither curl
// nor a deadline asks for it: transfers curl keeps waiting for a connection of their host (the
// per-host bound) were seen to stall until their time-out without it. Idle, the wait stays
// unbounded.
constexpr std::chrono::milliseconds kInFlightWaitBound{1000};
// The network thread's name, as tools list the process's threads.
constexpr const char* kNetworkThreadName = "vernalo.network";
constexpr const char* kDelegateQueueLabel = "vernalo.urlsession.delegate";
constexpr const char* kLogSubsystem = "vernalo.platform";
constexpr const char* kLogCategory = "network";
// Idle connections a session keeps open across bursts (curl's default limit follows the number of
// transfers in flight, so it closes connections whenever a burst ends), at least as many as it may
// open to one host.
constexpr long kCachedConnections = 32;
// Idle easy handles kept for the next tasks; more in flight at once are made and cleaned up.
constexpr std::size_t kIdleHandles = 16;
// How long the loop watches for a follow-up request after a completion, how much of that it spins
// without yielding the core, and how many looks at the start flag it takes between two readings of
// the clock (see awaitFollowUp).
constexpr std::chrono::microseconds kFollowUpWatch{50};
constexpr std::chrono::microseconds kPausedWatch{25};
constexpr int kSpinsPerClockRead = 16;

// A hint to the processor that this thread spins on a flag: it lets a sibling hardware thread run
// and spares the memory order machinery a flush when the flag changes.
inline void relaxCpu() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

std::atomic<std::uint64_t> lastSessionIdentifier{0};

std::optional<std::string> urlText(const UrlSessionTask& task) {
  const auto& url = task.originalRequest().url();
  if (!url) return std::nullopt;
  return url->absoluteString();
}

DataTaskOutcome outcomeOf(Transfer& transfer, CURLcode result) {
  if (transfer.stoppedFor) {
    // A bound or a time-out stopped it from inside curl: that is the failure, not curl's code.
    return std::unexpected(PlatformError::url(*transfer.stoppedFor, urlText(*transfer.task),
                                              curl().curl_easy_strerror(result)));
  }
  if (result != CURLE_OK) return std::unexpected(transferError(transfer, result));
  return transfer.takeAnswer();
}

}  // namespace

UrlSessionCore::UrlSessionCore(UrlSessionConfiguration configuration,
                               std::shared_ptr<UrlSessionDelegate> delegate,
                               std::shared_ptr<DispatchQueue> delegateQueue)
    : configuration_(std::move(configuration)),
      delegate_(std::move(delegate)),
      // The network thread serves the delegate queue: a completion runs on the loop that
      // finished its transfer, with no thread hop; a block queued from elsewhere wakes the loop.
      // The server is stopped before the core goes, so `this` outlives every wake.
      delegateServer_(kDelegateQueueLabel, Qos::unspecified, [this] { wake(); }),
      externalQueue_(std::move(delegateQueue)),
      sessionIdentifier_(lastSessionIdentifier.fetch_add(1) + 1) {}

UrlSessionCore::~UrlSessionCore() {
  // The queue may outlive the session: it stops calling into the multi handle first.
  delegateServer_.stop();
  // A network thread that ran has torn down all it had of OpenSSL and left the process's count
  // of running loops before it let go of the core: nothing of it is left to wait for here.
  if (!loopDone_) releaseNetwork();  // no network thread ever ran
}

void UrlSessionCore::startWorker() {
  std::weak_ptr<UrlSessionCore> weak = weak_from_this();
  transferTrust_.decide = [weak](const ServerTrustChallenge& challenge) {
    auto owner = weak.lock();
    auto delegate = owner ? owner->delegate() : nullptr;
    if (!delegate) return AuthChallengeDisposition::performDefaultHandling;
    return delegate->didReceiveServerTrustChallenge(challenge);
  };
  // Runs inside the handshake, on the network thread, which owns the transfer table.
  transferTrust_.report = [weak](std::uint64_t taskId, const TrustOutcome& outcome) {
    auto owner = weak.lock();
    if (!owner) return;
    auto found = owner->transfers_.find(taskId);
    if (found != owner->transfers_.end()) found->second->trust = outcome;
  };
  std::lock_guard lock(mutex_);
  (void)spawnWorkerLocked();
}

bool UrlSessionCore::spawnWorkerLocked() {
  if (workerStarted_) return true;
  try {
    // Detached: the exit wait counts running loops, and the core lives as long as its thread
    // holds it. A thread object kept in a core that is never destroyed (a session held for the
    // process's life) would otherwise be a finished thread nobody joins.
    std::thread([self = shared_from_this()]() mutable {
      pthread_setname_np(pthread_self(), kNetworkThreadName);
      self->run();
      self->tearDownNetwork();
      self.reset();  // may be the last reference: what the core holds now is only memory
    }).detach();
  } catch (const std::system_error& error) {
    if (!workerRefused_) {
      Logger(kLogSubsystem, kLogCategory)
          .log(LogType::error, std::string("URL session: no network thread (") + error.what() +
                                   "); its requests fail until one can be had");
      // No loop serves the delegate queue: the pool does, from now on (completions included).
      delegateServer_.stop();
    }
    workerRefused_ = true;
    return false;
  }
  workerStarted_ = true;
  workerRefused_ = false;
  return true;
}

void UrlSessionCore::start(std::shared_ptr<UrlSessionTask> task) {
  bool wakeLoop = false;
  {
    std::unique_lock lock(mutex_);
    if (invalidated_ || loopDone_) {
      lock.unlock();
      finishWithoutNetwork(task, PlatformError::url(UrlErrorCode::cancelled, urlText(*task)));
      return;
    }
    if (!spawnWorkerLocked()) {
      lock.unlock();
      finishWithoutNetwork(task, PlatformError::url(UrlErrorCode::cannotConnectToHost,
                                                    urlText(*task), "no network thread"));
      return;
    }
    pendingStarts_.push_back(std::move(task));
    startQueued_.store(true, std::memory_order_release);
    // A network thread that is not waiting sees the start before it next waits; one that waits is
    // woken once, by the first start queued meanwhile (a wake stays pending until it waits).
    wakeLoop = std::exchange(polling_, false);
  }
  // Woken once mutex_ is released, so the loop does not wake only to wait for this caller's lock.
  if (wakeLoop) wake();
}

void UrlSessionCore::cancel(std::uint64_t taskId) {
  {
    std::lock_guard lock(mutex_);
    pendingCancels_.push_back(taskId);
  }
  wake();
}

void UrlSessionCore::invalidate(bool cancelRunning) {
  {
    std::lock_guard lock(mutex_);
    invalidated_ = true;
    if (cancelRunning) cancelAll_ = true;
  }
  wake();
}

void UrlSessionCore::finishWithoutNetwork(const std::shared_ptr<UrlSessionTask>& task,
                                          PlatformError error) {
  deliver(task, std::unexpected(std::move(error)), std::nullopt, delegate());
}

std::shared_ptr<UrlSessionDelegate> UrlSessionCore::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_;
}

// The network of the session, opened by the network thread for its first request: curl (loaded
// then, see CurlLibrary.hpp), the multi handle, the trust store of the system's trust locations
// in force now and the session's anchors, and the thread's place in the exit wait. False when it
// does not open: the reason is in networkFailure_ (curl does not load) or the process is exiting.
bool UrlSessionCore::openNetwork() {
  if (networkFailure_) return false;
  auto library = initCurlOnce();
  if (!library) {
    networkFailure_ = library.error();
    return false;
  }
  auto& threads = NetworkThreads::process();
  cryptoPass_ = threads.enter();
  if (!cryptoPass_) return false;
  trust_ = std::make_unique<TrustStore>(systemTrustLocations(),
                                        configuration_.additionalTrustAnchorsPem);
  transferTrust_.store = trust_.get();
  const CurlLibrary& curl = **library;
  CURLM* multi = makeMultiHandle(curl);
  long perHost = configuration_.httpMaximumConnectionsPerHost;
  if (perHost > 0) curl.curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, perHost);
  curl.curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, std::max(kCachedConnections, perHost));
  threads.list(multi);
  {
    std::lock_guard lock(wakeMutex_);
    multi_.store(multi);
  }
  return true;
}

// Wakes the network loop: through curl while its network is open, else from its idle wait (a
// loop that has ended is not waiting for either). Any thread; mutex_ is not held (the loop takes it
// first thing once woken), the delegate queue's lock may be.
void UrlSessionCore::wake() {
  std::lock_guard lock(wakeMutex_);
  if (CURLM* multi = multi_.load()) {
    curl().curl_multi_wakeup(multi);
    return;
  }
  idleWoken_ = true;
  idleWake_.notify_one();
}

// Waits, before the network is open, until a start, a cancel, an invalidation or a block for the
// delegate queue wakes the loop. Not bounded: the process's exit does not wait for a loop that
// never opened its network.
void UrlSessionCore::waitIdle() {
  {
    std::lock_guard lock(mutex_);
    if (!pendingStarts_.empty()) return;
    polling_ = true;
  }
  {
    std::unique_lock idle(wakeMutex_);
    idleWake_.wait(idle, [this] { return idleWoken_; });
    idleWoken_ = false;
  }
}

// Everything of the session that reaches OpenSSL ends here, on its network thread: transfers
// (none left unless the process exits), reset handles and cached connections, the trust store,
// and the thread's own OpenSSL state. From then on the thread never calls into OpenSSL again.
void UrlSessionCore::tearDownNetwork() {
  {
    std::lock_guard lock(mutex_);
    loopDone_ = true;
  }
  CURLM* multi = multi_.load();
  if (multi == nullptr) return;  // never opened: nothing of curl or OpenSSL to let go of
  auto& threads = NetworkThreads::process();
  threads.unlist(multi);
  retireFinished();
  for (auto& [id, transfer] : transfers_) curl().curl_multi_remove_handle(multi, transfer->easy);
  transfers_.clear();
  releaseNetwork();
  crypto().OPENSSL_thread_stop();
  cryptoPass_.drop();
}

// Cleans up the handles and the multi handle of an open network (nothing when never opened) and
// the trust store.
void UrlSessionCore::releaseNetwork() {
  CURLM* multi = nullptr;
  {
    // No waker uses the handle from here on.
    std::lock_guard lock(wakeMutex_);
    multi = multi_.exchange(nullptr);
  }
  if (multi != nullptr) {
    for (PooledHandle& idle : idleHandles_) idle.release();
    idleHandles_.clear();
    curl().curl_multi_cleanup(multi);
  }
  trust_.reset();
}

void UrlSessionCore::run() {
  delegateServer_.drain();  // from here on this thread serves the delegate queue
  for (;;) {
    // The process is exiting: what is in flight is dropped unanswered (tearDownNetwork).
    if (NetworkThreads::process().exiting()) break;
    bool cancelAll = false;
    bool invalidated = false;
    {
      std::lock_guard lock(mutex_);
      polling_ = false;  // awake (a start queued until now needs no wake)
      takenStarts_.swap(pendingStarts_);
      startQueued_.store(false, std::memory_order_relaxed);
      takenCancels_.swap(pendingCancels_);
      cancelAll = cancelAll_;
      invalidated = invalidated_;
    }
    for (auto& task : takenStarts_) begin(std::move(task));
    takenStarts_.clear();
    for (auto id : takenCancels_) abort(id, UrlErrorCode::cancelled);
    takenCancels_.clear();
    if (cancelAll) {
      std::vector<std::uint64_t> ids;
      for (const auto& [id, transfer] : transfers_) ids.push_back(id);
      for (auto id : ids) abort(id, UrlErrorCode::cancelled);
    }
    if (invalidated && transfers_.empty()) {
      std::lock_guard lock(mutex_);
      if (pendingStarts_.empty()) break;
      continue;
    }

    CURLM* const multi = multi_.load();
    if (multi == nullptr) {
      // No request has opened the network yet (or curl did not load): only the delegate queue.
      delegateServer_.drain();
      waitIdle();
      continue;
    }
    int stillRunning = 0;
    curl().curl_multi_perform(multi, &stillRunning);
    int queued = 0;
    bool completed = false;
    while (CURLMsg* message = curl().curl_multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      void* pointer = nullptr;
      curl().curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &pointer);
      auto* transfer = static_cast<Transfer*>(pointer);
      finish(transfer->task->taskIdentifier(), message->data.result);
      completed = true;
    }
    expireOverdue();
    // Completions (and whatever else was queued) run here, on this thread, in order.
    delegateServer_.drain();
    retireFinished();
    // A follow-up seen in the watch is taken at once: back to the top, where the loop takes starts.
    if (completed && transfers_.empty() && awaitFollowUp()) continue;

    long curlTimeout = -1;
    curl().curl_multi_timeout(multi, &curlTimeout);
    auto wait = kUnboundedWait;
    if (curlTimeout >= 0) wait = std::min(wait, std::chrono::milliseconds(curlTimeout));
    if (!transfers_.empty()) wait = std::min(wait, kInFlightWaitBound);
    auto now = SteadyClock::now();
    for (const auto& [id, transfer] : transfers_) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(transfer->nextDeadline() - now);
      wait = std::min(wait, std::max(left, std::chrono::milliseconds(0)));
    }
    {
      std::lock_guard lock(mutex_);
      if (!pendingStarts_.empty()) continue;
      polling_ = true;
    }
    curl().curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }
  // Invalidation complete: the delegate queue gets a thread of its own for what is still queued
  // and what comes later; the delegate is released after the last completion ran.
  delegateServer_.stop();
  std::shared_ptr<UrlSessionDelegate> released;
  {
    std::lock_guard lock(mutex_);
    released.swap(delegate_);
  }
  delegateQueue()->async([released = std::move(released)]() mutable { released.reset(); });
}

// The caller woken by a completion often answers it with its next request at once. Going to
// sleep in poll would make that request pay a wake-up of this thread (on a virtual machine an
// idle processor's wake-up costs tens of microseconds); instead the loop, with nothing else in
// flight, watches for a start for a short, bounded while first. At most kFollowUpWatch of one
// core's time per completion; nothing at idle.
//
// For the first kPausedWatch the watch spins on the flag with the processor's pause hint: a
// caller woken on another core usually starts within it, and sees its start taken within a
// fraction of a microsecond. After that it yields the core between looks, as a caller the
// scheduler woke on this very core (a busy machine) must not wait for the watch to end. The clock
// is read only every kSpinsPerClockRead looks.
bool UrlSessionCore::awaitFollowUp() const {
  const auto start = SteadyClock::now();
  const auto yieldFrom = start + kPausedWatch;
  const auto until = start + kFollowUpWatch;
  for (;;) {
    for (int spin = 0; spin < kSpinsPerClockRead; ++spin) {
      if (startQueued_.load(std::memory_order_acquire)) return true;
      relaxCpu();
    }
    const auto now = SteadyClock::now();
    if (now >= until) return false;
    if (now >= yieldFrom) std::this_thread::yield();
  }
}

void UrlSessionCore::begin(std::shared_ptr<UrlSessionTask> task) {
  const UrlRequest& request = task->originalRequest();
  if (task->state() == UrlSessionTaskState::canceling) {
    finishWithoutNetwork(task, PlatformError::url(UrlErrorCode::cancelled, urlText(*task)));
    return;
  }
  if (!request.url() || request.url()->isRelative() || !request.url()->host()) {
    finishWithoutNetwork(task, PlatformError::url(UrlErrorCode::badUrl, urlText(*task)));
    return;
  }
  if (!request.url()->isHttp()) {
    finishWithoutNetwork(task, PlatformError::url(UrlErrorCode::unsupportedUrl, urlText(*task)));
    return;
  }
  // The first request that needs the network opens it; a process that is exiting drops the task
  // unanswered, as it drops those in flight.
  if (multi_.load() == nullptr && !openNetwork()) {
    if (networkFailure_) {
      finishWithoutNetwork(task, PlatformError::url(UrlErrorCode::cannotLoadFromNetwork,
                                                    urlText(*task), *networkFailure_));
    }
    return;
  }

  PooledHandle handle;
  if (idleHandles_.empty()) {
    handle.easy = curl().curl_easy_init();
  } else {
    handle = idleHandles_.back();
    idleHandles_.pop_back();
  }
  auto transfer = Transfer::prepare(task, handle, configuration_, transferTrust_);
  task->state_.store(UrlSessionTaskState::running);
  const auto id = task->taskIdentifier();
  curl().curl_multi_add_handle(multi_.load(), transfer->easy);
  transfers_.emplace(id, std::move(transfer));
}

// Takes the transfer of task `id` out of the table and off the multi handle; null when gone.
std::unique_ptr<Transfer> UrlSessionCore::takeTransfer(std::uint64_t id) {
  auto found = transfers_.find(id);
  if (found == transfers_.end()) return nullptr;
  auto transfer = std::move(found->second);
  transfers_.erase(found);
  curl().curl_multi_remove_handle(multi_.load(), transfer->easy);
  return transfer;
}

// Metrics are read from curl only when a delegate or an observer may look at them.
std::optional<UrlSessionTaskMetrics> UrlSessionCore::metricsIfWanted(
    const Transfer& transfer) const {
  if (!delegate_ && !UrlSessionObservers::any()) return std::nullopt;
  return collectTaskMetrics(transfer);
}

// The handle goes back to the pool (its connections stay in the multi handle's cache). After a
// transfer that ended cleanly the next one on it sets only what differs (PooledHandle); after one
// that failed, was stopped part-way or was redirected it is reset, so nothing of such a transfer
// carries over.
void UrlSessionCore::recycle(Transfer& transfer, bool clean) {
  PooledHandle handle = transfer.giveBackHandle();
  if (idleHandles_.size() < kIdleHandles) {
    if (!clean) handle.reset();
    idleHandles_.push_back(handle);
  } else {
    handle.release();
  }
}

// Ends a transfer early (cancelled, timed out) with `code`.
void UrlSessionCore::abort(std::uint64_t id, UrlErrorCode code) {
  auto transfer = takeTransfer(id);
  if (!transfer) return;
  auto error = PlatformError::url(code, urlText(*transfer->task));
  auto metrics = metricsIfWanted(*transfer);
  recycle(*transfer, false);
  deliver(transfer->task, std::unexpected(std::move(error)), std::move(metrics), delegate_);
}

void UrlSessionCore::expireOverdue() {
  auto now = SteadyClock::now();
  std::vector<std::uint64_t> expired;
  for (const auto& [id, transfer] : transfers_) {
    if (transfer->overdue(now)) expired.push_back(id);
  }
  for (auto id : expired) abort(id, UrlErrorCode::timedOut);
}

// A finished transfer's answer is delivered first; its handle stays on the multi handle (done,
// curl does nothing more with it) until retireFinished, after this round's completions ran.
void UrlSessionCore::finish(std::uint64_t id, CURLcode result) {
  auto found = transfers_.find(id);
  if (found == transfers_.end()) return;
  auto transfer = std::move(found->second);
  transfers_.erase(found);
  auto metrics = metricsIfWanted(*transfer);
  DataTaskOutcome outcome = outcomeOf(*transfer, result);
  // A redirect changes curl's view of the request part-way (a POST may turn into a GET): rare
  // enough to reset the handle after it rather than reason about what it left.
  const bool clean =
      result == CURLE_OK && !transfer->stoppedFor && transfer->redirectsAtLastRequest == 0;
  deliver(transfer->task, std::move(outcome), std::move(metrics), delegate_);
  finished_.push_back(Finished{std::move(transfer), clean});
}

// Takes the finished transfers off the multi handle and returns their handles to the pool. Runs
// before the loop next calls into curl for its transfers (and before it starts new ones), so no
// handle is on the multi handle twice and no finished one is driven again.
void UrlSessionCore::retireFinished() {
  if (finished_.empty()) return;
  CURLM* const multi = multi_.load();
  for (Finished& done : finished_) {
    curl().curl_multi_remove_handle(multi, done.transfer->easy);
    recycle(*done.transfer, done.clean);
  }
  finished_.clear();
}

void UrlSessionCore::deliver(const std::shared_ptr<UrlSessionTask>& task, DataTaskOutcome outcome,
                             std::optional<UrlSessionTaskMetrics> metrics,
                             std::shared_ptr<UrlSessionDelegate> delegate) {
  DataTaskCompletion completion;
  {
    std::lock_guard lock(task->mutex_);
    if (outcome) {
      task->response_ = outcome->response;
    } else {
      task->error_ = outcome.error();
    }
    completion = std::move(task->completion_);
  }
  task->state_.store(UrlSessionTaskState::completed);
  delegateQueue()->async([task, delegate = std::move(delegate), outcome = std::move(outcome),
                          metrics = std::move(metrics), completion = std::move(completion),
                          queue = delegateQueue()]() mutable {
    if (task->isDelegateTask()) {
      DelegateTasks::deliver(
          task, std::move(delegate), std::move(outcome), std::move(metrics), queue,
          [](UrlSessionTask& finished, const UrlSessionTaskMetrics* finishedMetrics) {
            for (const auto& observer : UrlSessionObservers::live()) {
              observer->taskFinished(finished, finishedMetrics);
            }
          });
      return;
    }
    if (metrics && delegate) delegate->didFinishCollectingMetrics(*task, *metrics);
    for (const auto& observer : UrlSessionObservers::live()) {
      observer->taskFinished(*task, metrics ? &*metrics : nullptr);
    }
    if (completion) completion(std::move(outcome));
  });
}

}  // namespace vernalo::platform::detail
