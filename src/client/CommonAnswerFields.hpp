#pragma once
// The fields every answer of the collection service may carry, applied where the SDK keeps them.
// The composition root makes the process's, whose note of an answer's settings reaches screen
// recording, and hands it to the API client and the uploads; an object made without a note tells
// nobody of the settings (tests that build no recording).

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "json/Json.hpp"

namespace vernalo {

class CommonAnswerFields {
 public:
  // The screen-recording part of an answer's settings (none: the defaults) and the configuration
  // epoch the request was sent under (none when the caller had none). Returns at once; any thread.
  using NoteConfig = std::function<void(const std::optional<json::Json>& settings,
                                        std::optional<std::uint64_t> sentInEpoch)>;

  explicit CommonAnswerFields(NoteConfig noteConfig = {}) : noteConfig_(std::move(noteConfig)) {}

  // Applies the fields every answer may carry: a non-empty session id is stored (Storage), settings
  // are stored under "tremok_lastKnownSdkSettings_v1" and their screen-recording part handed to the
  // note with `sentInEpoch`, on the calling thread. A body that does not read as a common answer
  // changes nothing and logs nothing. Any thread.
  void apply(std::string_view body, std::optional<std::uint64_t> sentInEpoch) const;

 private:
  const NoteConfig noteConfig_;
};

}  // namespace vernalo
