#include "core/storage/SessionIdWrites.hpp"

#include "core/storage/Storage.hpp"

namespace vernalo {

void SessionIdWrites::write(const std::optional<std::string>& sessionId) const {
  Storage::set(StorageKey::sessionId, sessionId);
  if (listeners_.screenRecording) listeners_.screenRecording(sessionId);
  if (listeners_.crashContext) listeners_.crashContext();
}

const SessionIdWrites& SessionIdWrites::storeOnly() {
  // Never destroyed: a session id may be written on another thread while the process exits.
  static const auto* const plain = new SessionIdWrites();
  return *plain;
}

}  // namespace vernalo
