/*
 * Turns a direct request that cannot be sent now into a stored event plus a made-up success
 * answer. One private check decides which requests qualify, and both the public test and the
 * storing call go through it, so the two apply the same rules. Storing picks the lane, builds the
 * event, writes it to the given storage and only then builds the answer, so a caller sees a
 * success only for an event the storage accepted.
 */
#include "events/kept/VernaloKeptRequests.hpp"

#include <optional>

#include "api/Endpoint.hpp"
#include "core/log/SdkLogger.hpp"
#include "core/network/RequestPropertyKeys.hpp"
#include "events/lanes/VernaloRequestStamp.hpp"
#include "events/storage/BatchStorage.hpp"
#include "events/storage/EventConverter.hpp"
#include "platform/foundation/Uuid.hpp"
#include "platform/net/PlatformError.hpp"

namespace vernalo {
namespace {

// Only a JSON boolean true counts: a missing property, a false, the number 1 or the string "true"
// does not mark the request.
bool bypassesBundleQueue(const platform::UrlRequest& request) {
  const json::Json* mark = request.property(kRequestPropertySkipsBundleQueue);
  return mark != nullptr && mark->is_boolean() && mark->get<bool>();
}

std::optional<Endpoint> keepableEndpoint(const platform::UrlRequest& request) {
  // The URL test comes first because the next line dereferences it; keep() relies on the same test
  // when it reads the path.
  if (!request.url() || bypassesBundleQueue(request)) return std::nullopt;
  auto endpoint = EndpointFactory::from(request.url()->path(), request.method().value_or("POST"));
  if (!endpoint || !endpoint->canCollectOffline || endpoint->isStartRequest) return std::nullopt;
  return endpoint;
}

SimplifiedAPIError notKept() {
  const auto code = platform::UrlErrorCode::cancelled;
  return SimplifiedAPIError::networkError(
      UnderlyingError::make(platform::kUrlErrorDomain, static_cast<std::int64_t>(code),
                            platform::urlErrorDescription(code)));
}

}  // namespace

bool VernaloKeptRequests::canKeep(const platform::UrlRequest& request) {
  return keepableEndpoint(request).has_value();
}

VernaloKeptResult VernaloKeptRequests::keep(const platform::UrlRequest& request,
                                            BatchStorageProtocol& storage,
                                            const std::optional<std::string>& currentLane) {
  const auto endpoint = keepableEndpoint(request);
  if (!endpoint) return std::unexpected(notKept());
  const std::string path = request.url()->path();
  // The stamp wins over currentLane, so a request stamped for an old lane stays with that lane
  // after a switch. With neither, the event is created without a lane.
  auto lane = VernaloRequestStamp::laneId(request);
  if (!lane) lane = currentLane;
  const auto event =
      EventConverter::createBatchableEvent(*endpoint, request.body(), lane, storage.maxEventAge());
  if (auto stored = storage.store(event); !stored) {
    ln.error([&] {
      return "Could not keep " + path + " in the event queue: " + describe(stored.error());
    });
    return std::unexpected(notKept());
  }
  ln.info(
      [&] { return "Kept " + path + " in its lane's event queue; it leaves at the next pass"; });
  return VernaloKeptAnswer{std::string(), queuedAnswer(request, "kept")};
}

platform::HttpUrlResponse VernaloKeptRequests::queuedAnswer(const platform::UrlRequest& request,
                                                            std::string_view reason) {
  const std::string requestId =
      request.value(kSdkRequestIdHeader).value_or(platform::Uuid::randomString());
  platform::HttpHeaders headers;
  headers.set(kSyntheticHeader, "queued");
  headers.set(kQueueReasonHeader, reason);
  headers.set(kRequestIdHeader, requestId);
  return platform::HttpUrlResponse(request.url(), 202, "HTTP/1.1", std::move(headers));
}

}  // namespace vernalo
