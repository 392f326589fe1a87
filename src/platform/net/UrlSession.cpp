#include "platform/net/UrlSession.hpp"

#include <algorithm>
#include <condition_variable>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/CryptoLibrary.hpp"
#include "platform/net/CurlErrors.hpp"
#include "platform/net/CurlLibrary.hpp"
#include "platform/net/CurlNetworkThreads.hpp"
#include "platform/net/CurlTaskMetrics.hpp"
#include "platform/net/CurlTransfer.hpp"
#include "platform/net/DelegateTaskDelivery.hpp"
#include "platform/net/ServerTrust.hpp"
#include "platform/net/SystemTrustLocations.hpp"

// The session, its tasks and its network loop. How one transfer is set up and filled lives in
// CurlTransfer, the URL error of a failed transfer in CurlErrors, its metrics in CurlTaskMetrics.

namespace vernalo::platform {
namespace {

using detail::NetworkThreads;

using SteadyClock = std::chrono::steady_clock;

// Longest sleep of the network thread between checks of its idle deadlines.
constexpr std::chrono::milliseconds kMaxPollWait{1000};
constexpr const char* kDelegateQueueLabel = "vernalo.urlsession.delegate";
// Idle connections a session keeps open across bursts (curl's default limit follows the number of
// transfers in flight, so it closes connections whenever a burst ends), at least as many as it may
// open to one host.
constexpr long kCachedConnections = 32;
// Reset easy handles kept for the next tasks; more in flight at once are made and cleaned up.
constexpr std::size_t kIdleHandles = 16;

// Loads curl and initialises it once per process; the reason when curl does not load. OpenSSL is
// told not to clean up at exit when curl is the first to initialise it; when someone else was
// first, its clean-up runs at exit only after every network thread let go of OpenSSL
// (CurlNetworkThreads.hpp).
std::expected<const detail::CurlLibrary*, std::string> initCurlOnce() {
  auto library = detail::loadCurlLibrary();
  if (!library) return library;
  // The trust decisions read certificates through libcrypto's table (curl's libssl mapped it).
  if (auto crypto = detail::loadCryptoLibrary(); !crypto) return std::unexpected(crypto.error());
  static std::once_flag once;
  std::call_once(once, [&library] {
    detail::crypto().OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    (*library)->curl_global_init(CURL_GLOBAL_DEFAULT);
    NetworkThreads::process().stopAllAtExit();
  });
  return library;
}

std::mutex& observersMutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<std::weak_ptr<UrlSessionObserver>>& observers() {
  // Never destroyed: the SDK's threads may still read it while the process exits.
  static auto* const list = new std::vector<std::weak_ptr<UrlSessionObserver>>();
  return *list;
}
std::atomic<std::uint64_t> lastSessionIdentifier{0};

// Observers registered (expired ones included until the list is next pruned): lets a task skip
// the list, and its metrics, when nobody observes.
std::atomic<std::size_t> observerCount{0};
std::vector<std::shared_ptr<UrlSessionObserver>> liveObservers() {
  if (observerCount.load(std::memory_order_acquire) == 0) return {};
  std::lock_guard lock(observersMutex());
  std::vector<std::shared_ptr<UrlSessionObserver>> live;
  for (const auto& weak : observers()) {
    if (auto observer = weak.lock()) live.push_back(std::move(observer));
  }
  return live;
}

}  // namespace

namespace detail {

class UrlSessionCore : public std::enable_shared_from_this<UrlSessionCore> {
 public:
  UrlSessionCore(UrlSessionConfiguration configuration,
                 std::shared_ptr<UrlSessionDelegate> delegate,
                 std::shared_ptr<DispatchQueue> delegateQueue)
      : configuration_(std::move(configuration)),
        delegate_(std::move(delegate)),
        // The network thread serves the delegate queue: a completion runs on the loop that
        // finished its transfer, with no thread hop; a block queued from elsewhere wakes the loop.
        // The server is stopped before the core goes, so `this` outlives every wake.
        delegateServer_(kDelegateQueueLabel, Qos::unspecified, [this] { wake(); }),
        externalQueue_(std::move(delegateQueue)) {}

