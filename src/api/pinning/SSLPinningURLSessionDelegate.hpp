#pragma once
// The URL-session delegate that pins one certificate: a server is accepted only when the system's
// own trust evaluation passes (chain to a trusted anchor, dates, host name) AND the pinned
// certificate, compared byte for byte as DER, stands somewhere in the evaluated chain (server
// certificate, intermediate or root). A pin adds a check; it never replaces the system's.

#include "api/pinning/PinnedCertificate.hpp"
#include "platform/net/UrlSessionDelegate.hpp"

namespace vernalo {

class SSLPinningURLSessionDelegate : public platform::UrlSessionDelegate {
 public:
  explicit SSLPinningURLSessionDelegate(PinnedCertificate pinnedCertificate)
      : pinnedCertificate_(std::move(pinnedCertificate)) {}

  // Runs on the session's network thread inside the handshake; answers at once. Refusals are logged
  // through the API logger at level 4: "Server trust evaluation failed: " + the system's error text
  // (or "unknown"), or "SSL pinning validation failed: pinned certificate not found in server
  // chain". Acceptance is not logged. Nothing is cached between challenges.
  platform::AuthChallengeDisposition didReceiveServerTrustChallenge(
      const platform::ServerTrustChallenge& challenge) override;

  const PinnedCertificate& pinnedCertificate() const { return pinnedCertificate_; }

 private:
  const PinnedCertificate pinnedCertificate_;
};

}  // namespace vernalo
