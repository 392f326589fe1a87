#pragma once
// What the API client's answers tell screen recording, a hook that recording installs when it is
// built: the note that an answer brought settings. Until one is installed, its call does nothing.

#include <cstdint>
#include <functional>
#include <optional>

#include "json/Json.hpp"

namespace vernalo {

class ScreenRecordingConfigSeam {
 public:
  // The screen-recording part of the answer's settings (none: the defaults) and the configuration
  // epoch the request was sent under (none when the caller had none). Returns at once.
  using NoteConfig = std::function<void(const std::optional<json::Json>& settings,
                                        std::optional<std::uint64_t> sentInEpoch)>;

  // Replaces the process-wide hook (an empty function uninstalls). Any thread.
  static void install(NoteConfig note);
  // Runs the installed hook on the calling thread; nothing without one. Any thread.
  static void noteConfigResponseArrived(const std::optional<json::Json>& settings,
                                        std::optional<std::uint64_t> sentInEpoch);
};

}  // namespace vernalo
