/*
 * Reads the stored push token for the start body, else "".
 */
#include "api/StartRequestBuilder.hpp"
#include "core/storage/Storage.hpp"

namespace vernalo {

std::string StartRequestBuilder::storedPushToken() {
  return Storage::get<std::string>(StorageKey::pushToken).value_or("");
}

}  // namespace vernalo
