#pragma once
// What a session start's outcome does: the answer opens or closes the session gate, stores or
// removes the access token, fills the window's session id into the queue and applies the answer's
// common fields; then the caller hears of it. An answer that arrives after the app switched to
// another lane is ignored (the caller gets cancelled). A start answered with an error status, a
// body that does not read as a start answer, or one without a token is a failed start.
//
// Threads: any thread (the start's pipeline delivers on its own). Tokens never reach a log line: a
// raw answer that fails to read is logged, when it is valid UTF-8, with its "token" redacted and
// its length capped (LogRedaction).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "api/SimplifiedAPIError.hpp"
#include "client/AnswerDelivery.hpp"
#include "events/storage/BatchStorage.hpp"
#include "pipeline/OfflineMode.hpp"
#include "pipeline/PipelineNeighbours.hpp"
#include "pipeline/Transport.hpp"
#include "pipeline/VernaloSessionGate.hpp"

namespace vernalo {

class CommonAnswerFields;

class StartAnswerHandler {
 public:
  // The references outlive the handler.
  StartAnswerHandler(VernaloSessionGate& gate, OfflineModeManaging& offline,
                     BatchStorageProtocol& storage, LaneRegistryPort& lanes,
                     ForegroundWindowPort& window, const CommonAnswerFields& answers);

  // The outcome of a start sent on lane `laneId` (none: no lane yet) in configuration epoch
  // `epoch`; calls the caller's completion exactly once, on the calling thread.
  void handle(const std::optional<std::string>& laneId, std::uint64_t epoch,
              const AnswerDelivery& delivery, TransportResult result) const;
  // A start that failed before it was sent: logs it, removes the stored token, closes the gate and
  // suspects a captive portal after a network error. The caller is answered by whoever called.
  void failed(const SimplifiedAPIError& error) const;

  // The id of the current lane; none before one was adopted.
  std::optional<std::string> currentLaneId() const;

 private:
  void succeeded(const std::string& token) const;
  void decodingFailed(const std::string& body, const SimplifiedAPIError& error,
                      const AnswerDelivery& delivery) const;

  VernaloSessionGate& gate_;
  OfflineModeManaging& offline_;
  BatchStorageProtocol& storage_;
  LaneRegistryPort& lanes_;
  ForegroundWindowPort& window_;
  const CommonAnswerFields& answers_;
};

}  // namespace vernalo
