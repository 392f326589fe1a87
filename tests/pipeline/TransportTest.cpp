/*
 * Exercises URLSessionTransport against local HTTP and HTTPS collectors: how answers and failures
 * are reported, how large an answer may grow and which servers are accepted. Trust comes either
 * from a stored certificate passed to the constructor, known at once, or from a configuration's
 * PEM URL, read in the background while the policy is pending and sends wait. Tests send through
 * sendAndWait and compare the outcome with the collector's request count, where 0 shows that a
 * server was refused before it saw the request. System trust anchors are shared by the whole
 * process, so a test that adds one removes it again.
 */
#include "pipeline/Transport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "core/config/ConfigurationInForce.hpp"
#include "core/log/SdkLogger.hpp"
#include "pipeline/NetworkingPipelineMetrics.hpp"
#include "pipeline/PemLoader.hpp"
#include "support/common/Eventually.hpp"
#include "support/common/LogCapture.hpp"
#include "support/common/TestCollector.hpp"

namespace vernalo {
namespace {

using namespace std::chrono_literals;
using platform::UrlSessionConfiguration;
using test::ScriptedAnswer;
using test::TestCollector;
using testing::eventually;
using Policy = URLSessionTransport::TrustPolicy;

const test::TestCertificates& certs() { return TestCollector::certificates(); }

// A session configuration that trusts the test CA as an extra anchor (never "trust anything").
UrlSessionConfiguration withTestCa() {
  UrlSessionConfiguration configuration;
  configuration.additionalTrustAnchorsPem = {certs().rootCa.pem};
  return configuration;
}

// The text must be a valid URL, since the parse result is dereferenced directly.
platform::UrlRequest requestFor(const std::string& url) {
  return platform::UrlRequest(*platform::Url::parse(url));
}

// Everything one send reported: its final result and the notices that came before it.
struct Outcome {
  TransportResult result;
  std::vector<VernaloTransportSendAnswer> answers;  // onSendAnswered calls before the completion
};

// Turns the callback interface into a blocking call. The list of notices is copied once the
// completion has run, so a test finds in it what had been reported by then; a notice that came
// after the completion could be missing.
Outcome sendAndWait(TransportProtocol& transport, platform::UrlRequest request) {
  auto answers = std::make_shared<std::vector<VernaloTransportSendAnswer>>();
  std::promise<TransportResult> done;
  auto future = done.get_future();
  transport.send(
      std::move(request),
      {.answered =
           [answers](const VernaloTransportSendAnswer& answer) { answers->push_back(answer); },
       .completion = [&done](TransportResult result) { done.set_value(std::move(result)); }});
  // Generous: a hostile answer of many megabytes is slow under ThreadSanitizer.
  EXPECT_EQ(future.wait_for(60s), std::future_status::ready);
  // The wait above merely records a failure when time runs out. get() still blocks until the
  // completion arrives, which keeps the promise alive for the callback that refers to it.
  auto result = future.get();
  return Outcome{std::move(result), *answers};
}

// The trust policy once it is known (a PEM URL is read in the background).
Policy knownPolicy(const URLSessionTransport& transport) {
  // The outcome of the wait is not checked here: after a time-out the function returns pending and
  // the caller's comparison fails with that value.
  eventually([&] { return transport.trustPolicy() != Policy::pending; }, 20s);
  return transport.trustPolicy();
}

// Gives 0 for a success and for an error without an underlying one, so it can be printed in a
// failure message whatever the result was.
std::int64_t urlErrorCode(const TransportResult& result) {
  if (result || !result.error().underlying()) return 0;
  return result.error().underlying()->code;
}

// An HTTP error status is still a delivered answer. The transport reports it as a success, leaving
// its meaning to the caller, and has announced the status once by the time the completion runs.
TEST(URLSessionTransport, EveryHttpStatusIsASuccessAndAnsweredFirst) {
  TestCollector collector;
  URLSessionTransport transport(std::string_view("x"), std::nullopt, UrlSessionConfiguration{});
  for (int status : {200, 404, 500}) {
    collector.answer("/sdk/events", ScriptedAnswer::reply(status, "body"));
    Outcome outcome = sendAndWait(transport, requestFor(collector.url("/sdk/events")));
    ASSERT_TRUE(outcome.result.has_value()) << status;
    EXPECT_EQ(outcome.result->response.statusCode(), status);
    EXPECT_EQ(outcome.result->body, "body");
    ASSERT_EQ(outcome.answers.size(), 1u);
    EXPECT_EQ(outcome.answers[0].statusCode, status);
  }
}

TEST(URLSessionTransport, TransportErrorsCarryNoStatus) {
  std::string closedUrl;
  {
    // The collector lives just long enough to hand out a URL. When the block ends its port is
    // closed, so the send below finds nobody listening.
    TestCollector gone;
    closedUrl = gone.url("/sdk/events");
  }
  URLSessionTransport transport(std::string_view("x"), std::nullopt, UrlSessionConfiguration{});
  Outcome outcome = sendAndWait(transport, requestFor(closedUrl));
  ASSERT_FALSE(outcome.result.has_value());
  EXPECT_EQ(outcome.result.error().kind(), SimplifiedAPIError::Kind::networkError);
  EXPECT_EQ(urlErrorCode(outcome.result), -1004);
  // A failed send is announced exactly once as well, but without a status, which is how a listener
  // tells it from an answer.
  ASSERT_EQ(outcome.answers.size(), 1u);
  EXPECT_FALSE(outcome.answers[0].statusCode.has_value());

  // A server that never answers fails with a time-out (the request's shorter time-out applies).
  TestCollector slow;
  slow.answer("/slow", ScriptedAnswer::neverAnswering());
  auto request = requestFor(slow.url("/slow"));
  // Shortens the wait for this request alone, so the test need not sit through the session's own
  // time-out.
  request.setTimeoutInterval(300ms);
  EXPECT_EQ(urlErrorCode(sendAndWait(transport, request).result), -1001);
}

// Covers two things done on the way back: a compressed body is unpacked before the caller sees it,
// and a 401 is counted in the metrics while still being delivered as an ordinary answer.
TEST(URLSessionTransport, GzipDecodedAnd401Counted) {
  TestCollector collector;
  collector.answer("/gz", ScriptedAnswer::reply(200, std::string(4000, 'a')).withGzip());
  collector.answer("/sdk/unauthorised-path", ScriptedAnswer::reply(401));
  auto metrics = std::make_shared<NetworkingPipelineMetrics>();
  // The null argument is the configuration in force, which this test does not need; the metrics
  // follow it.
  URLSessionTransport transport(std::string_view("x"), std::nullopt, UrlSessionConfiguration{},
                                nullptr, metrics);
  Outcome gz = sendAndWait(transport, requestFor(collector.url("/gz")));
  ASSERT_TRUE(gz.result.has_value());
  // The body arrives as the original 4000 characters, not as the compressed bytes that were sent.
  EXPECT_EQ(gz.result->body, std::string(4000, 'a'));

  // Taken after the first send and before the second, so the difference of 1 belongs to the 401
  // answer alone.
  const auto before = metrics->copy().http401Count;
  Outcome unauthorised =
      sendAndWait(transport, requestFor(collector.url("/sdk/unauthorised-path")));
  ASSERT_TRUE(unauthorised.result.has_value());
  const auto after = metrics->copy();
  EXPECT_EQ(after.http401Count, before + 1);
  EXPECT_EQ(after.requestsByPath.count("/sdk/unauthorised-path"), 1u);
}

// The SDK reads every answer with its JSON parser: its sessions take in no more than the parser
// reads, whatever bound the configuration carried; an answer of exactly that size still arrives.
TEST(URLSessionTransport, AnswersAreBoundedByWhatTheParserReads) {
  constexpr auto kLimit = static_cast<std::int64_t>(json::kMaxParseBytes);
  EXPECT_EQ(URLSessionTransport::kMaxAnswerBytes, kLimit);
  // Both a wider bound and 0 end up at the parser's limit. The 0 matters because simply taking the
  // smaller of the two numbers would leave 0.
  for (std::int64_t configured : {platform::kDefaultMaximumResponseBytes, std::int64_t{0}}) {
    UrlSessionConfiguration wide;
    wide.maximumResponseBytes = configured;
    EXPECT_EQ(URLSessionTransport::configured(wide).maximumResponseBytes, kLimit) << configured;
  }
  UrlSessionConfiguration narrow;
  narrow.maximumResponseBytes = 1024;
  // A bound below the parser's limit is kept as it is, so configured() can lower a bound to the
  // limit but does not raise a smaller one.
  EXPECT_EQ(URLSessionTransport::configured(narrow).maximumResponseBytes, 1024);
  // A host's own sessions keep the platform's wider bound.
  EXPECT_EQ(UrlSessionConfiguration::defaultConfiguration().maximumResponseBytes,
            platform::kDefaultMaximumResponseBytes);

  TestCollector collector;
  // The body never ends, so this send can finish only by being cut off at the bound.
  collector.answer("/sdk/endless", ScriptedAnswer::endless());
  collector.answer("/sdk/full", ScriptedAnswer::reply(200, std::string(kLimit, 'f')));
  URLSessionTransport transport(std::string_view("x"), std::nullopt, UrlSessionConfiguration{});
  const Outcome endless = sendAndWait(transport, requestFor(collector.url("/sdk/endless")));
  ASSERT_FALSE(endless.result.has_value());
  EXPECT_EQ(urlErrorCode(endless.result), -1103);
  const Outcome full = sendAndWait(transport, requestFor(collector.url("/sdk/full")));
  ASSERT_TRUE(full.result.has_value());
  // The bound is inclusive: exactly kLimit bytes still arrive complete.
  EXPECT_EQ(full.result->body.size(), static_cast<std::size_t>(kLimit));
}

// With no pin the verdict is the platform's alone. The test CA makes the first server acceptable;
// the others are refused for an unknown issuer, an expired certificate or a wrong host name.
TEST(URLSessionTransport, WithoutAPinTheSystemVerificationDecides) {
  URLSessionTransport transport(std::string_view("x"), std::nullopt, withTestCa());
  EXPECT_EQ(transport.trustPolicy(), Policy::system);
  TestCollector trusted(TestCollector::Mode::https);
  const Outcome first = sendAndWait(transport, requestFor(trusted.url("/")));
  EXPECT_TRUE(first.result.has_value()) << urlErrorCode(first.result);

  for (auto mode : {TestCollector::Mode::httpsOtherCa, TestCollector::Mode::httpsExpired,
                    TestCollector::Mode::httpsWrongHost}) {
    TestCollector untrusted(mode);
    Outcome outcome = sendAndWait(transport, requestFor(untrusted.url("/")));
    ASSERT_FALSE(outcome.result.has_value());
    // The connection fails in the TLS handshake, so no HTTP request, and with it no event data,
    // reaches the server.
    EXPECT_EQ(untrusted.requestCount(), 0u);
  }
  // An empty stored pin is no pin at all.
  URLSessionTransport emptyPin(std::string_view("x"), std::string(), withTestCa());
  // An empty text must not be treated as an unreadable certificate, which would refuse all servers
  // instead of falling back to the system's check.
  EXPECT_EQ(emptyPin.trustPolicy(), Policy::system);
  const Outcome unpinned = sendAndWait(emptyPin, requestFor(trusted.url("/")));
  EXPECT_TRUE(unpinned.result.has_value()) << urlErrorCode(unpinned.result);
}

// A refused server's verdict is mapped against the configuration in force the transport was given,
// as it reads at that moment: a TLS failure is a pinning failure only while that configuration
// names a PEM URL beside a base URL. A transport given none maps it as a network error.
TEST(URLSessionTransport, AFailedSendIsMappedAgainstItsConfigurationInForceAtThatMoment) {
  auto inForce = std::make_shared<ConfigurationInForce>();
  URLSessionTransport transport(std::string_view("x"), std::nullopt, withTestCa(), inForce);
  URLSessionTransport withoutOne(std::string_view("x"), std::nullopt, withTestCa());
  TestCollector untrusted(TestCollector::Mode::httpsOtherCa);
  // Sends to the same refused server each time, so a different kind can come only from the
  // configuration the sender looks at.
  const auto kindOf = [&](URLSessionTransport& sender) {
    const Outcome outcome = sendAndWait(sender, requestFor(untrusted.url("/")));
    EXPECT_FALSE(outcome.result.has_value());
    // An unexpected success gives noData, a kind that none of the comparisons below expects,
    // instead of reading an error that is not there.
    return outcome.result ? SimplifiedAPIError::Kind::noData : outcome.result.error().kind();
  };
  EXPECT_EQ(kindOf(transport), SimplifiedAPIError::Kind::networkError) << "the placeholder";
  // Changes the configuration between two sends of one transport. It is not rebuilt and still has
  // no pin; the same TLS failure is merely reported differently, first as networkError and then as
  // sslPinningFailed.
  inForce->update([](SdkConfiguration& c) {
    c.apiBaseURL = "https://api.example.com";
    c.apiSslCertificatePemUrl = "https://api.example.com/cert.pem";
  });
  EXPECT_EQ(kindOf(transport), SimplifiedAPIError::Kind::sslPinningFailed);
  EXPECT_EQ(kindOf(withoutOne), SimplifiedAPIError::Kind::networkError);
  EXPECT_EQ(untrusted.requestCount(), 0u);
}

// The pin may sit at any level of the server's chain: leaf, intermediate or root. It is given as
// DER bytes, not as PEM text.
TEST(URLSessionTransport, PinnedLaneAcceptsTheChainHoldingThePin) {
  TestCollector collector(TestCollector::Mode::https);
  for (const std::string* pin :
       {&certs().leaf.certificate.der, &certs().intermediateCa.der, &certs().rootCa.der}) {
    URLSessionTransport transport(std::string_view("x"), *pin, withTestCa());
    EXPECT_EQ(transport.trustPolicy(), Policy::pinned);
    Outcome outcome = sendAndWait(transport, requestFor(collector.url("/")));
    EXPECT_TRUE(outcome.result.has_value()) << urlErrorCode(outcome.result);
  }
}

// The server's chain passes the system's check through the test CA, so the missing pin is the one
// reason left for refusing it. The log line confirms that it was this check that failed.
TEST(URLSessionTransport, PinnedLaneRefusesATrustedServerWithoutThePin) {
  testing::LogCapture log;
  TestCollector collector(TestCollector::Mode::https);
  URLSessionTransport transport(std::string_view("x"), certs().otherCa.der, withTestCa());
  Outcome outcome = sendAndWait(transport, requestFor(collector.url("/")));
  ASSERT_FALSE(outcome.result.has_value());
  EXPECT_EQ(collector.requestCount(), 0u);
  EXPECT_EQ(
      log.count("SSL pinning validation failed: pinned certificate not found in server chain"), 1);
}

// Pinning is an additional condition, not a replacement. Here the pin does match the server's
// leaf, so a transport that compared pins alone would accept the expired certificate.
TEST(URLSessionTransport, PinNeverReplacesTheSystemVerdict) {
  testing::LogCapture log;
  // The expired leaf is pinned, but the system refuses it: refused, with the evaluation line.
  TestCollector expired(TestCollector::Mode::httpsExpired);
  URLSessionTransport transport(std::string_view("x"), certs().expiredLeaf.certificate.der,
                                withTestCa());
  Outcome outcome = sendAndWait(transport, requestFor(expired.url("/")));
  ASSERT_FALSE(outcome.result.has_value());
  // Matches the fixed start of the line and leaves out the reason that follows it.
  EXPECT_EQ(log.count("Server trust evaluation failed: "), 1);
}

TEST(URLSessionTransport, UnreadableStoredPinRefusesEveryServer) {
  testing::LogCapture log;
  TestCollector collector(TestCollector::Mode::https);
  URLSessionTransport transport(std::string_view("x"), std::string("not a certificate"),
                                withTestCa());
  // A stored pin that cannot be read must not weaken the lane to plain system trust, so the
  // transport refuses servers even when the system would accept them, as it would this one.
  EXPECT_EQ(transport.trustPolicy(), Policy::refusing);
  Outcome outcome = sendAndWait(transport, requestFor(collector.url("/")));
  ASSERT_FALSE(outcome.result.has_value());
  // A certificate failure, never a cancellation.
  EXPECT_NE(outcome.result.error().kind(), SimplifiedAPIError::Kind::cancelled);
  ASSERT_TRUE(outcome.result.error().underlying());
  EXPECT_EQ(outcome.result.error().underlying()->code, -1202);
  EXPECT_TRUE(
      log.contains("[Transport] an old lane's stored certificate does not read; its server is not "
                   "trusted"));
}

// Feeds the decoder the same certificate with different line ends and blanks, then malformed
// texts. Success is judged by the exact DER bytes, failure by an empty optional.
TEST(URLSessionTransport, DecodePemToDer) {
  const std::string& pem = certs().rootCa.pem;
  EXPECT_EQ(URLSessionTransport::decodePEMToDER(pem), certs().rootCa.der);
  std::string crlf;
  for (char c : pem) {
    if (c == '\n')
      crlf += "\r\n";
    else
      crlf += c;
  }
  EXPECT_EQ(URLSessionTransport::decodePEMToDER(crlf), certs().rootCa.der);
  // Blank lines (spaces, tabs) are skipped; lines with trailing blanks are kept and fail Base64.
  std::string blanks = pem;
  // Puts a line of nothing but blanks right after the BEGIN line.
  blanks.insert(blanks.find('\n') + 1, " \t \n");
  EXPECT_EQ(URLSessionTransport::decodePEMToDER(blanks), certs().rootCa.der);
  std::string trailing = pem;
  // The inner find reaches the end of the BEGIN line and the outer one the end of the first Base64
  // line, so the blank lands at the end of real data.
  trailing.insert(trailing.find('\n', trailing.find('\n') + 1), " ");
  EXPECT_FALSE(URLSessionTransport::decodePEMToDER(trailing).has_value());
  // These bytes are not valid UTF-8, so the text cannot even be split into lines.
  EXPECT_FALSE(URLSessionTransport::decodePEMToDER("\xff\xfe").has_value());
  EXPECT_FALSE(URLSessionTransport::decodePEMToDER("-----BEGIN X-----\n!!!!\n").has_value());
  // The Unicode line separator splits the text into QUJD and REVG, which decode to ABC and DEF. No
  // BEGIN or END line is needed for that.
  EXPECT_EQ(URLSessionTransport::decodePEMToDER("QUJD\xe2\x80\xa8REVG"), "ABCDEF");  // U+2028
}

// Gives each test a folder of its own for PEM files and a log capture. Both members are ready
// before the constructor's body runs, so messages are captured before a test builds its first
// transport.
class PemUrlTest : public ::testing::Test {
 protected:
  PemUrlTest() {
    // The process id and the test's name keep tests that run side by side out of each other's
    // files.
    dir_ = std::filesystem::temp_directory_path() /
           ("vernalo-pem-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    // Lets the messages below the usual level through, since several tests look for them. The
    // destructor sets the level back to info for the tests that follow.
    ln.setLogLevel(LogLevel::verbose);
  }
  ~PemUrlTest() override {
    std::filesystem::remove_all(dir_);
    ln.setLogLevel(LogLevel::info);
  }
  std::string write(const std::string& name, const std::string& text) {
    const auto path = dir_ / name;
    // Binary mode keeps the line ends as given. The temporary stream is closed at the end of this
    // statement, so the file is complete before its URL is handed out.
    std::ofstream(path, std::ios::binary) << text;
    return platform::Url::fileUrl(path.string()).absoluteString();
  }
  SdkConfiguration config(std::optional<std::string> base, std::optional<std::string> pem) {
    // The host's base URL and the PEM URL are the two values that decide about pinning; the rest
    // is the same for all tests.
    return SdkConfiguration("key", std::move(base), std::move(pem), std::nullopt, LogLevel::error);
  }
  std::filesystem::path dir_;
  testing::LogCapture log_;
};

TEST_F(PemUrlTest, FileUrlPinsItsCertificate) {
  // The file holds the intermediate CA, so the collector's chain matches above its leaf.
  const std::string url = write("leaf.pem", certs().intermediateCa.pem);
  URLSessionTransport transport(config("https://api.example.com", url), withTestCa());
  // Even a local file is read in the background, so the policy has to be awaited before it is
  // compared.
  EXPECT_EQ(knownPolicy(transport), Policy::pinned);
  EXPECT_TRUE(
      log_.contains("[Transport] SSL pinning ENABLED; installing SSLPinningURLSessionDelegate"));
  TestCollector collector(TestCollector::Mode::https);
  EXPECT_TRUE(sendAndWait(transport, requestFor(collector.url("/"))).result.has_value());
  EXPECT_EQ(PemLoader::loadCertificateDer(url), certs().intermediateCa.der);
}

TEST_F(PemUrlTest, NoPinningWithoutBaseUrlOrPemAndNoOverrideClaimed) {
  const std::string url = write("root.pem", certs().rootCa.pem);
  // Pinning needs both values: a missing base URL, an empty one and a missing PEM URL each leave
  // the system's check in charge.
  for (const SdkConfiguration& c : {config(std::nullopt, url), config("", url),
                                    config("https://api.example.com", std::nullopt)}) {
    URLSessionTransport transport(c, withTestCa());
    EXPECT_EQ(transport.trustPolicy(), Policy::system);  // known at once: nothing to read
  }
  // The log must not suggest that verification was switched off, because without pinning the
  // system's check still applies.
  EXPECT_FALSE(log_.contains("insecure"));
  EXPECT_FALSE(log_.contains("override"));
  // And a server of an unknown CA is still refused by such a transport.
  URLSessionTransport transport(config("", std::nullopt), withTestCa());
  TestCollector other(TestCollector::Mode::httpsOtherCa);
  EXPECT_FALSE(sendAndWait(transport, requestFor(other.url("/"))).result.has_value());
}

// A PEM that cannot be loaded from a configured URL falls back to the system's check, unlike an
// unreadable stored pin, which refuses servers.
TEST_F(PemUrlTest, UnreadablePemLeavesSystemTrustAndIsLogged) {
  TestCollector plain;
  // The plain server offers a perfectly good certificate, so its failure can be due to the scheme
  // alone; the request count of 0 further down shows that it was not even asked.
  plain.answer("/root.pem", ScriptedAnswer::reply(200, certs().rootCa.pem));
  const std::string cases[] = {
      write("garbage.pem", "-----BEGIN CERTIFICATE-----\n@@@@\n-----END CERTIFICATE-----\n"),
      platform::Url::fileUrl((dir_ / "missing.pem").string()).absoluteString(),
      plain.url("/root.pem"),  // plain http is refused
      "ftp://example.com/root.pem",
  };
  for (const std::string& url : cases) {
    // Starts each case with an empty log, so the count of 1 belongs to this URL.
    log_.clear();
    URLSessionTransport transport(config("https://api.example.com", url), withTestCa());
    EXPECT_EQ(knownPolicy(transport), Policy::system) << url;
    EXPECT_EQ(log_.count("[Transport] Could not load SSL certificate from provided PEM URL "
                         "(nil/invalid PEM or decode failure)"),
              1)
        << url;
  }
  EXPECT_EQ(plain.requestCount(), 0u);
  // Decoded bytes that are no certificate: no pinning, without the error line.
  log_.clear();
  // QUJD is valid Base64 for the bytes ABC, so decoding succeeds and the failure comes one step
  // later, when the bytes are read as a certificate. That path logs that pinning is disabled
  // instead of the load error.
  const std::string notCert = write("abc.pem", "QUJD\n");
  URLSessionTransport transport(config("https://api.example.com", notCert), withTestCa());
  EXPECT_EQ(knownPolicy(transport), Policy::system);
  EXPECT_FALSE(log_.contains("Could not load SSL certificate"));
  EXPECT_TRUE(
      log_.contains("[Transport] SSL pinning DISABLED; using default URLSession without "
                    "delegate"));
}

TEST_F(PemUrlTest, HttpsPemUrlIsFetchedWithNormalVerification) {
  // The loader takes no session configuration, so the test CA has to be added to the system's
  // anchors for its fetch to succeed.
  ASSERT_TRUE(UrlSessionConfiguration::addSystemTrustAnchor(certs().rootCa.pem));
  TestCollector trusted(TestCollector::Mode::https);
  trusted.answer("/leaf.pem", ScriptedAnswer::reply(200, certs().leaf.certificate.pem));
  EXPECT_EQ(PemLoader::loadCertificateDer(trusted.url("/leaf.pem")), certs().leaf.certificate.der);

  TestCollector untrusted(TestCollector::Mode::httpsOtherCa);
  untrusted.answer("/leaf.pem", ScriptedAnswer::reply(200, certs().leaf.certificate.pem));
  // The same PEM from a server the system does not trust yields nothing: the pin must not come
  // over a connection that failed verification.
  EXPECT_FALSE(PemLoader::loadCertificateDer(untrusted.url("/leaf.pem")).has_value());
  EXPECT_EQ(untrusted.requestCount(), 0u);
  // The anchor would otherwise stay in force for later tests in this process and change which
  // servers they accept.
  UrlSessionConfiguration::removeAllSystemTrustAnchors();
}

// Paths of the tasks made for one server, in the order they were made.
class CreatedTasks final : public platform::UrlSessionObserver {
 public:
  explicit CreatedTasks(std::uint16_t port) : port_(port) {}
  void taskCreated(platform::UrlSessionTask& task) override {
    const auto& url = task.originalRequest().url();
    // The observer is told of tasks for other servers too, such as the one serving the PEM; the
    // port picks out the server under test.
    if (!url || url->effectivePort() != port_) return;
    std::lock_guard lock(mutex_);
    paths_.push_back(url->path());
  }
  std::vector<std::string> paths() const {
    // Returns a copy made under the lock, since tasks may be created on other threads while a test
    // reads the list.
    std::lock_guard lock(mutex_);
    return paths_;
  }