  ~UrlSessionCore() {
    // The queue may outlive the session: it stops calling into the multi handle first.
    delegateServer_.stop();
    // A network thread that ran has torn down all it had of OpenSSL and left the process's count
    // of running loops before it let go of the core: nothing of it is left to wait for here.
    if (!loopDone_) releaseNetwork();  // no network thread ever ran
  }

  // The network thread holds the core while it runs; it ends once the session is invalidated and
  // every task has completed, or when the process exits.
  void startWorker() {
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
    // Detached: the exit wait counts running loops, and the core lives as long as its thread
    // holds it. A thread object kept in a core that is never destroyed (a session held for the
    // process's life) would otherwise be a finished thread nobody joins.
    std::thread([self = shared_from_this()]() mutable {
      NetworkThreads::markCurrentThread();
      self->run();
      self->tearDownNetwork();
      self.reset();  // may be the last reference: what the core holds now is only memory
    }).detach();
  }

  std::uint64_t nextIdentifier() { return nextIdentifier_.fetch_add(1) + 1; }
  std::uint64_t sessionIdentifier() const { return sessionIdentifier_; }

  // Queues a resumed task for the network thread. Any thread.
  void start(std::shared_ptr<UrlSessionTask> task) {
    {
      std::lock_guard lock(mutex_);
      if (!invalidated_ && !loopDone_) {
        pendingStarts_.push_back(std::move(task));
        // A network thread that is not waiting sees the start before it next waits.
        if (polling_) wake();
        return;
      }
    }
    finishWithoutNetwork(task, PlatformError::url(UrlErrorCode::cancelled, urlText(*task)));
  }

  void cancel(std::uint64_t taskId) {
    std::lock_guard lock(mutex_);
    pendingCancels_.push_back(taskId);
    wakeLocked();
  }

  void invalidate(bool cancelRunning) {
    std::lock_guard lock(mutex_);
    invalidated_ = true;
    if (cancelRunning) cancelAll_ = true;
    wakeLocked();
  }

  // Completes a task that never reached the network (bad URL, cancelled while suspended, session
  // invalidated) on the delegate queue.
  void finishWithoutNetwork(const std::shared_ptr<UrlSessionTask>& task, PlatformError error) {
    deliver(task, std::unexpected(std::move(error)), std::nullopt);
  }

  const UrlSessionConfiguration& configuration() const { return configuration_; }
  // The caller's queue when the session was made with one, else the one the network thread serves.
  const std::shared_ptr<DispatchQueue>& delegateQueue() const {
    return externalQueue_ ? externalQueue_ : delegateServer_.queue();
  }

  std::shared_ptr<UrlSessionDelegate> delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_;
  }

