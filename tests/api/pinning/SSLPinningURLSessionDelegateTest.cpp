/*
 * Checks the order of decisions for a server trust challenge: the system's verdict comes first,
 * and only a chain it trusts is searched for the pinned certificate. Both refusals cancel the
 * challenge and log their own reason, while acceptance logs nothing. The challenges are built by
 * hand from shared test certificates, so no connection is made.
 */
#include "api/pinning/SSLPinningURLSessionDelegate.hpp"

#include <gtest/gtest.h>

#include "support/common/LogCapture.hpp"
#include "support/common/TestCertificates.hpp"

namespace vernalo {
namespace {

using platform::AuthChallengeDisposition;
using platform::ServerTrustChallenge;

const test::TestCertificates& certs() { return test::TestCertificates::shared(); }

// The chain runs from leaf to root. systemTrusted is simply set, so the tests choose the system's
// verdict independently of the certificates.
ServerTrustChallenge trustedChain() {
  ServerTrustChallenge challenge;
  challenge.host = "127.0.0.1";
  challenge.port = 443;
  challenge.systemTrusted = true;
  challenge.certificateChainDer = {certs().leaf.certificate.der, certs().intermediateCa.der,
                                   certs().rootCa.der};
  return challenge;
}

// The bytes must be a readable certificate, because the result of fromDer is dereferenced without
// a check.
SSLPinningURLSessionDelegate pinning(const std::string& der) {
  return SSLPinningURLSessionDelegate(*PinnedCertificate::fromDer(der));
}

TEST(PinnedCertificate, OnlyWholeCertificatesRead) {
  EXPECT_TRUE(PinnedCertificate::fromDer(certs().rootCa.der).has_value());
  EXPECT_FALSE(PinnedCertificate::fromDer("").has_value());
  EXPECT_FALSE(PinnedCertificate::fromDer("not der").has_value());
  // One extra byte after a valid certificate is enough to refuse it, as is a cut-off one, so the
  // input has to be used up exactly.
  EXPECT_FALSE(PinnedCertificate::fromDer(certs().rootCa.der + "x").has_value());
  EXPECT_FALSE(PinnedCertificate::fromDer(certs().rootCa.der.substr(0, 100)).has_value());
}

TEST(SSLPinningURLSessionDelegate, AcceptsThePinAnywhereInATrustedChain) {
  testing::LogCapture log;
  // The pin may be the leaf, the intermediate or the root; a match at any place in the chain is
  // enough.
  for (const std::string* pin :
       {&certs().leaf.certificate.der, &certs().intermediateCa.der, &certs().rootCa.der}) {
    auto delegate = pinning(*pin);
    EXPECT_EQ(delegate.didReceiveServerTrustChallenge(trustedChain()),
              AuthChallengeDisposition::useCredential);
  }
  EXPECT_TRUE(log.lines().empty());
}

TEST(SSLPinningURLSessionDelegate, RefusesATrustedChainWithoutThePin) {
  testing::LogCapture log;
  auto delegate = pinning(certs().otherCa.der);
  EXPECT_EQ(delegate.didReceiveServerTrustChallenge(trustedChain()),
            AuthChallengeDisposition::cancelAuthenticationChallenge);
  EXPECT_EQ(
      log.count("SSL pinning validation failed: pinned certificate not found in server chain"), 1);
}

TEST(SSLPinningURLSessionDelegate, SystemRefusalWinsEvenForThePinnedCertificate) {
  testing::LogCapture log;
  // The pin matches the only certificate in the chain, so the refusal can come only from
  // systemTrusted being false.
  auto delegate = pinning(certs().expiredLeaf.certificate.der);
  ServerTrustChallenge challenge = trustedChain();
  challenge.systemTrusted = false;
  challenge.certificateChainDer = {certs().expiredLeaf.certificate.der};
  challenge.systemError =
      platform::PlatformError::url(platform::UrlErrorCode::serverCertificateHasBadDate);
  EXPECT_EQ(delegate.didReceiveServerTrustChallenge(challenge),
            AuthChallengeDisposition::cancelAuthenticationChallenge);
  EXPECT_EQ(
      log.count("Server trust evaluation failed: " +
                platform::urlErrorDescription(platform::UrlErrorCode::serverCertificateHasBadDate)),
      1);

  // A refusal may arrive without an error, and the log line then says "unknown" in place of the
  // description.
  challenge.systemError.reset();
  delegate.didReceiveServerTrustChallenge(challenge);
  EXPECT_EQ(log.count("Server trust evaluation failed: unknown"), 1);
}

}  // namespace
}  // namespace vernalo
