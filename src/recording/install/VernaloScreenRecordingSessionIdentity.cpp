/*
 * Mints an id for each recording session from a wall time and keeps the newest for readers on any
 * thread.
 */
#include "recording/install/VernaloScreenRecordingSessionIdentity.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>

namespace vernalo {

std::string VernaloScreenRecordingSessionIdentity::startNewSession(platform::Clock::WallTime now) {
  const double seconds = std::chrono::duration<double>(now.time_since_epoch()).count();
  // Truncated towards zero; a time before 1970 is millisecond 0.
  const double millis = seconds * 1000;
  const std::int64_t epochMillis = millis > 0 ? static_cast<std::int64_t>(millis) : 0;
  std::string id = ids_.generate(epochMillis);
  // The id is minted before locking, so when two callers overlap the last to lock sets the current
  // id.
  std::lock_guard guard(lock_);
  current_ = id;
  return id;
}

std::optional<std::string> VernaloScreenRecordingSessionIdentity::current() const {
  std::lock_guard guard(lock_);
  return current_;
}

}  // namespace vernalo