 private:
  // The network of the session, opened by the network thread for its first request: curl (loaded
  // then, see CurlLibrary.hpp), the multi handle, the trust store of the system's trust locations
  // in force now and the session's anchors, and the thread's place in the exit wait. False when it
  // does not open: the reason is in networkFailure_ (curl does not load) or the process is exiting.
  bool openNetwork() {
    if (networkFailure_) return false;
    auto library = initCurlOnce();
    if (!library) {
      networkFailure_ = library.error();
      return false;
    }
    auto& threads = NetworkThreads::process();
    if (!threads.enter()) return false;
    trust_ = std::make_unique<TrustStore>(detail::systemTrustLocations(),
                                          configuration_.additionalTrustAnchorsPem);
    transferTrust_.store = trust_.get();
    const CurlLibrary& curl = **library;
    CURLM* multi = curl.curl_multi_init();
    long perHost = configuration_.httpMaximumConnectionsPerHost;
    if (perHost > 0) curl.curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, perHost);
    curl.curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, std::max(kCachedConnections, perHost));
    threads.list(multi);
    multi_.store(multi);
    return true;
  }

  // Wakes the network loop: through curl once its network is open, else from its idle wait. Any
  // thread (under the delegate queue's lock, or under mutex_ before loopDone_ is set).
  void wake() {
    if (CURLM* multi = multi_.load()) {
      curl().curl_multi_wakeup(multi);
      return;
    }
    std::lock_guard lock(idleMutex_);
    idleWoken_ = true;
    idleWake_.notify_one();
  }

  // Wakes the network loop while it still has its multi handle (under mutex_, which the loop takes
  // to give the handle up).
  void wakeLocked() {
    if (!loopDone_) wake();
  }

  // Waits, before the network is open, until a start, a cancel, an invalidation or a block for the
  // delegate queue wakes the loop (at most kMaxPollWait, so the exit is seen).
  void waitIdle() {
    {
      std::lock_guard lock(mutex_);
      if (!pendingStarts_.empty()) return;
      polling_ = true;
    }
    {
      std::unique_lock idle(idleMutex_);
      idleWake_.wait_for(idle, kMaxPollWait, [this] { return idleWoken_; });
      idleWoken_ = false;
    }
    std::lock_guard lock(mutex_);
    polling_ = false;
  }

  // Everything of the session that reaches OpenSSL ends here, on its network thread: transfers
  // (none left unless the process exits), reset handles and cached connections, the trust store,
  // and the thread's own OpenSSL state. From then on the thread never calls into OpenSSL again.
  void tearDownNetwork() {
    {
      std::lock_guard lock(mutex_);
      loopDone_ = true;
    }
    CURLM* multi = multi_.load();
    if (multi == nullptr) return;  // never opened: nothing of curl or OpenSSL to let go of
    auto& threads = NetworkThreads::process();
    threads.unlist(multi);
    for (auto& [id, transfer] : transfers_) curl().curl_multi_remove_handle(multi, transfer->easy);
    transfers_.clear();
    releaseNetwork();
    detail::crypto().OPENSSL_thread_stop();
    threads.leave();
  }

  // Cleans up the handles and the multi handle of an open network (nothing when never opened) and
  // the trust store.
  void releaseNetwork() {
    if (CURLM* multi = multi_.exchange(nullptr)) {
      for (CURL* easy : idleHandles_) curl().curl_easy_cleanup(easy);
      idleHandles_.clear();
      curl().curl_multi_cleanup(multi);
    }
    trust_.reset();
  }

  static std::optional<std::string> urlText(const UrlSessionTask& task) {
    const auto& url = task.originalRequest().url();
    if (!url) return std::nullopt;
    return url->absoluteString();
  }

  void run() {
    delegateServer_.drain();  // from here on this thread serves the delegate queue
    for (;;) {
      // The process is exiting: what is in flight is dropped unanswered (tearDownNetwork).
      if (NetworkThreads::process().exiting()) break;
      std::vector<std::shared_ptr<UrlSessionTask>> starts;
      std::vector<std::uint64_t> cancels;
      bool cancelAll = false;
      bool invalidated = false;
      {
        std::lock_guard lock(mutex_);
        starts.swap(pendingStarts_);
        cancels.swap(pendingCancels_);
        cancelAll = cancelAll_;
        invalidated = invalidated_;
      }
      for (auto& task : starts) begin(std::move(task));
      for (auto id : cancels) abort(id, UrlErrorCode::cancelled);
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
      while (CURLMsg* message = curl().curl_multi_info_read(multi, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        void* pointer = nullptr;
        curl().curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &pointer);
        auto* transfer = static_cast<Transfer*>(pointer);
        finish(transfer->task->taskIdentifier(), message->data.result);
      }
      expireOverdue();
      // Completions (and whatever else was queued) run here, on this thread, in order.
      delegateServer_.drain();

      long curlTimeout = -1;
      curl().curl_multi_timeout(multi, &curlTimeout);
      auto wait = kMaxPollWait;
      if (curlTimeout >= 0) wait = std::min(wait, std::chrono::milliseconds(curlTimeout));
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
      std::lock_guard lock(mutex_);
      polling_ = false;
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

  void begin(std::shared_ptr<UrlSessionTask> task) {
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

    CURL* easy = nullptr;
    if (idleHandles_.empty()) {
      easy = curl().curl_easy_init();
    } else {
      easy = idleHandles_.back();
      idleHandles_.pop_back();
    }
    auto transfer = Transfer::prepare(task, easy, configuration_, transferTrust_);
    task->state_.store(UrlSessionTaskState::running);
    const auto id = task->taskIdentifier();
    curl().curl_multi_add_handle(multi_.load(), transfer->easy);
    transfers_.emplace(id, std::move(transfer));
  }

  // Takes the transfer of task `id` out of the table and off the multi handle; null when gone.
  std::unique_ptr<Transfer> takeTransfer(std::uint64_t id) {
    auto found = transfers_.find(id);
    if (found == transfers_.end()) return nullptr;
    auto transfer = std::move(found->second);
    transfers_.erase(found);
    curl().curl_multi_remove_handle(multi_.load(), transfer->easy);
    return transfer;
  }

  // Metrics are read from curl only when a delegate or an observer may look at them.
  std::optional<UrlSessionTaskMetrics> metricsIfWanted(const Transfer& transfer) const {
    if (!delegate() && observerCount.load(std::memory_order_acquire) == 0) return std::nullopt;
    return collectTaskMetrics(transfer);
  }

  // The handle goes back to the pool, reset (its connections stay in the multi handle's cache).
  void recycle(Transfer& transfer) {
    CURL* easy = transfer.giveBackHandle();
    if (idleHandles_.size() < kIdleHandles) {
      curl().curl_easy_reset(easy);
      idleHandles_.push_back(easy);
    } else {
      curl().curl_easy_cleanup(easy);
    }
  }

  // Ends a transfer early (cancelled, timed out) with `code`.
  void abort(std::uint64_t id, UrlErrorCode code) {
    auto transfer = takeTransfer(id);
    if (!transfer) return;
    auto error = PlatformError::url(code, urlText(*transfer->task));
    auto metrics = metricsIfWanted(*transfer);
    recycle(*transfer);
    deliver(transfer->task, std::unexpected(std::move(error)), std::move(metrics));
  }

  void expireOverdue() {
    auto now = SteadyClock::now();
    std::vector<std::uint64_t> expired;
    for (const auto& [id, transfer] : transfers_) {
      if (transfer->overdue(now)) expired.push_back(id);
    }
    for (auto id : expired) abort(id, UrlErrorCode::timedOut);
  }

  void finish(std::uint64_t id, CURLcode result) {
    auto transfer = takeTransfer(id);
    if (!transfer) return;
    auto metrics = metricsIfWanted(*transfer);
    DataTaskOutcome outcome = outcomeOf(*transfer, result);
    recycle(*transfer);
    deliver(transfer->task, std::move(outcome), std::move(metrics));
  }

  static DataTaskOutcome outcomeOf(Transfer& transfer, CURLcode result) {
    if (transfer.stoppedFor) {
      // A bound or a time-out stopped it from inside curl: that is the failure, not curl's code.
      return std::unexpected(PlatformError::url(*transfer.stoppedFor, urlText(*transfer.task),
                                                curl().curl_easy_strerror(result)));
    }
    if (result != CURLE_OK) return std::unexpected(transferError(transfer, result));
    return transfer.takeAnswer();
  }

  void deliver(const std::shared_ptr<UrlSessionTask>& task, DataTaskOutcome outcome,
               std::optional<UrlSessionTaskMetrics> metrics) {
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
    delegateQueue()->async([task, delegate = delegate(), outcome = std::move(outcome),
                            metrics = std::move(metrics), completion = std::move(completion),
                            queue = delegateQueue()]() mutable {
      if (task->isDelegateTask()) {
        DelegateTasks::deliver(
            task, std::move(delegate), std::move(outcome), std::move(metrics), queue,
            [](UrlSessionTask& finished, const UrlSessionTaskMetrics* finishedMetrics) {
              for (const auto& observer : liveObservers()) {
                observer->taskFinished(finished, finishedMetrics);
              }
            });
        return;
      }
      if (metrics && delegate) delegate->didFinishCollectingMetrics(*task, *metrics);
      for (const auto& observer : liveObservers()) {
        observer->taskFinished(*task, metrics ? &*metrics : nullptr);
      }
      if (completion) completion(std::move(outcome));
    });
  }

  const UrlSessionConfiguration configuration_;
  // Made by the network thread when its first request opens the network; released by it once its
  // connections are closed.
  std::unique_ptr<TrustStore> trust_;
  mutable std::mutex mutex_;
  std::shared_ptr<UrlSessionDelegate> delegate_;
  // Set by the network thread when it opens the network, cleared when it lets go of it; read by
  // whoever wakes the loop.
  std::atomic<CURLM*> multi_{nullptr};
  // Network thread only: why the network does not open (curl does not load); every request of the
  // session then fails with it.
  std::optional<std::string> networkFailure_;
  // The loop's wait before the network is open (see waitIdle). A leaf lock: wake() takes it under
  // mutex_ or under the delegate queue's lock, and nothing is taken while it is held.
  std::mutex idleMutex_;
  std::condition_variable idleWake_;
  bool idleWoken_ = false;
  DispatchQueueServer delegateServer_;
  // Set when the session was made with a delegate queue of the caller's.
  const std::shared_ptr<DispatchQueue> externalQueue_;
  const std::uint64_t sessionIdentifier_ = lastSessionIdentifier.fetch_add(1) + 1;
  std::atomic<std::uint64_t> nextIdentifier_{0};
  bool invalidated_ = false;
  bool cancelAll_ = false;
  // The network loop gave up its multi handle (tearDownNetwork): nothing may wake it any more.
  bool loopDone_ = false;
  // The network thread waits in curl_multi_poll (or is about to): a start must wake it.
  bool polling_ = false;
  std::vector<std::shared_ptr<UrlSessionTask>> pendingStarts_;
  std::vector<std::uint64_t> pendingCancels_;
  // Set before the network thread starts; read by its handshakes.
  TransferTrust transferTrust_;
  // Network thread only.
  std::map<std::uint64_t, std::unique_ptr<Transfer>> transfers_;
  std::vector<CURL*> idleHandles_;
};

}  // namespace detail

