#pragma once
// The recording session id in force: recording's own id for one stretch of recording, from
// activation or a return to the foreground until the next background or stop. Minted as a
// time-ordered (version-7) id; never cleared, the next session replaces it.
//
// Threads: any; `lock_` guards `current_` only. The id generator is the composition root's and
// outlives the identity.

#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/Clock.hpp"
#include "recording/control/VernaloUUIDv7.hpp"

namespace vernalo {

class VernaloScreenRecordingSessionIdentity {
 public:
  explicit VernaloScreenRecordingSessionIdentity(VernaloUUIDv7& ids) : ids_(ids) {}
  VernaloScreenRecordingSessionIdentity(const VernaloScreenRecordingSessionIdentity&) = delete;
  VernaloScreenRecordingSessionIdentity& operator=(const VernaloScreenRecordingSessionIdentity&) =
      delete;

  // Mints the id of a new recording session for the wall time `now` (a time before 1970 counts as
  // millisecond 0), makes it current and returns it.
  std::string startNewSession(platform::Clock::WallTime now);
  // The recording session id in force; none before the first session.
  std::optional<std::string> current() const;

 private:
  VernaloUUIDv7& ids_;
  mutable std::mutex lock_;
  std::optional<std::string> current_;
};

}  // namespace vernalo
