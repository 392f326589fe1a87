#pragma once
// What the API client needs of parts built above it, each a hook those parts install at start-up:
// the upload coordinator's jittered drain (asked for after a network recovery) and screen
// recording's note that an answer brought settings. Until one is installed, its call does nothing.

#include <cstdint>
#include <functional>
#include <optional>

#include "json/Json.hpp"

namespace vernalo {

class UploadDrainSeam {
 public:
  // Returns at once; works out and schedules the uploads itself.
  using Drain = std::function<void()>;

  // Replaces the process-wide hook (an empty function uninstalls). Any thread.
  static void install(Drain drain);
  // Runs the installed hook on the calling thread; nothing without one. Any thread.
  static void scheduleJitteredDrain();
};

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
