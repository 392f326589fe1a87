#pragma once
// Direct requests that cannot be sent now (handed back by a parking stage, or not delivered) become
// queued events of their lane and are answered at once with a synthetic 202, as if accepted; the
// queued event leaves with the lane's next upload pass. Stateless; both operations run on the
// caller's thread and block it while the event queue stores.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "api/SimplifiedAPIError.hpp"
#include "platform/net/HttpUrlResponse.hpp"
#include "platform/net/UrlRequest.hpp"

namespace vernalo {

class BatchStorageProtocol;

// A synthetic answer: the empty body and the answer head.
struct VernaloKeptAnswer {
  std::string body;
  platform::HttpUrlResponse response;
};

using VernaloKeptResult = std::expected<VernaloKeptAnswer, SimplifiedAPIError>;

struct VernaloKeptRequests {
  static constexpr const char* kSyntheticHeader = "x-tremok-synthetic";
  static constexpr const char* kQueueReasonHeader = "x-tremok-queue-reason";
  static constexpr const char* kRequestIdHeader = "x-tremok-request-id";
  static constexpr const char* kSdkRequestIdHeader = "x-tremok-sdk-request-id";

  // True only when the request has a URL, is not marked to bypass the bundle queue
  // ("vernalo.skipsBundleQueue" = true), its URL path and method (POST when it has none) name a
  // known endpoint exactly, and that endpoint can be collected offline and is not the session
  // start. So "/sdk/sessions", "/sdk/remote-config", "/sdk/ingest/bundles" and the shots path are
  // never kept, nor is a path with anything before "/sdk/".
  static bool canKeep(const platform::UrlRequest& request);

  // Stores the request as a queued event of its stamped lane (`currentLane`, the lane registry's
  // current lane id, when unstamped) in `storage`, living as long as `storage` says (maxEventAge),
  // waiting until it is written, and answers the synthetic queued answer with reason "kept". A
  // request that cannot be kept fails at once, storing and logging nothing; a storage failure is
  // logged (level 4, path and error, never the body). Both fail with networkError carrying the URL
  // error "cancelled" (-999). Does not tell the upload coordinator.
  static VernaloKeptResult keep(const platform::UrlRequest& request, BatchStorageProtocol& storage,
                                const std::optional<std::string>& currentLane);

  // The synthetic answer of a request stored instead of sent: status 202, "HTTP/1.1", the request's
  // URL, exactly the headers "x-tremok-synthetic" "queued", "x-tremok-queue-reason" `reason` and
  // "x-tremok-request-id" (the request's "x-tremok-sdk-request-id", else a new upper-case UUID).
  static platform::HttpUrlResponse queuedAnswer(const platform::UrlRequest& request,
                                                std::string_view reason);
};

}  // namespace vernalo
