#include <gtest/gtest.h>

#include <future>

#include <openssl/x509_vfy.h>
#include <unistd.h>

#include <cstdio>

#include "platform/net/ServerTrust.hpp"
#include "platform/net/UrlSession.hpp"
#include "support/TestCollector.hpp"

namespace vernalo::platform {
namespace {

using test::TestCollector;
using namespace std::chrono_literals;

DataTaskOutcome fetch(UrlSession& session, const std::string& url) {
  std::promise<DataTaskOutcome> done;
  auto future = done.get_future();
  session.send(UrlRequest(*Url::parse(url)),
               [&done](DataTaskOutcome outcome) { done.set_value(std::move(outcome)); });
  EXPECT_EQ(future.wait_for(20s), std::future_status::ready);
  return future.get();
}

std::int64_t codeOf(const DataTaskOutcome& outcome) { return outcome ? 0 : outcome.error().code; }

UrlSessionConfiguration trustingTestCa() {
  UrlSessionConfiguration configuration;
  configuration.additionalTrustAnchorsPem = {TestCollector::certificates().rootCa.pem};
  return configuration;
}

// Records every challenge and answers with a fixed disposition.
struct RecordingDelegate : UrlSessionDelegate {
  explicit RecordingDelegate(AuthChallengeDisposition answer) : answer(answer) {}
  AuthChallengeDisposition didReceiveServerTrustChallenge(
      const ServerTrustChallenge& challenge) override {
    std::lock_guard lock(mutex);
    challenges.push_back(challenge);
    return answer;
  }
  AuthChallengeDisposition answer;
  std::mutex mutex;
  std::vector<ServerTrustChallenge> challenges;
};

TEST(UrlSessionTrustTest, SystemVerdictDecidesWithoutDelegate) {
  struct Case {
    TestCollector::Mode mode;
    bool trustTestCa;
    std::int64_t expected;
  };
  const Case cases[] = {
      {TestCollector::Mode::https, true, 0},
      {TestCollector::Mode::https, false, -1202},          // test CA not an anchor
      {TestCollector::Mode::httpsOtherCa, true, -1202},    // unknown CA
      {TestCollector::Mode::httpsExpired, true, -1201},    // expired leaf
      {TestCollector::Mode::httpsWrongHost, true, -1202},  // leaf names another host
  };
  for (const auto& c : cases) {
    TestCollector collector(c.mode);
    auto session = UrlSession::make(c.trustTestCa ? trustingTestCa() : UrlSessionConfiguration());
    auto outcome = fetch(*session, collector.url("/t"));
    EXPECT_EQ(codeOf(outcome), c.expected) << static_cast<int>(c.mode);
    if (!outcome) {
      EXPECT_EQ(outcome.error().domain, "NSURLErrorDomain");
    }
    if (c.expected == 0) {
      EXPECT_EQ(collector.requestCount(), 1u);
    } else {
      EXPECT_EQ(collector.requestCount(), 0u);
    }
  }
}

TEST(UrlSessionTrustTest, ProcessWideAnchorsReachTheDefaultConfiguration) {
  TestCollector collector(TestCollector::Mode::https);
  EXPECT_FALSE(UrlSessionConfiguration::addSystemTrustAnchor("not a certificate"));
  ASSERT_TRUE(
      UrlSessionConfiguration::addSystemTrustAnchor(TestCollector::certificates().rootCa.pem));
  auto session = UrlSession::make(UrlSessionConfiguration::defaultConfiguration());
  UrlSessionConfiguration::removeAllSystemTrustAnchors();
  EXPECT_EQ(codeOf(fetch(*session, collector.url("/t"))), 0);
  auto plain = UrlSession::make(UrlSessionConfiguration::defaultConfiguration());
  EXPECT_EQ(codeOf(fetch(*plain, collector.url("/t"))), -1202);
}

TEST(UrlSessionTrustTest, DelegateSeesTheVerifiedChainAsDerLeafFirst) {
  TestCollector collector(TestCollector::Mode::https);
  auto delegate =
      std::make_shared<RecordingDelegate>(AuthChallengeDisposition::performDefaultHandling);
  auto session = UrlSession::make(trustingTestCa(), delegate);
  ASSERT_EQ(codeOf(fetch(*session, collector.url("/t"))), 0);
  std::lock_guard lock(delegate->mutex);
  ASSERT_EQ(delegate->challenges.size(), 1u);
  const auto& challenge = delegate->challenges[0];
  const auto& certificates = TestCollector::certificates();
  EXPECT_TRUE(challenge.systemTrusted);
  EXPECT_FALSE(challenge.systemError);
  EXPECT_EQ(challenge.host, "127.0.0.1");
  EXPECT_EQ(challenge.port, collector.port());
  EXPECT_EQ(challenge.certificateChainDer,
            (std::vector<std::string>{certificates.leaf.certificate.der,
                                      certificates.intermediateCa.der, certificates.rootCa.der}));
}

TEST(UrlSessionTrustTest, DelegateRefusalFailsWithCancelled) {
  TestCollector collector(TestCollector::Mode::https);
  auto delegate =
      std::make_shared<RecordingDelegate>(AuthChallengeDisposition::cancelAuthenticationChallenge);
  auto session = UrlSession::make(trustingTestCa(), delegate);
  EXPECT_EQ(codeOf(fetch(*session, collector.url("/t"))), -999);
  EXPECT_EQ(collector.requestCount(), 0u);
}

TEST(UrlSessionTrustTest, AcceptingNeverOverridesAFailedSystemVerdict) {
  TestCollector collector(TestCollector::Mode::httpsOtherCa);
  auto delegate = std::make_shared<RecordingDelegate>(AuthChallengeDisposition::useCredential);
  auto session = UrlSession::make(trustingTestCa(), delegate);
  EXPECT_EQ(codeOf(fetch(*session, collector.url("/t"))), -1202);
  EXPECT_EQ(collector.requestCount(), 0u);
  std::lock_guard lock(delegate->mutex);
  ASSERT_EQ(delegate->challenges.size(), 1u);
  const auto& challenge = delegate->challenges[0];
  EXPECT_FALSE(challenge.systemTrusted);
  ASSERT_TRUE(challenge.systemError);
  EXPECT_EQ(challenge.systemError->code, -1202);
  // The presented chain: the other CA's leaf only.
  EXPECT_EQ(challenge.certificateChainDer,
            std::vector<std::string>{TestCollector::certificates().otherLeaf.certificate.der});
}

TEST(UrlSessionTrustTest, ReusedConnectionsAskOnce) {
  TestCollector collector(TestCollector::Mode::https);
  auto delegate = std::make_shared<RecordingDelegate>(AuthChallengeDisposition::useCredential);
  auto session = UrlSession::make(trustingTestCa(), delegate);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(codeOf(fetch(*session, collector.url("/t"))), 0);
  std::lock_guard lock(delegate->mutex);
  EXPECT_EQ(delegate->challenges.size(), 1u);
}

TEST(UrlSessionTrustTest, TrustStoreLoadsTheSystemBundleAndTheExtraAnchors) {
  char path[] = "/tmp/vernalo-ca-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const auto& pem = TestCollector::certificates().rootCa.pem;
  ASSERT_EQ(write(fd, pem.data(), pem.size()), static_cast<ssize_t>(pem.size()));
  close(fd);
  detail::TrustStore bundleOnly(path, "", {});
  detail::TrustStore both(path, "", {TestCollector::certificates().otherCa.pem});
  detail::TrustStore none("", "", {});
  EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(bundleOnly.store())), 1);
  EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(both.store())), 2);
  EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(none.store())), 0);
  std::remove(path);
}

}  // namespace
}  // namespace vernalo::platform
