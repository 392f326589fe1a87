#include "pipeline/TokenStore.hpp"

#include "core/storage/KeychainWrapper.hpp"

namespace vernalo {

DefaultTokenStore& DefaultTokenStore::shared() {
  static auto* instance = new DefaultTokenStore();
  return *instance;
}

std::optional<std::string> DefaultTokenStore::getCurrentToken() const {
  return KeychainWrapper::shared().get(kAccessTokenItem);
}

}  // namespace vernalo
