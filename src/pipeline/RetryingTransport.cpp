/*
 * Drives one send through as many attempts as the policy and the callers' checks allow.
 * attemptSend passes the request to the underlying transport, handleAnswer judges what comes back,
 * and scheduleRetry parks the send on the queue until its timer item calls attemptSend again. A
 * SendState travels along this loop and carries the request, the attempt number and the callbacks.
 * While a retry waits, the send is also listed in waiting_, guarded by waitingLock_, so the
 * destructor can find it and end it.
 */
#include "pipeline/RetryingTransport.hpp"

#include <atomic>

#include "api/ErrorMapper.hpp"
#include "core/log/SdkLogger.hpp"
#include "pipeline/NetworkingPipelineMetrics.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/DispatchWorkItem.hpp"
#include "platform/net/PlatformError.hpp"

namespace vernalo {

namespace {

std::optional<std::string> pathOf(const platform::UrlRequest& request) {
  if (!request.url()) return std::nullopt;
  return request.url()->path();
}

// Retried exactly for the URL-loading codes of the policy's table, looked at through a
// networkError's carried error; every other SimplifiedAPIError case is final.
bool shouldRetryError(const SimplifiedAPIError& error) {
  // A network error that carries no underlying error has no code to look up, so it is final too.
  if (error.kind() != SimplifiedAPIError::Kind::networkError || !error.underlying()) return false;
  const UnderlyingError& underlying = *error.underlying();
  return RetryPolicy::shouldRetryUrlErrorCode(underlying.domain == platform::kUrlErrorDomain,
                                              underlying.code);
}

double nowEpochSeconds() {
  const auto since = platform::Clock::shared()->now().time_since_epoch();
  return std::chrono::duration<double>(since).count();
}

// Serves log text only; the timer gets the wait in unrounded seconds.
std::int64_t wholeMilliseconds(double seconds) {
  // The wait is already clamped to the timer's range, so this cannot overflow.
  return static_cast<std::int64_t>(seconds * 1000.0);
}

}  // namespace

// Held by shared pointer from the attempt's completion, the timer item and the waiting table, so a
// send can still be completed after the transport is gone.
struct RetryingTransport::SendState {
  platform::UrlRequest request;
  std::int64_t attempt = 1;
  TransportCallbacks callbacks;
  std::atomic<bool> finished{false};

