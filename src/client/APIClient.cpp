/*
 * Forwards each typed request to the token-aware client's generic entry, fixing the endpoint and
 * the answer type. The completion is moved along and not called here.
 */
#include "client/APIClient.hpp"

#include "core/log/SdkLogger.hpp"

namespace vernalo {

void APIClient::startRequest(const StartRequest& body, ApiCompletion<StartResponse> completion) {
  // std::optional(body) copies the body, so the request does not refer to the caller's object
  // after the call.
  tokenAwareClient_->request<StartResponse>(APIEndpoint::Start(), std::optional(body),
                                            std::move(completion));
}

// The body is copied and its state ids are read in the same argument list, whose evaluation order
// is unspecified. That works because body is only read; moving from it here could empty the ids.
void APIClient::eventRequest(const EventRequest& body,
                             ApiCompletion<APICommonResponse> completion) {
  // The event body is an object with the state under "state", written by its own model: the
  // queue takes the state's ids from here instead of reading the text again.
  tokenAwareClient_->request<APICommonResponse>(
      APIEndpoint::Event(), std::optional(body), std::move(completion),
      RequestBodyState{body.state.sessionId, body.state.id});
}

void APIClient::locationUpdateRequest(const LocationUpdateRequest& body,
                                      ApiCompletion<APICommonResponse> completion) {
  tokenAwareClient_->request<APICommonResponse>(APIEndpoint::Location(), std::optional(body),
                                                std::move(completion));
}

void APIClient::visitRequest(const VisitRequest& body,
                             ApiCompletion<APICommonResponse> completion) {
  tokenAwareClient_->request<APICommonResponse>(APIEndpoint::Visit(), std::optional(body),
                                                std::move(completion));
}

void APIClient::urlPerformanceRequest(const NetworkPerformanceRequest& body,
                                      ApiCompletion<APICommonResponse> completion) {
  tokenAwareClient_->request<APICommonResponse>(APIEndpoint::UrlPerformance(), std::optional(body),
                                                std::move(completion));
}

void APIClient::clearRequestQueues() {
  // Logged before the removal, so the call leaves a trace even when the removal fails, as its
  // result is discarded.
  la.verbose("clearRequestQueues called");
  (void)tokenAwareClient_->storage().removeAll();
}

}  // namespace vernalo
