#include "core/storage/SessionIdWrites.hpp"

#include "core/storage/Storage.hpp"

namespace vernalo {

void SessionIdWrites::write(const std::optional<std::string>& sessionId) const {
  Storage::set(StorageKey::sessionId, sessionId);
  if (listeners_.screenRecording) listeners_.screenRecording(sessionId);
  if (listeners_.crashContext) listeners_.crashContext();
}

const SessionIdWrites& SessionIdWrites::storeOnly() {
  static const SessionIdWrites plain;
  return plain;
}

}  // namespace vernalo
