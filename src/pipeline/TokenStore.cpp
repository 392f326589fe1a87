/*
 * Reads the access token from the shared keychain wrapper afresh on every call.
 */
#include "pipeline/TokenStore.hpp"

#include "core/storage/KeychainWrapper.hpp"

namespace vernalo {

std::optional<std::string> DefaultTokenStore::getCurrentToken() const {
  return KeychainWrapper::shared().get(kAccessTokenItem);
}

}  // namespace vernalo