// ---- UrlSessionTask ----

UrlSessionTask::UrlSessionTask(std::uint64_t identifier, UrlRequest request,
                               DataTaskCompletion completion,
                               std::weak_ptr<detail::UrlSessionCore> core,
                               std::uint64_t sessionIdentifier, bool throughDelegate)
    : identifier_(identifier),
      sessionIdentifier_(sessionIdentifier),
      throughDelegate_(throughDelegate),
      request_(std::move(request)),
      completion_(std::move(completion)),
      core_(std::move(core)) {}

UrlSessionTask::~UrlSessionTask() = default;

std::optional<HttpUrlResponse> UrlSessionTask::response() const {
  std::lock_guard lock(mutex_);
  return response_;
}

std::optional<PlatformError> UrlSessionTask::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void UrlSessionTask::resume() {
  auto expected = UrlSessionTaskState::suspended;
  if (!state_.compare_exchange_strong(expected, UrlSessionTaskState::running)) return;
  if (auto core = core_.lock()) {
    core->start(shared_from_this());
  } else {
    completeOrphaned();
  }
}

void UrlSessionTask::completeOrphaned() {
  // The session and its queue are gone: the completion still runs once, here, with `cancelled`.
  DataTaskCompletion completion;
  const auto& url = request_.url();
  auto error = PlatformError::url(UrlErrorCode::cancelled,
                                  url ? std::optional(url->absoluteString()) : std::nullopt);
  {
    std::lock_guard lock(mutex_);
    error_ = error;
    completion = std::move(completion_);
  }
  state_.store(UrlSessionTaskState::completed);
  if (completion) completion(std::unexpected(std::move(error)));
}

