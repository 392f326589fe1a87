#pragma once
// The token store the session gate and the API client read the access token through.

#include <optional>
#include <string>

namespace vernalo {

class TokenStoreProtocol {
 public:
  virtual ~TokenStoreProtocol() = default;
  // The current access token; nothing when none is stored. Any thread.
  virtual std::optional<std::string> getCurrentToken() const = 0;
  virtual void invalidateToken() = 0;
};

// Keeps no state of its own: the token is the secure-store item "qx.vernalo.apiAccessToken", so
// every instance reads the same token. The process's is made by the composition root, which hands
// it to the session gate and the API client.
class DefaultTokenStore final : public TokenStoreProtocol {
 public:
  // The secure-store item "qx.vernalo.apiAccessToken", or nothing. Never logs the value.
  std::optional<std::string> getCurrentToken() const override;
  // Nothing calls it; it leaves the stored token alone.
  void invalidateToken() override {}
};

}  // namespace vernalo
