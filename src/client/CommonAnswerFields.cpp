/*
 * Parses an answer body in two steps, as JSON and then as a common answer, returns early when
 * either fails, and otherwise stores what it carries.
 */
#include "client/CommonAnswerFields.hpp"

#include "api/Responses.hpp"
#include "core/storage/Storage.hpp"

namespace vernalo {

void CommonAnswerFields::apply(std::string_view body,
                               std::optional<std::uint64_t> sentInEpoch) const {
  auto parsed = json::parse(body);
  if (!parsed) return;
  auto answer = APICommonResponse::fromJson(*parsed);
  if (!answer) return;
  if (answer->sessionId && !answer->sessionId->empty()) sessionIds_.write(answer->sessionId);
  if (answer->settings) {
    // The note is called only after this store call has returned.
    Storage::set(StorageKey::lastKnownSdkSettings, *answer->settings);
    if (noteConfig_) noteConfig_(answer->settings->screenRecording, sentInEpoch);
  }
}

}  // namespace vernalo
