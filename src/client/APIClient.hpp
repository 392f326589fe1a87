#pragma once
// The typed front of the API client: one call per endpoint that the framework's services send one
// request at a time. Each fixes the endpoint description, the body type and the answer type and
// hands the request, unchanged, to the token-aware client's generic entry; what is encoded, when
// the request is queued instead of sent, and on which thread the completion runs are that entry's
// (TokenAwareAPIClient.hpp). No state of its own; any thread.

#include <memory>

#include "api/EventRequest.hpp"
#include "api/RequestBodies.hpp"
#include "api/Responses.hpp"
#include "api/StartRequest.hpp"
#include "client/TokenAwareAPIClient.hpp"

namespace vernalo {

class APIClient {
 public:
  // The front of `tokenAwareClient`; the process's is made by the composition root (VernaloSdk).
  explicit APIClient(std::shared_ptr<TokenAwareAPIClient> tokenAwareClient)
      : tokenAwareClient_(std::move(tokenAwareClient)) {}

  // "/sdk/sessions": the session start (no token, never queued, never offline-collected).
  void startRequest(const StartRequest& body, ApiCompletion<StartResponse> completion);
  // "/sdk/events", "/sdk/locations", "/sdk/visits", "/sdk/network-metrics".
  void eventRequest(const EventRequest& body, ApiCompletion<APICommonResponse> completion);
  void locationUpdateRequest(const LocationUpdateRequest& body,
                             ApiCompletion<APICommonResponse> completion);
  void visitRequest(const VisitRequest& body, ApiCompletion<APICommonResponse> completion);
  void urlPerformanceRequest(const NetworkPerformanceRequest& body,
                             ApiCompletion<APICommonResponse> completion);

  // Logs "clearRequestQueues called" (level 0) and empties the event queue of every lane, waiting
  // until it is done; a failure of the removal is dropped. Nothing else is touched: requests in
  // flight or parked, crash reports and recordings stay.
  void clearRequestQueues();

  TokenAwareAPIClient& tokenAwareClient() const { return *tokenAwareClient_; }

 private:
  const std::shared_ptr<TokenAwareAPIClient> tokenAwareClient_;
};

}  // namespace vernalo
