/*
 * Marks requests that must bypass the bundle queue, and builds the 202 answer for those that were
 * queued.
 */
#include "pipeline/QueuedAnswer.hpp"

#include "core/network/RequestPropertyKeys.hpp"
#include "pipeline/RequestInterceptors.hpp"
#include "platform/foundation/Uuid.hpp"

namespace vernalo {

platform::UrlRequest VernaloBundleQueueBypass::mark(platform::UrlRequest request) {
  request.setProperty(kRequestPropertySkipsBundleQueue, true);
  return request;
}

// A property of another type, such as the number 1, reads as no mark.
bool VernaloBundleQueueBypass::isMarked(const platform::UrlRequest& request) {
  const json::Json* value = request.property(kRequestPropertySkipsBundleQueue);
  return value && value->is_boolean() && value->get<bool>();
}

// The URL is checked first because the overload below needs one to build its response.
std::optional<platform::HttpUrlResponse> SyntheticQueuedAnswer::make(
    const platform::UrlRequest& request, const std::string& reason) {
  if (!request.url()) return std::nullopt;
  return make(*request.url(), request.value(kRequestIdHeaderName), reason);
}

platform::HttpUrlResponse SyntheticQueuedAnswer::make(const platform::Url& url,
                                                      std::optional<std::string> requestId,
                                                      const std::string& reason) {
  // The id is read from the request under kRequestIdHeaderName but returned under
  // kRequestIdHeader. Only a missing id is replaced by a new UUID; an empty one is passed on.
  platform::HttpHeaders headers{
      {kSyntheticHeader, "queued"},
      {kQueueReasonHeader, reason},
      {kRequestIdHeader, requestId ? std::move(*requestId) : platform::Uuid::randomString()}};
  return platform::HttpUrlResponse(url, 202, "HTTP/1.1", std::move(headers));
}

}  // namespace vernalo
