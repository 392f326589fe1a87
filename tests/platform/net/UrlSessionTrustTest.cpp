/*
 * Checks how a URL session decides whether to trust an HTTPS server, by fetching from a test
 * collector whose mode picks the certificate it presents. In the fetching tests a session is built
 * from a configuration, with or without a delegate, and `fetch` turns its asynchronous result into
 * a value that `codeOf` reduces to a number. That number, the collector's request count and the
 * challenges the delegate recorded show who decided and whether HTTP data got through. Two tests
 * skip the network and look at the trust store and the choice of locations directly. Process-wide
 * anchors and environment variables are shared state, so the tests that set them also undo them.
 */
#include <gtest/gtest.h>

#include <future>

#include <openssl/x509_vfy.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <openssl/pem.h>

#include "platform/net/ServerTrust.hpp"
#include "platform/net/SystemTrustLocations.hpp"
#include "platform/net/UrlSession.hpp"
#include "support/common/TestCollector.hpp"

namespace vernalo::platform {
namespace {

using test::TestCollector;
using namespace std::chrono_literals;

// Blocks the test thread until the completion callback fulfils the promise. The callback holds the
// promise by reference, so this frame has to stay alive until the outcome has arrived, which
// waiting on the future provides.
DataTaskOutcome fetch(UrlSession& session, const std::string& url) {
  std::promise<DataTaskOutcome> done;
  auto future = done.get_future();
  // The parse result is dereferenced unchecked, so callers must pass a well-formed URL, as
  // `collector.url` does here.
  session.send(UrlRequest(*Url::parse(url)),
               [&done](DataTaskOutcome outcome) { done.set_value(std::move(outcome)); });
  EXPECT_EQ(future.wait_for(20s), std::future_status::ready);
  return future.get();
}

// Folds success into 0, so one integer comparison covers both results: a delivered response gives
// 0, an untrusted server gives -1202. The error is read only when the outcome is false.
std::int64_t codeOf(const DataTaskOutcome& outcome) { return outcome ? 0 : outcome.error().code; }

// Adds the test root as an extra anchor for this configuration alone, which lets the collector's
// normal chain verify without touching process-wide trust.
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
    // Stores a copy, so the tests can inspect the challenge after the callback has returned.
    challenges.push_back(challenge);
    return answer;
  }
  AuthChallengeDisposition answer;
  // Guards `challenges`, which the callback appends to while a test may be on another thread; the
  // tests take it too before reading.
  std::mutex mutex;
  std::vector<ServerTrustChallenge> challenges;
};

TEST(UrlSessionTrustTest, SystemVerdictDecidesWithoutDelegate) {
  struct Case {
    TestCollector::Mode mode;
    bool trustTestCa;
    std::int64_t expected;
  };
  // The first two rows use the same server and differ only in the anchor, so the change from 0 to
  // -1202 comes from trust alone. The later rows keep the anchor and vary the server's
  // certificate.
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
    // The request count separates a refusal during the handshake from one made after the request
    // was sent: a refused server must have seen 0 requests, an accepted one exactly 1.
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
  // Removed before the fetch on purpose: the first session must still succeed with the anchors its
  // configuration was given, while `plain`, configured after the removal, must fail with -1202. It
  // also keeps the anchor from leaking into later tests.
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
  // The order matters as well as the content: leaf, then intermediate, then root, each compared
  // byte for byte as DER.
  EXPECT_EQ(challenge.certificateChainDer,
            (std::vector<std::string>{certificates.leaf.certificate.der,
                                      certificates.intermediateCa.der, certificates.rootCa.der}));
}

TEST(UrlSessionTrustTest, ARefusedHandshakeFailsAsACertificateErrorNeverAsCancelled) {
  // The delegate refuses every chain. A chain the system trusted fails as untrusted; a chain the
  // system refused fails with the system's own reason.
  struct Case {
    TestCollector::Mode mode;
    std::int64_t expected;
  };
  const Case cases[] = {
      {TestCollector::Mode::https, -1202},
      {TestCollector::Mode::httpsOtherCa, -1202},
      {TestCollector::Mode::httpsExpired, -1201},
  };
  for (const auto& c : cases) {
    TestCollector collector(c.mode);
    auto delegate = std::make_shared<RecordingDelegate>(
        AuthChallengeDisposition::cancelAuthenticationChallenge);
    auto session = UrlSession::make(trustingTestCa(), delegate);
    auto outcome = fetch(*session, collector.url("/t"));
    // Stops the test here on an unexpected success, because the lines below read the error.
    ASSERT_FALSE(outcome) << static_cast<int>(c.mode);
    EXPECT_EQ(outcome.error().code, c.expected) << static_cast<int>(c.mode);
    EXPECT_EQ(outcome.error().domain, "NSURLErrorDomain");
    EXPECT_EQ(outcome.error().failingUrl, collector.url("/t"));
    EXPECT_EQ(collector.requestCount(), 0u);
  }
}

// The counterpart of the refusing delegate: it answers `useCredential` to a chain from an unknown
// CA, and the fetch must still end in -1202 with no request sent. The delegate is asked all the
// same and is told the system's verdict.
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
  // Must hold before the next line dereferences the error.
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
  // The fetches run one after another on the same session, so a later one can reuse the connection
  // the first opened. Three successes with one recorded challenge show that trust is asked per
  // handshake, not per request.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(codeOf(fetch(*session, collector.url("/t"))), 0);
  std::lock_guard lock(delegate->mutex);
  EXPECT_EQ(delegate->challenges.size(), 1u);
}

