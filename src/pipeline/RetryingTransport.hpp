#pragma once
// A transport that sends a request again when an attempt's answer or error says a later attempt may
// succeed (RetryPolicy), after a backoff with jitter or the server's "Retry-After" wait.
//
// Before every attempt it asks `permitsSend` whether the request may still go out (after a stop, or
// for a lane that was left, it may not). Every attempt that got an answer or a transport error is
// reported early through the `answered` callback. While the device is offline (`isOffline`, which
// answers without a wait) a transport error ends the send at once with not-connected. Waits run on
// the transport's serial queue "qx.vernalo.networking.retry" through the Clock in force.
//
// Every send ends in exactly one call of its completion — also when the retrying transport is
// released while an attempt is out (the attempt's own outcome is delivered) or while a retry waits
// (the answer in hand is delivered at once).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "pipeline/NetworkingPipelineMetrics.hpp"
#include "pipeline/RetryPolicy.hpp"
#include "pipeline/Transport.hpp"

namespace vernalo {

namespace platform {
class DispatchQueue;
class DispatchWorkItem;
}  // namespace platform

class RetryingTransport final : public TransportProtocol,
                                public std::enable_shared_from_this<RetryingTransport> {
 public:
  using PermitsSend = std::function<bool(const platform::UrlRequest&)>;
  using OfflineCheck = std::function<bool()>;
  // Whether a retry may wait `waitSeconds` before its attempt (a sender whose records are held for
  // a bounded time refuses waits that end after the hold). Refused: no retry is made and the send
  // ends with the answer or error in hand.
  using PermitsWait = std::function<bool(double waitSeconds)>;

  static constexpr const char* kQueueLabel = "qx.vernalo.networking.retry";

  // `permitsSend`: asked before every attempt, on any thread (the SDK's transports are given their
  // session gate's permitsSend); empty: every send is permitted. `isOffline`: the offline reading
  // asked after a transport error, on any thread (the SDK's transports are given the
  // process's); empty: never offline. `permitsWait` empty: every wait is permitted. `metrics`: the
  // pipeline metrics its retries count in (the SDK's transports are given the composition root's);
  // none: a stand-in of its own, which nobody reads (tests).
  static std::shared_ptr<RetryingTransport> make(
      std::shared_ptr<TransportProtocol> underlying, RetryPolicy policy, PermitsSend permitsSend,
      OfflineCheck isOffline = {}, PermitsWait permitsWait = {},
      std::shared_ptr<NetworkingPipelineMetrics> metrics = nullptr);
  ~RetryingTransport() override;

  // `callbacks.answered` runs once per attempt that got an answer or a transport error, before
  // that attempt's answer is judged; never for an attempt refused before it went out.
  void send(platform::UrlRequest request, TransportCallbacks callbacks) override;

  const RetryPolicy& policy() const { return policy_; }
  platform::DispatchQueue& queue() const { return *queue_; }

 private:
  struct SendState;
  RetryingTransport(std::shared_ptr<TransportProtocol> underlying, RetryPolicy policy,
                    PermitsSend permitsSend, OfflineCheck isOffline, PermitsWait permitsWait,
                    std::shared_ptr<NetworkingPipelineMetrics> metrics);

  bool permits(const platform::UrlRequest& request) const;
  bool permitsWaiting(double waitSeconds) const;
  void attemptSend(const std::shared_ptr<SendState>& state);
  void handleAnswer(const std::shared_ptr<SendState>& state, TransportResult result);
  void scheduleRetry(const std::shared_ptr<SendState>& state, double waitSeconds,
                     TransportResult answerInHand);
  void countRetry(const std::shared_ptr<SendState>& state) const;

  const std::shared_ptr<TransportProtocol> underlying_;
  const RetryPolicy policy_;
  const std::shared_ptr<platform::DispatchQueue> queue_;
  const PermitsSend permitsSend_;
  const OfflineCheck isOffline_;
  const PermitsWait permitsWait_;
  const std::shared_ptr<NetworkingPipelineMetrics> metrics_;

  // Retries waiting on the clock, so a release mid-wait can deliver their answers in hand.
  struct Waiting {
    std::shared_ptr<SendState> state;
    std::shared_ptr<platform::DispatchWorkItem> item;
    std::shared_ptr<TransportResult> answerInHand;
  };
  std::mutex waitingLock_;
  std::map<std::uint64_t, Waiting> waiting_;
  std::uint64_t nextWaitId_ = 1;
};

}  // namespace vernalo
