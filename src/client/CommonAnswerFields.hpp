#pragma once
// The fields every answer of the collection service may carry, applied where the SDK keeps them.
// The composition root makes the process's, whose note of an answer's settings reaches screen
// recording, and hands it to the API client and the uploads; an object made without a note tells
// nobody of the settings (tests that build no recording).

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/storage/SessionIdWrites.hpp"
#include "json/Json.hpp"

namespace vernalo {

class CommonAnswerFields {
 public:
  // The screen-recording part of an answer's settings (none: the defaults) and the configuration
  // epoch the request was sent under (none when the caller had none). Returns at once; any thread.
  using NoteConfig = std::function<void(const std::optional<json::Json>& settings,
                                        std::optional<std::uint64_t> sentInEpoch)>;

  // `sessionIds`: where an answer's session id is written (must outlive the fields).
  explicit CommonAnswerFields(NoteConfig noteConfig = {},
                              const SessionIdWrites& sessionIds = SessionIdWrites::storeOnly())
      : noteConfig_(std::move(noteConfig)), sessionIds_(sessionIds) {}

  // Where the SDK writes the session ids of its answers (the start answers' too).
  const SessionIdWrites& sessionIds() const { return sessionIds_; }

  // Applies the fields every answer may carry: a non-empty session id is written, settings
  // are stored under "tremok_lastKnownSdkSettings_v1" and their screen-recording part handed to the
  // note with `sentInEpoch`, on the calling thread. A body that does not read as a common answer
  // changes nothing and logs nothing. Any thread.
  void apply(std::string_view body, std::optional<std::uint64_t> sentInEpoch) const;

 private:
  const NoteConfig noteConfig_;
  const SessionIdWrites& sessionIds_;
};

}  // namespace vernalo
