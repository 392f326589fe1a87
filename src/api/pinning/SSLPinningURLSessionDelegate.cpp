/*
 * Decides a server-trust challenge in two steps, the system's verdict first and the pin second, so
 * a chain the system rejects is refused even when it holds the pinned certificate.
 */
#include "api/pinning/SSLPinningURLSessionDelegate.hpp"

#include "core/log/SdkLogger.hpp"

namespace vernalo {

using platform::AuthChallengeDisposition;

AuthChallengeDisposition SSLPinningURLSessionDelegate::didReceiveServerTrustChallenge(
    const platform::ServerTrustChallenge& challenge) {
  if (!challenge.systemTrusted) {
    la.error([&] {
      std::string reason = "unknown";
      if (challenge.systemError && !challenge.systemError->localizedDescription.empty()) {
        reason = challenge.systemError->localizedDescription;
      }
      return "Server trust evaluation failed: " + reason;
    });
    return AuthChallengeDisposition::cancelAuthenticationChallenge;
  }
  // One equal certificate at any position is enough. An empty chain matches nothing and ends in
  // the refusal below.
  for (const std::string& der : challenge.certificateChainDer) {
    if (der == pinnedCertificate_.der()) return AuthChallengeDisposition::useCredential;
  }
  la.error("SSL pinning validation failed: pinned certificate not found in server chain");
  return AuthChallengeDisposition::cancelAuthenticationChallenge;
}

}  // namespace vernalo