 private:
  const std::uint16_t port_;
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
};

// Fixture whose PEM URL accepts the connection but never answers, which holds a transport in the
// pending state for as long as the test wants. The API server is reachable all the while, so a
// send that does not arrive was held back by the transport.
class HangingPemTest : public PemUrlTest {
 protected:
  HangingPemTest() {
    EXPECT_TRUE(UrlSessionConfiguration::addSystemTrustAnchor(certs().rootCa.pem));
    // The server member is initialised before this body runs, so it can be scripted here.
    pemServer_->answer("/pin.pem", ScriptedAnswer::neverAnswering());
  }
  ~HangingPemTest() override { UrlSessionConfiguration::removeAllSystemTrustAnchors(); }

  SdkConfiguration hangingConfig() {
    return config("https://api.example.com", pemServer_->url("/pin.pem"));
  }
  // Sends without waiting; the future holds the result.
  static std::future<TransportResult> sendLater(TransportProtocol& transport,
                                                platform::UrlRequest request) {
    // The completion shares ownership of the promise, because it runs long after this function has
    // returned.
    auto done = std::make_shared<std::promise<TransportResult>>();
    auto future = done->get_future();
    transport.send(std::move(request),
                   {.answered = {}, .completion = [done](TransportResult result) {
                      done->set_value(std::move(result));
                    }});
    return future;
  }

