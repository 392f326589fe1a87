#pragma once
// The upload part of the screen-recording settings, as a drain controller asks for it before each
// decision (the recording gate hands out its current copy; the fixed defaults while it knows none).

#include <cstdint>

namespace vernalo {

struct VernaloUploadSettings {
  // Send only on a network that is known not to be metered.
  bool wifiOnly = false;
  // Queued records older than this are evicted by the current lane's passes.
  std::int64_t maxRecordAgeHours = 168;

  bool operator==(const VernaloUploadSettings&) const = default;
};

}  // namespace vernalo
