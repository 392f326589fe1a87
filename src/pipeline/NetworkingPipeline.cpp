#include "pipeline/NetworkingPipeline.hpp"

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
  TransportCompletion completion;
  std::atomic<bool> completed{false};

  void finish(TransportResult result) {
    if (completed.exchange(true)) return;
    auto done = std::move(completion);
    done(std::move(result));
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
  return std::shared_ptr<NetworkingPipeline>(
      new NetworkingPipeline(std::move(interceptors), std::move(transport), std::move(kept)));
}

bool NetworkingPipeline::hasInternalAuthRetrySignal(const platform::HttpHeaders& headers) {
  for (const auto& [name, value] : headers.fields()) {
    if (platform::equalsIgnoringCase(name, kInternalAuthRetryHeader)) return value == "1";
  }
  return false;
}

void NetworkingPipeline::execute(platform::UrlRequest request, SendAnsweredHandler onSendAnswered,
                                 TransportCompletion completion) {
  auto run = std::make_shared<Run>();
  run->pipeline = shared_from_this();
  run->onSendAnswered = std::move(onSendAnswered);
  run->completion = std::move(completion);

  const auto working =
      std::make_shared<const platform::UrlRequest>(willSendPass(std::move(request)));
  // A stage answering later keeps the request without its body for the answer (the failure hooks
  // read its URL and headers only): a run waiting for the disk holds its body once, in the stage.
  SharedRequest answering = working;
  if (working->body()) {
    auto bare = std::make_shared<platform::UrlRequest>(*working);
    bare->setBody(std::nullopt);
    answering = std::move(bare);
  }
  for (const auto& stage : interceptors_) {
    if (auto early = stage->shortCircuit(*working)) {
      endEarly(run, std::move(*early), *working);
      return;
    }
    if (stage->answerLater(*working, [run, answering, once = onceFlag()](TransportResult answer) {
          if (once->exchange(true)) return;
          run->pipeline->endEarly(run, std::move(answer), *answering);
        })) {
      return;
    }
  }
  holdOrSend(run, working, 0);
}

void NetworkingPipeline::endEarly(const std::shared_ptr<Run>& run, TransportResult early,
                                  const platform::UrlRequest& request) const {
  if (!early) {
    fail(run, early.error(), request);
  } else {
    run->finish(didReceivePass(std::move(*early)));
  }
}

platform::UrlRequest NetworkingPipeline::willSendPass(platform::UrlRequest request) const {
  for (const auto& stage : interceptors_) request = stage->willSend(std::move(request));
  return request;
}

TransportAnswer NetworkingPipeline::didReceivePass(TransportAnswer answer) const {
  for (const auto& stage : interceptors_) answer = stage->didReceive(std::move(answer));
  return answer;
}

void NetworkingPipeline::fail(const std::shared_ptr<Run>& run, const SimplifiedAPIError& error,
                              const platform::UrlRequest& request) const {
  for (const auto& stage : interceptors_) stage->didReceive(error, request);
  run->finish(std::unexpected(ErrorMapper::mapTransportError(error)));
}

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
      run->finish(run->pipeline->kept_->keep(*request));
    };
    if (interceptors_[index]->hold(*request, std::move(resume), std::move(keep))) return;
  }
  sendOverTransport(run, request, true);
}

void NetworkingPipeline::sendOverTransport(const std::shared_ptr<Run>& run,
                                           const SharedRequest& request,
                                           bool allowAuthRetry) const {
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
    fail(run, result.error(), *sent);
    return;
  }
  TransportAnswer answer = didReceivePass(std::move(*result));
  if (allowAuthRetry && answer.response.statusCode() == 401 &&
      hasInternalAuthRetrySignal(answer.response.headers())) {
    offerUnauthorized(run, sent, std::move(answer));
    return;
  }
  run->finish(std::move(answer));
}

void NetworkingPipeline::offerUnauthorized(const std::shared_ptr<Run>& run,
                                           const SharedRequest& sent,
                                           TransportAnswer answer) const {
  auto decided = onceFlag();
  auto held = std::make_shared<TransportAnswer>(std::move(answer));
  Interceptor::Decide decide = [run, decided, sent, held](bool again) {
    if (decided->exchange(true)) return;
    if (again) {
      run->pipeline->resend(run, *sent);
    } else {
      run->finish(std::move(*held));
    }
  };
  for (const auto& stage : interceptors_) {
    if (stage->handleUnauthorized(*sent, decide)) return;
  }
  decide(true);
}

void NetworkingPipeline::resend(const std::shared_ptr<Run>& run, platform::UrlRequest sent) const {
  sent.headers().remove("Authorization");
  sendOverTransport(
      run, std::make_shared<const platform::UrlRequest>(willSendPass(std::move(sent))), false);
}

}  // namespace vernalo