void UrlSessionTask::cancel() {
  auto state = state_.load();
  while (state == UrlSessionTaskState::suspended || state == UrlSessionTaskState::running) {
    if (state_.compare_exchange_weak(state, UrlSessionTaskState::canceling)) break;
  }
  if (state == UrlSessionTaskState::canceling || state == UrlSessionTaskState::completed) return;
  auto core = core_.lock();
  if (!core) {
    if (state == UrlSessionTaskState::suspended) completeOrphaned();
    return;
  }
  if (state == UrlSessionTaskState::suspended) {
    const auto& url = request_.url();
    core->finishWithoutNetwork(
        shared_from_this(),
        PlatformError::url(UrlErrorCode::cancelled,
                           url ? std::optional(url->absoluteString()) : std::nullopt));
  } else {
    core->cancel(identifier_);
  }
}

// ---- UrlSession ----

UrlSession::UrlSession(std::shared_ptr<detail::UrlSessionCore> core) : core_(std::move(core)) {}

std::shared_ptr<UrlSession> UrlSession::makeSession(UrlSessionConfiguration configuration,
                                                    std::shared_ptr<UrlSessionDelegate> delegate,
                                                    std::shared_ptr<DispatchQueue> delegateQueue) {
  auto core = std::make_shared<detail::UrlSessionCore>(
      std::move(configuration), std::move(delegate), std::move(delegateQueue));
  core->startWorker();
  return std::shared_ptr<UrlSession>(new UrlSession(std::move(core)));
}

