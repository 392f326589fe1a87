/*
 * Drives a request through the stages as a chain of callbacks that share one Run. The path is
 * start, willSendPass, an early answer or holdOrSend, then sendOverTransport and handleAnswer; a
 * marked 401 may loop back once through offerUnauthorized and resend. Run::finish is the single
 * exit, and its atomic flag lets one outcome through even when callbacks race on different
 * threads. The passes themselves are const and keep what changes in the Run or in the callbacks'
 * captures.
 */
#include "pipeline/NetworkingPipeline.hpp"

#include <algorithm>
#include <atomic>

#include "api/ErrorMapper.hpp"
#include "pipeline/PipelineNeighbours.hpp"
#include "platform/dispatch/DispatchQueue.hpp"

namespace vernalo {

// What one run carries between its steps; the callbacks it hands out hold it, and it holds the
// pipeline (and so every stage it calls) for as long as any of them lives.
struct NetworkingPipeline::Run {
  std::shared_ptr<const NetworkingPipeline> pipeline;
  SendAnsweredHandler onSendAnswered;
  RunCompletion completion;
  std::atomic<bool> completed{false};
  // Only the first call of a stage's later answer counts (one stage answers later per run).
  std::atomic<bool> answeredLater{false};

  // Delivers the first outcome and silently drops later ones. `request` may be null and is only
  // lent for the duration of the completion call.
  void finish(TransportResult result, const platform::UrlRequest* request) {
    if (completed.exchange(true)) return;
    // Moved to a local so that what the completion captured is released when this call ends, even
    // if a stage still holds a callback that keeps the run alive.
    auto done = std::move(completion);
    done(std::move(result), request);
  }
};

namespace {

// Shared by the two callbacks of one hold (or the decide of one offer): only the first call counts,
// so a stage that calls back twice cannot complete a run twice.
std::shared_ptr<std::atomic<bool>> onceFlag() { return std::make_shared<std::atomic<bool>>(false); }

}  // namespace

std::shared_ptr<NetworkingPipeline> NetworkingPipeline::make(
    std::vector<std::shared_ptr<Interceptor>> interceptors,
    std::shared_ptr<TransportProtocol> transport, std::shared_ptr<KeptRequestsPort> kept) {
  if (!kept) kept = PipelineStandIns::noKeptRequests();
  // The constructor is private, which rules out std::make_shared.
  return std::shared_ptr<NetworkingPipeline>(
      new NetworkingPipeline(std::move(interceptors), std::move(transport), std::move(kept)));
}

bool NetworkingPipeline::hasInternalAuthRetrySignal(const platform::HttpHeaders& headers) {
  for (const auto& [name, value] : headers.fields()) {
    // The first header with this name decides: "0" followed by a second one with "1" gives false.
    if (platform::equalsIgnoringCase(name, kInternalAuthRetryHeader)) return value == "1";
  }
  return false;
}

// The any_of reads the member interceptors_, not the parameter, which has been moved from by then.
// This relies on interceptors_ being declared before readsFailedRequests_. The answer is fixed for
// the pipeline's life.
NetworkingPipeline::NetworkingPipeline(std::vector<std::shared_ptr<Interceptor>> interceptors,
                                       std::shared_ptr<TransportProtocol> transport,
                                       std::shared_ptr<KeptRequestsPort> kept)
    : interceptors_(std::move(interceptors)),
      transport_(std::move(transport)),
      kept_(std::move(kept)),
      readsFailedRequests_(std::ranges::any_of(
          interceptors_, [](const auto& stage) { return stage->readsFailedRequests(); })) {}

void NetworkingPipeline::execute(platform::UrlRequest request, SendAnsweredHandler onSendAnswered,
                                 TransportCompletion completion) {
  start(std::move(request), std::move(onSendAnswered),
        [completion = std::move(completion)](TransportResult result,
                                             const platform::UrlRequest*) mutable {
          completion(std::move(result));
        });
}

void NetworkingPipeline::executeWithRequest(platform::UrlRequest request,
                                            RunCompletion completion) {
  start(std::move(request), SendAnsweredHandler{}, std::move(completion));
}

void NetworkingPipeline::start(platform::UrlRequest request, SendAnsweredHandler onSendAnswered,
                               RunCompletion completion) {
  auto run = std::make_shared<Run>();
  // Needs the pipeline to be owned by a shared_ptr, which make() ensures; otherwise
  // shared_from_this throws.
  run->pipeline = shared_from_this();
  run->onSendAnswered = std::move(onSendAnswered);
  run->completion = std::move(completion);

  const auto working =
      std::make_shared<const platform::UrlRequest>(willSendPass(std::move(request)));
  // Each stage is asked both questions before the next stage is asked any, so an earlier stage's
  // later answer wins over a later stage's immediate one.
  for (const auto& stage : interceptors_) {
    if (auto early = stage->shortCircuit(*working)) {
      endEarly(run, std::move(*early), *working, working.get());
      return;
    }
    if (stage->answerLater(*working, laterAnswer(run, *working))) return;
  }
  holdOrSend(run, working, 0);
}

Interceptor::Answer NetworkingPipeline::laterAnswer(const std::shared_ptr<Run>& run,
                                                    const platform::UrlRequest& request) const {
  // A run waiting for a stage's later answer (the disk, for the queueing stages) holds its body
  // once, in that stage; and its URL, headers and properties only when a failure hook reads them.
  if (!readsFailedRequests_) {
    // The failure hooks still run for an error, but get a blank request, which is acceptable
    // because no stage declared that it reads it.
    return [run](TransportResult answer) {
      if (run->answeredLater.exchange(true)) return;
      run->pipeline->endEarly(run, std::move(answer), platform::UrlRequest(), nullptr);
    };
  }
  auto bare = std::make_shared<platform::UrlRequest>(request);
  bare->setBody(std::nullopt);
  return [run, bare = std::shared_ptr<const platform::UrlRequest>(std::move(bare))](
             TransportResult answer) {
    if (run->answeredLater.exchange(true)) return;
    run->pipeline->endEarly(run, std::move(answer), *bare, nullptr);
  };
}

void NetworkingPipeline::endEarly(const std::shared_ptr<Run>& run, TransportResult early,
                                  const platform::UrlRequest& request,
                                  const platform::UrlRequest* outcomeOf) const {
  if (!early) {
    fail(run, early.error(), request, outcomeOf);
  } else {
    // An early answer skips the 401 check in handleAnswer, so a stage that answers with a 401 ends
    // the run with it and nothing is sent again.
    run->finish(didReceivePass(std::move(*early)), outcomeOf);
  }
}

platform::UrlRequest NetworkingPipeline::willSendPass(platform::UrlRequest request) const {
  // Each stage gets the request as the stage before it left it, so the list order decides whose
  // change comes last.
  for (const auto& stage : interceptors_) request = stage->willSend(std::move(request));
  return request;
}

TransportAnswer NetworkingPipeline::didReceivePass(TransportAnswer answer) const {
  // Same order as willSendPass, not reversed: the first stage to touch the request is also the
  // first to see the answer.
  for (const auto& stage : interceptors_) answer = stage->didReceive(std::move(answer));
  return answer;
}

void NetworkingPipeline::fail(const std::shared_ptr<Run>& run, const SimplifiedAPIError& error,
                              const platform::UrlRequest& request,
                              const platform::UrlRequest* outcomeOf) const {
  // The stages see the error as it came; only the run's completion gets the one ErrorMapper made
  // of it.
  for (const auto& stage : interceptors_) stage->didReceive(error, request);
  run->finish(std::unexpected(ErrorMapper::mapTransportError(error)), outcomeOf);
}

// Asks the stages from index `from` on whether they hold the request, and sends it if none does.
// With three stages, if the one at index 1 holds and resumes, willSend runs over 0, 1 and 2 again
// but only stage 2 is still asked to hold. No stage can therefore park the same run twice.
void NetworkingPipeline::holdOrSend(const std::shared_ptr<Run>& run, const SharedRequest& request,
                                    std::size_t from) const {
  for (std::size_t index = from; index < interceptors_.size(); ++index) {
    auto taken = onceFlag();
    Interceptor::Resume resume = [run, taken, request, index] {
      if (taken->exchange(true)) return;
      const auto& pipeline = *run->pipeline;
      pipeline.holdOrSend(
          run, std::make_shared<const platform::UrlRequest>(pipeline.willSendPass(*request)),
          index + 1);
    };
    Interceptor::Keep keep = [run, taken, request] {
      if (taken->exchange(true)) return;
      // The kept-request queue's result goes straight to the completion, without a didReceive
      // pass.
      run->finish(run->pipeline->kept_->keep(*request), request.get());
    };
    if (interceptors_[index]->hold(*request, std::move(resume), std::move(keep))) return;
  }
  sendOverTransport(run, request, true);
}

void NetworkingPipeline::sendOverTransport(const std::shared_ptr<Run>& run,
                                           const SharedRequest& request,
                                           bool allowAuthRetry) const {
  // onSendAnswered is copied, not moved, because a resend hands it over again. The callback holds
  // `sent` so that the failure hooks, a resend and the completion can still read the request.
  transport_->send(*request,
                   TransportCallbacks{run->onSendAnswered, [run, sent = request, allowAuthRetry](
                                                               TransportResult result) mutable {
                                        platform::DispatchQueue::global(platform::Qos::utility)
                                            .async([run, sent = std::move(sent), allowAuthRetry,
                                                    result = std::move(result)]() mutable {
                                              run->pipeline->handleAnswer(run, sent, allowAuthRetry,
                                                                          std::move(result));
                                            });
                                      }});
}

void NetworkingPipeline::handleAnswer(const std::shared_ptr<Run>& run, const SharedRequest& sent,
                                      bool allowAuthRetry, TransportResult result) const {
  if (!result) {
    fail(run, result.error(), *sent, sent.get());
    return;
  }
  // Runs before the 401 check, so the check reads the status and headers as the stages left them.
  // In a run that is sent twice, the stages see both answers.
  TransportAnswer answer = didReceivePass(std::move(*result));
  // allowAuthRetry is true for the first send and false for the resend, so a second marked 401 is
  // delivered as an ordinary answer instead of looping.
  if (allowAuthRetry && answer.response.statusCode() == 401 &&
      hasInternalAuthRetrySignal(answer.response.headers())) {
    offerUnauthorized(run, sent, std::move(answer));
    return;
  }
  run->finish(std::move(answer), sent.get());
}

void NetworkingPipeline::offerUnauthorized(const std::shared_ptr<Run>& run,
                                           const SharedRequest& sent,
                                           TransportAnswer answer) const {
  auto decided = onceFlag();
  // Shared so that all copies of `decide` refer to one answer; the `decided` flag ensures it is
  // moved out at most once.
  auto held = std::make_shared<TransportAnswer>(std::move(answer));
  Interceptor::Decide decide = [run, decided, sent, held](bool again) {
    if (decided->exchange(true)) return;
    if (again) {
      run->pipeline->resend(run, *sent);
    } else {
      run->finish(std::move(*held), sent.get());
    }
  };
  for (const auto& stage : interceptors_) {
    if (stage->handleUnauthorized(*sent, decide)) return;
  }
  // No stage took the decision, so the request goes again right away.
  decide(true);
}

// Takes the request by value, so the shared one that was sent stays unchanged. Goes straight to
// the transport without a hold pass, so no stage can park the second send.
void NetworkingPipeline::resend(const std::shared_ptr<Run>& run, platform::UrlRequest sent) const {
  // Removed before the willSend pass so that the rejected value cannot go out again if no stage
  // sets a new one.
  sent.headers().remove("Authorization");
  sendOverTransport(
      run, std::make_shared<const platform::UrlRequest>(willSendPass(std::move(sent))), false);
}

}  // namespace vernalo
