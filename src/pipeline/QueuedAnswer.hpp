#pragma once
// The answer a request gets when it is stored in its lane's event queue instead of being sent, and
// the mark that keeps a request out of that queue.

#include <optional>
#include <string>

#include "platform/net/HttpUrlResponse.hpp"
#include "platform/net/UrlRequest.hpp"

namespace vernalo {

// The request property "vernalo.skipsBundleQueue": set on requests that must go straight to the
// network, so neither the batching stage nor the kept-request queue stores them.
struct VernaloBundleQueueBypass {
  // A copy of the request carrying the mark (true); every other property stays.
  static platform::UrlRequest mark(platform::UrlRequest request);
  // Whether the mark is present and true.
  static bool isMarked(const platform::UrlRequest& request);
};

struct SyntheticQueuedAnswer {
  // Reasons: "offline", "captive-portal", "batching", "kept".
  static constexpr const char* kSyntheticHeader = "x-tremok-synthetic";
  static constexpr const char* kQueueReasonHeader = "x-tremok-queue-reason";
  static constexpr const char* kRequestIdHeader = "x-tremok-request-id";

  // Status 202, "HTTP/1.1", the request's URL and exactly three headers: "x-tremok-synthetic"
  // "queued", "x-tremok-queue-reason" `reason`, and "x-tremok-request-id" with the request's
  // "x-tremok-sdk-request-id" (a new upper-case UUID when it carries none). The body that goes with
  // it is empty. None for a request without URL.
  static std::optional<platform::HttpUrlResponse> make(const platform::UrlRequest& request,
                                                       const std::string& reason);
  // The same answer for a request to `url` whose "x-tremok-sdk-request-id" is `requestId` (none:
  // it carries none).
  static platform::HttpUrlResponse make(const platform::Url& url,
                                        std::optional<std::string> requestId,
                                        const std::string& reason);
};

}  // namespace vernalo