std::shared_ptr<UrlSession> UrlSession::shared() {
  static const auto* session = new std::shared_ptr<UrlSession>(
      makeSession(UrlSessionConfiguration::defaultConfiguration(), nullptr, nullptr));
  return *session;
}

UrlSession::~UrlSession() { core_->invalidate(false); }

std::shared_ptr<UrlSessionTask> UrlSession::newTask(UrlRequest request,
                                                    DataTaskCompletion completion,
                                                    bool throughDelegate) {
  auto task = std::shared_ptr<UrlSessionTask>(
      new UrlSessionTask(core_->nextIdentifier(), std::move(request), std::move(completion), core_,
                         core_->sessionIdentifier(), throughDelegate));
  for (const auto& observer : liveObservers()) observer->taskCreated(*task);
  return task;
}

std::shared_ptr<UrlSessionDelegate> UrlSession::delegate() const { return core_->delegate(); }

std::shared_ptr<UrlSessionTask> UrlSession::send(UrlRequest request,
                                                 DataTaskCompletion completion) {
  auto task = dataTask(std::move(request), std::move(completion));
  task->resume();
  return task;
}

void UrlSession::finishTasksAndInvalidate() { core_->invalidate(false); }

void UrlSession::invalidateAndCancel() { core_->invalidate(true); }

const UrlSessionConfiguration& UrlSession::configuration() const { return core_->configuration(); }

const std::shared_ptr<DispatchQueue>& UrlSession::delegateQueue() const {
  return core_->delegateQueue();
}

void UrlSession::addObserver(const std::shared_ptr<UrlSessionObserver>& observer) {
  std::lock_guard lock(observersMutex());
  std::erase_if(observers(), [](const auto& weak) { return weak.expired(); });
  observers().push_back(observer);
  observerCount.store(observers().size(), std::memory_order_release);
}

void UrlSession::removeObserver(const UrlSessionObserver* observer) {
  std::lock_guard lock(observersMutex());
  std::erase_if(observers(), [observer](const auto& weak) {
    auto live = weak.lock();
    return !live || live.get() == observer;
  });
  observerCount.store(observers().size(), std::memory_order_release);
}

}  // namespace vernalo::platform
