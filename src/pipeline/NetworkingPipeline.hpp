#pragma once
// An ordered list of stages in front of one transport. Each run of a request:
//   1. willSend pass: every stage, in order, may rewrite the request;
//   2. short-circuit pass: the first stage that answers, at once (shortCircuit) or later
//      (answerLater), ends the run (every stage then sees the answer through didReceive, or the
//      failure through didReceive(error));
//   3. hold pass: the first stage that takes the request parks it; on `resume` the willSend pass
//      runs again over every stage and the hold pass goes on at the next stage; on `keep` the
//      request goes to the kept-request queue, whose result is the run's result;
//   4. send over the transport; every stage sees the answer or the failure;
//   5. a 401 answer that carries "x-tremok-internal-auth-retry" "1" (name in any letter case) is
//      offered to handleUnauthorized in order; the stage that takes it decides, and without one
//      the request goes again at once: a copy without "Authorization", after a fresh willSend
//      pass, sent once more. At most two sends per run.
//
// The pipeline holds no state of its own, takes no lock and writes no log; one pipeline runs any
// number of requests at once. A run shares ownership of its pipeline (and so of its stages and its
// transport) until it has completed, so a caller may drop the pipeline once `execute` returned.
//
// Threads: the first three passes and the hand-over to the transport run on the caller's thread,
// and an early answer completes there (a later one on the thread that gives it). Everything after a
// transport answer runs on the shared global utility queue. After `resume`, `keep` or `decide`, the
// run goes on on the thread that called it.

#include <functional>
#include <memory>
#include <vector>

#include "pipeline/Interceptor.hpp"
#include "pipeline/PipelineNeighbours.hpp"
#include "pipeline/Transport.hpp"
#include "platform/net/HttpHeaders.hpp"

namespace vernalo {

class NetworkingPipeline : public std::enable_shared_from_this<NetworkingPipeline> {
 public:
  static constexpr const char* kInternalAuthRetryHeader = "x-tremok-internal-auth-retry";

  // `kept` takes a request a stage gave back to its lane's event queue (none: nothing is kept, the
  // run fails with a cancelled network error).
  static std::shared_ptr<NetworkingPipeline> make(
      std::vector<std::shared_ptr<Interceptor>> interceptors,
      std::shared_ptr<TransportProtocol> transport,
      std::shared_ptr<KeptRequestsPort> kept = nullptr);

  // Runs one request. `onSendAnswered` (may be empty) is handed to the transport on every send of
  // the run. `completion` runs exactly once, provided every stage that takes charge of the request
  // or of a decision calls back; success carries any HTTP answer whatever its status, failure a
  // SimplifiedAPIError. Returns once the request was answered early, parked or handed to the
  // transport.
  void execute(platform::UrlRequest request, SendAnsweredHandler onSendAnswered,
               TransportCompletion completion);
  void execute(platform::UrlRequest request, TransportCompletion completion) {
    execute(std::move(request), SendAnsweredHandler{}, std::move(completion));
  }

  // The outcome of a run with the request it belongs to: as last handed to the transport when the
  // outcome is the transport's (or the kept-request queue's), as the stages left it when a stage
  // answered at once; none when a stage answered later (that stage held the request, and nothing
  // of the run kept it meanwhile).
  using RunCompletion =
      std::move_only_function<void(TransportResult result, const platform::UrlRequest* request)>;
  // Runs one request as execute() does, telling `completion` which request the outcome is of.
  void executeWithRequest(platform::UrlRequest request, RunCompletion completion);

  // Whether the first header named "x-tremok-internal-auth-retry" (any letter case) holds exactly
  // "1".
  static bool hasInternalAuthRetrySignal(const platform::HttpHeaders& headers);

  const std::vector<std::shared_ptr<Interceptor>>& interceptors() const { return interceptors_; }
  const std::shared_ptr<TransportProtocol>& transport() const { return transport_; }

 private:
  struct Run;
  NetworkingPipeline(std::vector<std::shared_ptr<Interceptor>> interceptors,
                     std::shared_ptr<TransportProtocol> transport,
                     std::shared_ptr<KeptRequestsPort> kept);

  void start(platform::UrlRequest request, SendAnsweredHandler onSendAnswered,
             RunCompletion completion);
  // The callback a stage answering later is handed: it holds the run and, only when a stage reads
  // the request a failure belongs to, the request without its body.
  Interceptor::Answer laterAnswer(const std::shared_ptr<Run>& run,
                                  const platform::UrlRequest& request) const;

  platform::UrlRequest willSendPass(platform::UrlRequest request) const;
  TransportAnswer didReceivePass(TransportAnswer answer) const;
  // Ends a run with a stage's own answer: every stage sees it (or the failure, with `request`);
  // `outcomeOf` is what the run's completion is told the outcome is of.
  void endEarly(const std::shared_ptr<Run>& run, TransportResult early,
                const platform::UrlRequest& request, const platform::UrlRequest* outcomeOf) const;
  void fail(const std::shared_ptr<Run>& run, const SimplifiedAPIError& error,
            const platform::UrlRequest& request, const platform::UrlRequest* outcomeOf) const;
  // The request a run holds between its stages is shared, never copied per stage: the callbacks
  // a stage is handed (resume, keep, decide) keep it alive; a later answer does not (see
  // laterAnswer). A request changes only by a willSend pass, which makes a new one.
  using SharedRequest = std::shared_ptr<const platform::UrlRequest>;
  void holdOrSend(const std::shared_ptr<Run>& run, const SharedRequest& request,
                  std::size_t from) const;
  void sendOverTransport(const std::shared_ptr<Run>& run, const SharedRequest& request,
                         bool allowAuthRetry) const;
  void handleAnswer(const std::shared_ptr<Run>& run, const SharedRequest& sent, bool allowAuthRetry,
                    TransportResult result) const;
  void offerUnauthorized(const std::shared_ptr<Run>& run, const SharedRequest& sent,
                         TransportAnswer answer) const;
  void resend(const std::shared_ptr<Run>& run, platform::UrlRequest sent) const;

  const std::vector<std::shared_ptr<Interceptor>> interceptors_;
  const std::shared_ptr<TransportProtocol> transport_;
  const std::shared_ptr<KeptRequestsPort> kept_;
  // Whether a stage reads the request of a failure (Interceptor::readsFailedRequests).
  const bool readsFailedRequests_;
};

}  // namespace vernalo