  // Held by pointer so that a test can destroy the server midway; that breaks the hanging
  // connection and ends the PEM read with a failure.
  std::unique_ptr<TestCollector> pemServer_ =
      std::make_unique<TestCollector>(TestCollector::Mode::https);
  TestCollector api_{TestCollector::Mode::https};
};

TEST_F(HangingPemTest, BuiltAtOnceAndSendsWaitInOrderForThePin) {
  auto created = std::make_shared<CreatedTasks>(api_.port());
  // Registered before the transport exists, so no task can be created unnoticed.
  platform::UrlSession::addObserver(created);
  URLSessionTransport transport(hangingConfig(), withTestCa());
  // The PEM URL never answers, yet the transport is there; its trust is not known.
  EXPECT_EQ(transport.trustPolicy(), Policy::pending);
  std::vector<std::future<TransportResult>> results;
  for (const char* path : {"/1", "/2", "/3"}) {
    results.push_back(sendLater(transport, requestFor(api_.url(path))));
  }
  // Waits until the PEM request has really arrived, so the checks below are made in the middle of
  // the read and not before it began.
  ASSERT_TRUE(pemServer_->waitForRequests(1));
  EXPECT_EQ(transport.trustPolicy(), Policy::pending);
  EXPECT_EQ(api_.requestCount(), 0u);
  // Stronger than an empty collector: the waiting sends have not even been turned into tasks.
  EXPECT_TRUE(created->paths().empty());

  // The PEM URL fails at last: no pin, the system's verification, and the sends go out in order.
  pemServer_.reset();
  for (auto& result : results) {
    ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(result.get().has_value());
  }
  EXPECT_EQ(transport.trustPolicy(), Policy::system);
  // Order is checked where tasks are created, because the requests may travel on separate
  // connections and arrive in any order.
  EXPECT_EQ(created->paths(), (std::vector<std::string>{"/1", "/2", "/3"}));
  EXPECT_EQ(api_.requestCount(), 3u);
  // The observer list outlives this test, so the entry has to be taken out again.
  platform::UrlSession::removeObserver(created.get());
}

// Destroying a transport must not leave callers waiting: the held send ends as cancelled, and the
// later end of the PEM read must not complete it a second time.
TEST_F(HangingPemTest, ReleasedBeforeThePinIsKnownCancelsItsWaitingSends) {
  auto transport = std::make_unique<URLSessionTransport>(hangingConfig(), withTestCa());
  auto answers = std::make_shared<std::vector<VernaloTransportSendAnswer>>();
  auto completions = std::make_shared<std::atomic<int>>(0);
  std::promise<TransportResult> done;
  transport->send(
      requestFor(api_.url("/waiting")),
      {.answered =
           [answers](const VernaloTransportSendAnswer& answer) { answers->push_back(answer); },
       .completion =
           [&done, completions](TransportResult result) {
             // Only the first call may set the promise, since a second set_value would throw. The
             // counter goes on counting, so an extra completion shows up in the check at the end.
             if (++*completions == 1) done.set_value(std::move(result));
           }});
  ASSERT_TRUE(pemServer_->waitForRequests(1));
  transport.reset();
  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
  const TransportResult result = future.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), SimplifiedAPIError::Kind::cancelled);
  ASSERT_EQ(answers->size(), 1u);
  // A cancelled waiting send is announced like any other failure: once, and without a status.
  EXPECT_FALSE((*answers)[0].statusCode.has_value());