  // Delivers the send's one result; later calls do nothing.
  void finish(TransportResult result) {
    // The exchange lets only the first caller through, even when two threads end the same send at
    // once.
    if (finished.exchange(true)) return;
    callbacks.completion(std::move(result));
  }
};

std::shared_ptr<RetryingTransport> RetryingTransport::make(
    std::shared_ptr<TransportProtocol> underlying, RetryPolicy policy, PermitsSend permitsSend,
    OfflineCheck isOffline, PermitsWait permitsWait,
    std::shared_ptr<NetworkingPipelineMetrics> metrics) {
  // The constructor is private, so make_shared cannot reach it. The object must be owned by a
  // shared_ptr, because weak_from_this is used for each attempt and wait.
  return std::shared_ptr<RetryingTransport>(new RetryingTransport(
      std::move(underlying), policy, std::move(permitsSend), std::move(isOffline),
      std::move(permitsWait),
      metrics ? std::move(metrics) : std::make_shared<NetworkingPipelineMetrics>()));
}

RetryingTransport::RetryingTransport(std::shared_ptr<TransportProtocol> underlying,
                                     RetryPolicy policy, PermitsSend permitsSend,
                                     OfflineCheck isOffline, PermitsWait permitsWait,
                                     std::shared_ptr<NetworkingPipelineMetrics> metrics)
    : underlying_(std::move(underlying)),
      policy_(policy),
      queue_(platform::DispatchQueue::create(kQueueLabel, platform::QueueKind::serial,
                                             platform::Qos::utility)),
      permitsSend_(std::move(permitsSend)),
      isOffline_(std::move(isOffline)),
      permitsWait_(std::move(permitsWait)),
      metrics_(std::move(metrics)) {}

RetryingTransport::~RetryingTransport() {
  std::map<std::uint64_t, Waiting> waiting;
  {
    std::lock_guard lock(waitingLock_);
    // The table is emptied under the lock and worked through after it is released, so cancelling
    // and dispatching run without the lock.
    waiting.swap(waiting_);
  }
  // Released while retries wait: each send still ends, with the answer it holds, off this thread so
  // a completion never runs inside whatever released the transport.
  for (auto& [id, entry] : waiting) {
    entry.item->cancel();
    platform::DispatchQueue::global(platform::Qos::utility)
        .async([state = entry.state, answer = entry.answerInHand] {
          state->finish(std::move(*answer));
        });
  }
}

bool RetryingTransport::permits(const platform::UrlRequest& request) const {
  return !permitsSend_ || permitsSend_(request);
}

bool RetryingTransport::permitsWaiting(double waitSeconds) const {
  if (!permitsWait_ || permitsWait_(waitSeconds)) return true;
  ln.verbose([&] {
    return "Retry not made: its wait of " + std::to_string(wholeMilliseconds(waitSeconds)) +
           "ms is not permitted";
  });
  return false;
}

void RetryingTransport::send(platform::UrlRequest request, TransportCallbacks callbacks) {
  auto state = std::make_shared<SendState>();
  state->request = std::move(request);
  state->callbacks = std::move(callbacks);
  attemptSend(state);
}

void RetryingTransport::attemptSend(const std::shared_ptr<SendState>& state) {
  // Asked here so that first attempts and repeats both pass the check. A refusal ends the send as
  // cancelled, without a call of answered.
  if (!permits(state->request)) {
    ln.info([&] {
      return "Send refused: the app stopped the SDK, or the request starts a lane the SDK left (" +
             pathOf(state->request).value_or("?") + ")";
    });
    state->finish(std::unexpected(mappedUrlError(platform::UrlErrorCode::cancelled)));
    return;
  }
  // The callback holds the transport only weakly, so an attempt that is out does not keep it
  // alive, but it holds the state strongly, so the completion can still be called.
  std::weak_ptr<RetryingTransport> weak = weak_from_this();
  // The attempt goes out without an early report: this transport reports each attempt itself.
  TransportCallbacks attempt;
  attempt.completion = [weak, state](TransportResult result) {
    auto self = weak.lock();
    if (!self) {
      // Released while the attempt was out: its outcome is the send's result.
      state->finish(std::move(result));
      return;
    }
    self->handleAnswer(state, std::move(result));
  };
  // The request is passed as a copy: the state keeps its own for a later attempt.
  underlying_->send(state->request, std::move(attempt));
}

void RetryingTransport::handleAnswer(const std::shared_ptr<SendState>& state,
                                     TransportResult result) {
  const std::int64_t n = state->attempt;
  if (!result) {
    // An attempt without an HTTP answer is reported with no status, and before the offline check,
    // so an offline failure is reported too.
    if (state->callbacks.answered) state->callbacks.answered(VernaloTransportSendAnswer{});
    // Being offline overrides the rest: the send ends whatever attempts are left, and the original
    // error is replaced by not-connected.
    const bool offline = isOffline_ && isOffline_();
    if (offline) {
      state->finish(
          std::unexpected(mappedUrlError(platform::UrlErrorCode::notConnectedToInternet)));
      return;
    }
    SimplifiedAPIError error = ErrorMapper::mapTransportError(result.error());
    // n is the attempt that just failed, the first being 1. With maxAttempts 3, failures 1 and 2
    // may be retried and failure 3 ends the send; with 1 the first failure does.
    if (!shouldRetryError(error) || n >= policy_.maxAttempts) {
      state->finish(std::unexpected(std::move(error)));
      return;
    }
    const double wait = policy_.backoffWait(n, RetryPolicy::drawUnit());
    if (!permitsWaiting(wait)) {
      state->finish(std::unexpected(std::move(error)));
      return;
    }
    countRetry(state);
    ln.verbose([&] {
      return "Retrying (attempt #" + std::to_string(n + 1) +
             ") for error=" + error.localizedDescription() + " after " +
             std::to_string(wholeMilliseconds(wait)) + "ms";
    });
    // The error goes along as the answer in hand, to be delivered if no further attempt is made.
    scheduleRetry(state, wait, std::unexpected(std::move(error)));
    return;
  }

  const std::int64_t status = result->response.statusCode();
  if (state->callbacks.answered) state->callbacks.answered(VernaloTransportSendAnswer{status});
  const auto retryAfter = result->response.value("Retry-After");
  const RetryDecision decision = policy_.shouldRetryStatus(
      status, retryAfter ? std::optional<std::string_view>(*retryAfter) : std::nullopt,
      nowEpochSeconds());
  // An HTTP answer is delivered as an answer even when its status is a failure: a 503 on the last
  // attempt reaches the completion as a response, not as an error.
  if (!decision.retry || n >= policy_.maxAttempts) {
    state->finish(std::move(result));
    return;
  }
  // The server's delay is used as given, only clamped to what the timer can hold.
  const double wait = decision.delaySeconds ? RetryPolicy::clampWait(*decision.delaySeconds)
                                            : policy_.backoffWait(n, RetryPolicy::drawUnit());
  if (!permitsWaiting(wait)) {
    state->finish(std::move(result));
    return;
  }
  // Counted only once the policy, the attempt limit and the wait check have all agreed, so a retry
  // that was turned down leaves no trace in the metrics.
  countRetry(state);
  ln.verbose([&] {
    return "Retrying (attempt #" + std::to_string(n + 1) +
           ") for status=" + std::to_string(status) + " after " +
           std::to_string(wholeMilliseconds(wait)) + "ms";
  });
  scheduleRetry(state, wait, std::move(result));
}

void RetryingTransport::countRetry(const std::shared_ptr<SendState>& state) const {
  metrics_->recordInterceptorExecution(InterceptorType::retry);
  metrics_->recordRetryAttempt(pathOf(state->request));
  // Names the attempt to come: the state's own number is raised only when the wait is over.
  metrics_->recordRetryScheduled(state->attempt + 1);
}

void RetryingTransport::scheduleRetry(const std::shared_ptr<SendState>& state, double waitSeconds,
                                      TransportResult answerInHand) {
  // Shared because both the timer item and the table entry need it: either the item or the
  // destructor may have to deliver it.
  auto answer = std::make_shared<TransportResult>(std::move(answerInHand));
  std::uint64_t id = 0;
  {
    std::lock_guard lock(waitingLock_);
    // The id is drawn before the item exists, because the item captures it to find its entry, and
    // the entry in turn needs the finished item.
    id = nextWaitId_++;
  }
  std::weak_ptr<RetryingTransport> weak = weak_from_this();
  auto item = platform::DispatchWorkItem::create([weak, state, answer, id] {
    auto self = weak.lock();
    if (!self) {
      state->finish(std::move(*answer));
      return;
    }
    {
      std::lock_guard lock(self->waitingLock_);
      // Gone from the table: the destructor already delivered this send.
      if (self->waiting_.erase(id) == 0) return;
    }
    // Asked once more before the answer in hand is given up. A send refused at this point ends
    // with that answer; leaving the check to attemptSend alone would end it as cancelled.
    if (!self->permits(state->request)) {
      state->finish(std::move(*answer));
      return;
    }
    ++state->attempt;
    self->attemptSend(state);
  });
  {
    std::lock_guard lock(waitingLock_);
    // Must come before asyncAfter: an item that ran without its entry would take the send for
    // delivered and return, and the completion would not be called.
    waiting_.emplace(id, Waiting{state, item, answer});
  }
  const auto delay = std::chrono::duration_cast<platform::Clock::Duration>(
      std::chrono::duration<double>(waitSeconds));
  queue_->asyncAfter(delay, item);
}

}  // namespace vernalo
