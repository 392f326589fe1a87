/*
 * Turns the outcome of a session start into state changes and then into the caller's answer.
 * handle() rules out, in this order, a changed lane, a transport error, a status outside 200 to
 * 299, an unreadable body and an empty token. What remains updates the session id, the token and
 * gate and the common fields before the caller's own decoding. Failures after the lane check go
 * through failed() before the caller hears of them.
 */
#include "client/StartAnswerHandler.hpp"

#include "api/ErrorMapper.hpp"
#include "api/Responses.hpp"
#include "client/CommonAnswerFields.hpp"
#include "core/log/LogRedaction.hpp"
#include "core/log/SdkLogger.hpp"
#include "core/storage/KeychainWrapper.hpp"
#include "core/storage/Storage.hpp"
#include "json/Utf8.hpp"

namespace vernalo {

StartAnswerHandler::StartAnswerHandler(VernaloSessionGate& gate, OfflineModeManaging& offline,
                                       BatchStorageProtocol& storage, LaneRegistryPort& lanes,
                                       ForegroundWindowPort& window,
                                       const CommonAnswerFields& answers)
    : gate_(gate),
      offline_(offline),
      storage_(storage),
      lanes_(lanes),
      window_(window),
      answers_(answers) {}

std::optional<std::string> StartAnswerHandler::currentLaneId() const {
  auto lane = lanes_.currentLane();
  if (!lane) return std::nullopt;
  return lane->id();
}

void StartAnswerHandler::handle(const std::optional<std::string>& laneId, std::uint64_t epoch,
                                const AnswerDelivery& delivery, TransportResult result) const {
  // Two optionals are compared: none matches none, but a start sent without a lane no longer
  // matches once a lane exists. A mismatch leaves token, gate and window untouched.
  if (currentLaneId() != laneId) {
    la.info("Start answer ignored: the app switched to another lane while it was on the network");
    delivery.failed(SimplifiedAPIError::cancelled())();
    return;
  }
  if (!result) {
    const SimplifiedAPIError mapped = ErrorMapper::mapTransportError(result.error());
    failed(mapped);
    delivery.failed(mapped)();
    return;
  }
  // A start answered with an error status is a failed start, whatever its body holds.
  const int status = result->response.statusCode();
  if (status < 200 || status > 299) {
    const SimplifiedAPIError failure = SimplifiedAPIError::httpError(status);
    failed(failure);
    delivery.failed(failure)();
    return;
  }
  const std::string& body = result->body;
  auto parsed = json::parse(body);
  // A JSON error is carried over as a decoding error, so both kinds of unreadable body end in the
  // branch below.
  auto answer = parsed ? StartResponse::fromJson(*parsed)
                       : json::Decoded<StartResponse>(std::unexpected(parsed.error()));
  if (!answer) {
    decodingFailed(body, SimplifiedAPIError::decodingError(answer.error()), delivery);
    return;
  }
  // Without a token no request could be authorised: the start failed.
  if (answer->token.empty()) {
    const SimplifiedAPIError failure = SimplifiedAPIError::tokenMissing();
    failed(failure);
    delivery.failed(failure)();
    return;
  }
  // For a start sent without a lane, the window and the waiting events are left alone; a session
  // id in the body can still be written by apply() below.
  if (laneId) {
    if (!answer->sessionId.empty()) {
      answers_.sessionIds().write(answer->sessionId);
      window_.close(answer->sessionId, laneId);
      // Queued, not waited for: with a large backlog the store may still be reading it, and the
      // start must not wait for that. Uploads come after it in the queue's order.
      storage_.fillWaitingEventsLater(*laneId, answer->sessionId);
    } else {
      window_.close(std::nullopt, std::nullopt);
    }
  }
  succeeded(answer->token);
  answers_.apply(body, epoch);
  // This decoding runs after the start was recorded as a success. If it fails, decodingFailed()
  // removes the token again and settles the gate as failed.
  auto decoded = delivery.decoded(body);
  if (!decoded) {
    decodingFailed(body, decoded.error(), delivery);
    return;
  }
  (*decoded)();
}

void StartAnswerHandler::succeeded(const std::string& token) const {
  la.verbose("Token refresh successful");
  // Stored before the gate settles, so whoever the gate then releases can read the new token.
  KeychainWrapper::shared().set(kAccessTokenItem, token);
  gate_.settle(true, true);
  offline_.clearCaptivePortalSuspicion();
}

void StartAnswerHandler::failed(const SimplifiedAPIError& error) const {
  la.error("Token refresh failed: " + error.errorDescription());
  KeychainWrapper::shared().remove(kAccessTokenItem);
  gate_.settle(false, true);
  // Other failures, such as an HTTP 500 or an empty token, leave the captive-portal state as it
  // was.
  if (error.kind() == SimplifiedAPIError::Kind::networkError) {
    offline_.markCaptivePortalSuspected();
  }
}

void StartAnswerHandler::decodingFailed(const std::string& body, const SimplifiedAPIError& error,
                                        const AnswerDelivery& delivery) const {
  if (json::isValidUtf8(body)) {
    la.error([&] {
      return "Start request decoding failed. Raw response: " + LogRedaction::rawAnswer(body);
    });
  }
  failed(error);
  delivery.failed(error)();
}

}  // namespace vernalo