TEST(UrlSessionTrustTest, TrustStoreLoadsTheSystemBundleAndTheExtraAnchors) {
  // A writable array, because `mkstemp` replaces the trailing X characters in place; afterwards
  // `path` names the real file.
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
  // One certificate from the bundle plus one extra anchor makes 2, so extras add to the bundle and
  // don't replace it.
  EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(both.store())), 2);
  EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(none.store())), 0);
  std::remove(path);
}

// Sets an environment variable for one scope and puts back what was there.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    // Copies the old value into a string, since the pointer from `getenv` may stop being valid
    // once `setenv` changes the variable. An unset variable leaves `previous_` empty, and the
    // destructor then unsets it instead of leaving an empty value behind.
    if (const char* old = std::getenv(name)) previous_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (previous_) {
      setenv(name_, previous_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  // Kept as a bare pointer, so the name must outlive the object; the callers pass string literals.
  const char* name_;
  std::optional<std::string> previous_;
};

TEST(UrlSessionTrustTest, TheEnvironmentReplacesEachHalfOfTheSystemLocations) {
  const detail::SystemTrustLocations builtIn{"/etc/bundle.pem", "/etc/certs"};
  struct Case {
    std::optional<std::string> file;
    std::optional<std::string> directory;
    detail::SystemTrustLocations expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, builtIn},
      {"", "", builtIn},  // set but empty counts as not set
      {"/srv/ca.pem", std::nullopt, {"/srv/ca.pem", "/etc/certs"}},
      {std::nullopt, "/srv/a:/srv/b", {"/etc/bundle.pem", "/srv/a:/srv/b"}},
      {"/srv/ca.pem", "/srv/certs", {"/srv/ca.pem", "/srv/certs"}},
  };
  for (const auto& c : cases) {
    // The two halves are resolved independently: with only the file given as /srv/ca.pem, the
    // directory stays /etc/certs. In the failure message "-" marks a half that was not set, which
    // tells it apart from an empty one.
    EXPECT_EQ(detail::resolveSystemTrust(c.file, c.directory, builtIn), c.expected)
        << c.file.value_or("-") << " " << c.directory.value_or("-");
  }
}

// A temporary folder holding the test root CA twice: as a PEM bundle and as a hashed folder entry,
// the two forms SSL_CERT_FILE and SSL_CERT_DIR name.
class TestCaOnDisk {
 public:
  TestCaOnDisk() {
    char pattern[] = "/tmp/vernalo-trust-XXXXXX";
    // `mkdtemp` returns a pointer into the local `pattern`, so the path is copied into the member
    // before the constructor ends.
    folder_ = mkdtemp(pattern);
    const auto& pem = TestCollector::certificates().rootCa.pem;
    write(bundle(), pem);
    std::filesystem::create_directory(hashed());
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    char name[16];
    // OpenSSL finds a certificate in such a folder by file name: the subject hash as eight hex
    // digits, then a counter starting at 0. A hash of 0x1a2b would give "00001a2b.0", which takes
    // 11 bytes with the terminator and fits the buffer.
    std::snprintf(name, sizeof name, "%08lx.0",
                  X509_NAME_hash_ex(X509_get_subject_name(certificate), nullptr, nullptr, nullptr));
    X509_free(certificate);
    BIO_free(bio);
    write(hashed() + "/" + name, pem);
  }
  ~TestCaOnDisk() { std::filesystem::remove_all(folder_); }
  std::string bundle() const { return folder_ + "/bundle.pem"; }
  std::string hashed() const { return folder_ + "/certs"; }

 private:
  static void write(const std::string& path, const std::string& text) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file, so the text is on disk before a session looks for it.
    std::ofstream(path, std::ios::binary) << text;
  }
  std::string folder_;
};

TEST(UrlSessionTrustTest, SslCertFileAndSslCertDirAreTheSystemTrust) {
  TestCollector collector(TestCollector::Mode::https);
  TestCaOnDisk ca;
  // A sibling path of the hashed folder that is never created, so it can serve as a missing file
  // or a missing folder.
  const std::string empty = ca.hashed() + "-none";
  struct Case {
    const char* variable;
    std::string value;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"SSL_CERT_FILE", ca.bundle(), 0},
      {"SSL_CERT_DIR", ca.hashed(), 0},
      {"SSL_CERT_DIR", empty + ":" + ca.hashed(), 0},  // a list of folders
      {"SSL_CERT_FILE", empty, -1202},  // the system bundle is replaced, not added to
  };
  for (const auto& c : cases) {
    // Both variables stay set while the session is made and used, then are restored at the end of
    // each pass, so no case sees the values of the one before.
    ScopedEnvironment variable(c.variable, c.value);
    // The other half points at nothing, so only the variable under test can trust the CA.
    ScopedEnvironment other(
        std::string(c.variable) == "SSL_CERT_FILE" ? "SSL_CERT_DIR" : "SSL_CERT_FILE", empty);
    auto session = UrlSession::make(UrlSessionConfiguration());
    EXPECT_EQ(codeOf(fetch(*session, collector.url("/t"))), c.expected)
        << c.variable << "=" << c.value;
  }
  // Without the variables the test CA is no system anchor.
  auto session = UrlSession::make(UrlSessionConfiguration());
  EXPECT_EQ(codeOf(fetch(*session, collector.url("/t"))), -1202);
}

}  // namespace
}  // namespace vernalo::platform
