// What the app sees through a wrapped session: its own delegate's messages and answers, unchanged.

#include <gtest/gtest.h>

#include <mutex>

#include "api/pinning/SSLPinningURLSessionDelegate.hpp"
#include "monitors/netperf/MonitorFixture.hpp"
#include "monitors/netperf/NPMCompositeSessionDelegate.hpp"
#include "support/common/LogCapture.hpp"

namespace vernalo::testing {
namespace {

using platform::DataTaskOutcome;
using platform::UrlSession;

// The app's delegate: notes every message and answers responses with `answer`.
struct AppDelegate : platform::UrlSessionDelegate {
  // The status is noted before the handler is called, so the response line precedes whatever the
  // answer sets off.
  void didReceiveResponse(platform::UrlSessionTask&, const platform::HttpUrlResponse& response,
                          platform::ResponseDispositionHandler completion) override {
    note("response " + std::to_string(response.statusCode()));
    completion(answer);
  }
  void didReceiveData(platform::UrlSessionTask&, std::string_view data) override {
    note("data " + std::string(data));
  }
  void didFinishCollectingMetrics(platform::UrlSessionTask&,
                                  const platform::UrlSessionTaskMetrics&) override {
    note("metrics");
  }
  // The last message of a task. The promise can be fulfilled once, so each AppDelegate serves a
  // single task; a second completion would throw.
  void didCompleteWithError(platform::UrlSessionTask&,
                            const std::optional<platform::PlatformError>& error) override {
    note(error ? "error " + std::to_string(error->code) : std::string("complete"));
    ended.set_value();
  }
  // Session callbacks append here while the test thread may be reading, hence the lock.
  void note(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  // Returns a copy taken under the lock. A timeout after 20 seconds fails the test but still
  // returns the lines gathered so far, which shows where the sequence stopped.
  std::vector<std::string> waitForLines() {
    EXPECT_EQ(endedFuture.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    std::lock_guard lock(mutex);
    return lines;
  }

  platform::UrlSessionResponseDisposition answer = platform::UrlSessionResponseDisposition::allow;
  std::mutex mutex;
  std::vector<std::string> lines;
  std::promise<void> ended;
  // Must stay declared after the promise: members are initialised in declaration order, and this
  // one is taken from it.
  std::future<void> endedFuture = ended.get_future();
};

TEST_F(MonitorTest, TheAppDelegateHearsEveryMessageAndItsAnswersStandWhileTheTaskIsMeasured) {
  struct Case {
    const char* name;
    platform::UrlSessionResponseDisposition answer;
    std::vector<std::string> expected;
  };
  // Cancelling at the response means no data line, and the task ends with -999, the platform's
  // code for a cancelled request. Metrics arrive before the final message in both cases.
  const Case cases[] = {
      {"allowed",
       platform::UrlSessionResponseDisposition::allow,
       {"response 200", "data hello", "metrics", "complete"}},
      {"cancelled by the app",
       platform::UrlSessionResponseDisposition::cancel,
       {"response 200", "metrics", "error -999"}},
  };
  for (const auto& c : cases) {
    // Drops the previous case's report, so that reports(1) below waits for this case's own.
    service.clearRequests();
    auto app = std::make_shared<AppDelegate>();
    app->answer = c.answer;
    auto session = UrlSession::make(platform::UrlSessionConfiguration::defaultConfiguration(), app);
    // The session was made through the exchanged factory, so its delegate is the composite, with
    // the app's delegate held inside it.
    auto* composite = dynamic_cast<NPMCompositeSessionDelegate*>(session->delegate().get());
    ASSERT_NE(composite, nullptr) << c.name;
    EXPECT_EQ(composite->original(), app) << c.name;

    session->dataTask(requestFor(hostUrl("/delegated")))->resume();
    EXPECT_EQ(app->waitForLines(), c.expected) << c.name;
    // Measured either way: the task ended with an HTTP response.
    auto metrics = reports(1);
    ASSERT_EQ(metrics.size(), 1u) << c.name;
    EXPECT_EQ(metrics[0]["responseCode"], 200) << c.name;
  }
}

TEST_F(MonitorTest, ARefusedDelegateTaskOnAWrappedSessionEndsWithoutARecordOrAReport) {
  auto app = std::make_shared<AppDelegate>();
  auto session = UrlSession::make(platform::UrlSessionConfiguration::defaultConfiguration(), app);
  // Switched off after the session was made: the composite is in place, but the task gets no
  // record when it is created.
  monitor().setEnabled(false);
  LogCapture log;
  auto task = session->dataTask(requestFor(hostUrl("/refused")));
  task->resume();
  EXPECT_EQ(app->waitForLines().back(), "complete");
  // The composite still hears of the task's end, looks for a record, finds none and logs that.
  EXPECT_TRUE(
      log.contains("No initial metric found for task " + std::to_string(task->taskIdentifier())));
  EXPECT_EQ(monitor().openRecordCount(), 0u);
  EXPECT_EQ(service.requestCount(), 0u);
}

TEST_F(MonitorTest, CompletionValuesAreTheSameWithMonitoringOnAndOff) {
  // The status, body and header differ from the host's default answer of 200 "hello", so a match
  // can't come from that default.
  host.answer("/same", Answer::reply(203, "same body").withHeader("X-Kind", "k"));
  auto session = UrlSession::make();
  std::vector<std::tuple<int, std::string, std::optional<std::string>>> seen;
  // One session serves both rounds, so the monitor's switch is the one thing that changes between
  // them.
  for (bool on : {true, false}) {
    monitor().setEnabled(on);
    Awaited<DataTaskOutcome> done;
    session->dataTask(requestFor(hostUrl("/same")), done.completion())->resume();
    auto outcome = done.get();
    ASSERT_TRUE(outcome);
    seen.emplace_back(outcome->response.statusCode(), outcome->body,
                      outcome->response.value("X-Kind"));
  }
  EXPECT_EQ(seen[0], seen[1]);
  // Equality alone would also hold if both rounds returned the same wrong answer; this pins the
  // value.
  EXPECT_EQ(std::get<0>(seen[0]), 203);
}

TEST_F(MonitorTest, UnderTheCompositeTheSystemVerdictAndAPinDecideAsWithoutIt) {
  test::TestCollector secureHost(test::TestCollector::Mode::https);
  secureHost.answerOtherwise(Answer::reply(200, "secure"));
  const auto& certificates = test::TestCollector::certificates();
  auto configuration = platform::UrlSessionConfiguration::defaultConfiguration();
  // Adds the test root to the trusted anchors so the system accepts the host's chain. The third
  // case then fails because of its pin and not because of the system verdict.
  configuration.additionalTrustAnchorsPem = {certificates.rootCa.pem};
  const auto url = "https://localhost:" + std::to_string(secureHost.port()) + "/s";

  struct Case {
    const char* name;
    std::shared_ptr<platform::UrlSessionDelegate> delegate;
    bool succeeds;
  };
  const Case cases[] = {
      {"no delegate: the system verdict", nullptr, true},
      {"pinned to the test root",
       std::make_shared<SSLPinningURLSessionDelegate>(
           *PinnedCertificate::fromDer(certificates.rootCa.der)),
       true},
      {"pinned to an unrelated root",
       std::make_shared<SSLPinningURLSessionDelegate>(
           *PinnedCertificate::fromDer(certificates.otherCa.der)),
       false},
  };
  for (const auto& c : cases) {
    auto session = UrlSession::make(configuration, c.delegate);
    // Holds for the null delegate too: a session without a delegate is wrapped as well.
    ASSERT_NE(dynamic_cast<NPMCompositeSessionDelegate*>(session->delegate().get()), nullptr);
    Awaited<DataTaskOutcome> done;
    session->dataTask(requestFor(url), done.completion())->resume();
    auto outcome = done.get();
    EXPECT_EQ(outcome.has_value(), c.succeeds) << c.name;
  }
  // Records must also close for the task the pin refused. Polled, since a completion may run
  // before its record is closed.
  EXPECT_TRUE(eventually([] { return monitor().openRecordCount() == 0; }));
}

}  // namespace
}  // namespace vernalo::testing