  // The PEM read ends afterwards and finds no transport: nothing more happens.
  pemServer_.reset();
  // The log line is the sign that the background read has ended. Checking the counters before it
  // could pass too early.
  ASSERT_TRUE(eventually([&] { return log_.contains("Could not load SSL certificate"); }, 20s));
  EXPECT_EQ(*completions, 1);
  EXPECT_EQ(api_.requestCount(), 0u);
}

TEST_F(PemUrlTest, SendsMadeWhileThePinLoadsGoOutUnderIt) {
  // Needed for fetching the PEM, which goes by the system's anchors; the API connection gets the
  // test CA from withTestCa().
  ASSERT_TRUE(UrlSessionConfiguration::addSystemTrustAnchor(certs().rootCa.pem));
  struct Case {
    const std::string* pem;
    bool accepted;
  };
  // The API server's chain passes the system's check in both cases. Its own leaf as the pin lets
  // the send through, and the unrelated CA stops it.
  const Case cases[] = {{&certs().leaf.certificate.pem, true}, {&certs().otherCa.pem, false}};
  for (const Case& c : cases) {
    log_.clear();
    TestCollector pemServer(TestCollector::Mode::https);
    // The delay keeps the pin unknown while the send is made, so the send has to wait for it.
    pemServer.answer("/pin.pem", ScriptedAnswer::reply(200, *c.pem).withDelay(200ms));
    TestCollector api(TestCollector::Mode::https);
    URLSessionTransport transport(config("https://api.example.com", pemServer.url("/pin.pem")),
                                  withTestCa());
    Outcome outcome = sendAndWait(transport, requestFor(api.url("/sdk/events")));
    // No waiting for the policy is needed here: the send could not finish before the pin was
    // known.
    EXPECT_EQ(transport.trustPolicy(), Policy::pinned);
    EXPECT_EQ(outcome.result.has_value(), c.accepted);
    // A send that went out before the pin was known would have passed the system's check alone.
    EXPECT_EQ(api.requestCount(), c.accepted ? 1u : 0u);
    EXPECT_EQ(log_.count("SSL pinning validation failed"), c.accepted ? 0 : 1);
  }
  UrlSessionConfiguration::removeAllSystemTrustAnchors();
}

}  // namespace
}  // namespace vernalo
