/*
 * Runs URL sessions against local scripted servers and checks both what reaches the server and how
 * the task ends. Most tests build a request, send it, block until the completion has run on the
 * delegate queue, and compare the outcome with what the server recorded. Hostile answers are taken
 * by a child process running this same program, which gets its bounds through the environment and
 * reports in one printed line. The last tests push a fixed list of unlike requests through one
 * session, first one by one and then chained from completions, so that settings left over from one
 * request would show in the next.
 */
#include "platform/net/UrlSession.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>

#include "json/Json.hpp"
#include "support/common/ChildProcess.hpp"
#include "support/common/PeakMemory.hpp"
#include "support/common/TestCollector.hpp"

namespace vernalo::platform {
namespace {

using test::ScriptedAnswer;
using test::TestCollector;
using namespace std::chrono_literals;

// Without a method the request keeps none, and the server then sees GET.
UrlRequest requestFor(const std::string& url, std::optional<std::string> method = std::nullopt) {
  auto parsed = Url::parse(url);
  EXPECT_TRUE(parsed.has_value()) << url;
  UrlRequest request(*parsed);
  request.setMethod(std::move(method));
  return request;
}

// Sends `request` and waits for its completion (which must run on the session's delegate queue).
DataTaskOutcome sendAndWait(UrlSession& session, UrlRequest request) {
  // Captured by reference below, which holds because this function does not return before the
  // completion has delivered its value.
  std::promise<DataTaskOutcome> done;
  auto future = done.get_future();
  // The completion keeps its own handle on the queue, so its check does not go through the
  // session.
  auto queue = session.delegateQueue();
  session.send(std::move(request), [&done, queue](DataTaskOutcome outcome) {
    EXPECT_TRUE(queue->isCurrent());
    done.set_value(std::move(outcome));
  });
  EXPECT_EQ(future.wait_for(20s), std::future_status::ready);
  return future.get();
}

// Gives 0 for any answer, whatever its HTTP status: a 404 is 0, a refused connection -1004.
std::int64_t errorCode(const DataTaskOutcome& outcome) {
  return outcome ? 0 : outcome.error().code;
}

TEST(UrlSessionTest, EveryHttpStatusIsATransportSuccess) {
  TestCollector collector;
  auto session = UrlSession::make();
  for (int status : {200, 404, 500}) {
    // Scripts the same path anew on each turn, so the loop needs just one server and one session.
    collector.answer("/s", ScriptedAnswer::reply(status, "b").withHeader("X-Answer", "yes"));
    auto outcome = sendAndWait(*session, requestFor(collector.url("/s")));
    ASSERT_TRUE(outcome) << status << " " << outcome.error().localizedDescription;
    EXPECT_EQ(outcome->response.statusCode(), status);
    EXPECT_EQ(outcome->body, "b");
    EXPECT_EQ(outcome->response.value("x-answer"), "yes");
    EXPECT_EQ(outcome->response.httpVersion(), "HTTP/1.1");
  }
}

TEST(UrlSessionTest, GzipBodiesArriveDecoded) {
  TestCollector collector;
  std::string body(5000, 'z');
  collector.answer("/gz", ScriptedAnswer::reply(200, body).withGzip());
  auto session = UrlSession::make();
  auto outcome = sendAndWait(*session, requestFor(collector.url("/gz")));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->body, body);
  // The header still tells how the body travelled, although the body handed over is already the
  // decoded 5000 bytes. A caller must not decode it again.
  EXPECT_EQ(outcome->response.value("Content-Encoding"), "gzip");
}

TEST(UrlSessionTest, ServerThatNeverAnswersTimesOut) {
  TestCollector collector;
  collector.answer("/slow", ScriptedAnswer::neverAnswering());
  UrlSessionConfiguration configuration;
  // Set on the session rather than on the request, so this covers the configuration's value
  // reaching a request that sets none itself.
  configuration.timeoutIntervalForRequest = 300ms;
  auto session = UrlSession::make(configuration);
  auto outcome = sendAndWait(*session, requestFor(collector.url("/slow")));
  EXPECT_EQ(errorCode(outcome), -1001);
  EXPECT_EQ(outcome.error().domain, "NSURLErrorDomain");
  EXPECT_EQ(outcome.error().failingUrl, collector.url("/slow"));
}

TEST(UrlSessionTest, ResourceTimeOutBoundsTheWholeTask) {
  TestCollector collector;
  collector.answer("/slow", ScriptedAnswer::neverAnswering());
  UrlSessionConfiguration configuration;
  // The request time-out is left at its default, so it is the 300 ms bound on the whole task that
  // ends this one.
  configuration.timeoutIntervalForResource = 300ms;
  auto session = UrlSession::make(configuration);
  EXPECT_EQ(errorCode(sendAndWait(*session, requestFor(collector.url("/slow")))), -1001);
}

TEST(UrlSessionTest, TransportFailuresMapToUrlErrorCodes) {
  std::string closedUrl;
  {
    // Closed at the end of this scope, which leaves a URL whose port was just in use and now has
    // no listener: the refused connection gives -1004.
    TestCollector gone;
    closedUrl = gone.url("/x");
  }
  TestCollector collector;
  // Here the connection is made and then lost, which must be told apart from one never made: -1005
  // rather than -1004.
  collector.answer("/drop", ScriptedAnswer::droppingConnection());
  auto session = UrlSession::make();

  EXPECT_EQ(errorCode(sendAndWait(*session, requestFor(closedUrl))), -1004);
  EXPECT_EQ(errorCode(sendAndWait(*session, requestFor(collector.url("/drop")))), -1005);
  // The .invalid domain is reserved and does not resolve, so the failure is the host lookup,
  // without depending on a real name.
  EXPECT_EQ(errorCode(sendAndWait(*session, requestFor("http://no-such-host.invalid/x"))), -1003);
  EXPECT_EQ(errorCode(sendAndWait(*session, requestFor("ftp://127.0.0.1/x"))), -1002);
  // A request without a URL still completes through its handler, with -1000, instead of failing at
  // the call.
  EXPECT_EQ(errorCode(sendAndWait(*session, UrlRequest())), -1000);
}

TEST(UrlSessionTest, RedirectsAreFollowed) {
  TestCollector collector;
  collector.answer("/old", ScriptedAnswer::reply(302).withHeader("Location", "/new"));
  collector.answer("/new", ScriptedAnswer::reply(200, "moved"));
  auto session = UrlSession::make();
  auto outcome = sendAndWait(*session, requestFor(collector.url("/old")));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->body, "moved");
  // The response carries the URL that finally answered, not the one requested.
  ASSERT_TRUE(outcome->response.url());
  EXPECT_EQ(outcome->response.url()->path(), "/new");
  EXPECT_EQ(collector.requestsTo("/new").size(), 1u);
}

TEST(UrlSessionTest, CancelCompletesWithCancelled) {
  TestCollector collector;
  collector.answer("/hold", ScriptedAnswer::neverAnswering());
  auto session = UrlSession::make();
  std::promise<DataTaskOutcome> done;
  auto task = session->send(requestFor(collector.url("/hold")), [&done](DataTaskOutcome outcome) {
    done.set_value(std::move(outcome));
  });
  // Waits until the server has the request, so the cancel meets a task in flight; the case of one
  // not yet sent is the next test.
  ASSERT_TRUE(collector.waitForRequests(1));
  task->cancel();
  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(errorCode(future.get()), -999);
  // The state is completed, not some cancelled state: how the task ended is told by the error
  // alone.
  EXPECT_EQ(task->state(), UrlSessionTaskState::completed);
}

TEST(UrlSessionTest, CancelBeforeResumeNeverReachesTheNetwork) {
  TestCollector collector;
  auto session = UrlSession::make();
  std::promise<DataTaskOutcome> done;
  auto task = session->dataTask(requestFor(collector.url("/x")), [&done](DataTaskOutcome outcome) {
    done.set_value(std::move(outcome));
  });
  EXPECT_EQ(task->state(), UrlSessionTaskState::suspended);
  task->cancel();
  // A cancelled task cannot be revived: resuming it sends nothing, and the completion still gets
  // its -999.
  task->resume();
  EXPECT_EQ(errorCode(done.get_future().get()), -999);
  EXPECT_EQ(collector.requestCount(), 0u);
}

TEST(UrlSessionTest, LargePostGoesOutWithoutExpectContinue) {
  TestCollector collector;
  auto session = UrlSession::make();
  auto request = requestFor(collector.url("/upload"), "POST");
  // Two MiB, large enough for curl to add "Expect: 100-continue" by default and hold the body back
  // until the server agrees or a wait runs out.
  std::string body(2 * 1024 * 1024, 'x');
  request.setBody(body);
  request.setValue("application/octet-stream", "Content-Type");
  ASSERT_TRUE(sendAndWait(*session, request));
  auto received = collector.requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_FALSE(received[0].hasHeader("Expect"));
  EXPECT_EQ(received[0].body.size(), body.size());
}

// The requests go out one after another, so the server's record is in the order of the list: index
// 2 is PUT and index 4 is PATCH.
TEST(UrlSessionTest, MethodsAndBodiesReachTheServer) {
  TestCollector collector;
  auto session = UrlSession::make();
  for (const char* method : {"GET", "POST", "PUT", "DELETE", "PATCH"}) {
    auto request = requestFor(collector.url("/m?x=1"), method);
    if (std::string(method) != "GET") request.setBody(std::string("body-") + method);
    ASSERT_TRUE(sendAndWait(*session, request)) << method;
  }
  auto received = collector.requests();
  ASSERT_EQ(received.size(), 5u);
  EXPECT_EQ(received[0].method, "GET");
  EXPECT_EQ(received[0].query, "x=1");
  EXPECT_EQ(received[2].method, "PUT");
  EXPECT_EQ(received[2].body, "body-PUT");
  EXPECT_EQ(received[4].body, "body-PATCH");
}

// Properties are notes attached to a request for code inside the process. They must survive a copy
// of the request, yet no part of their names or values may show up in a header on the wire.
TEST(UrlSessionTest, HeaderNamesAreCaseInsensitiveAndPropertiesStayHome) {
  TestCollector collector;
  auto session = UrlSession::make();
  auto request = requestFor(collector.url("/h"), "POST");
  request.setValue("first", "x-Tremok-Value");
  // Replaces the value set above, since the names differ only in case; the count below proves that
  // a single line goes out.
  request.setValue("second", "X-TREMOK-VALUE");
  request.setBody("{}");
  request.setProperty("app.lane", "lane-id-123");
  request.setProperty("app.flush", 42);
  request.setProperty("app.skipsQueue", true);
  request.setProperty("app.refresh", json::Json{{"nested", "SecretValue"}});
  UrlRequest copy = request;
  ASSERT_NE(copy.property("app.lane"), nullptr);
  EXPECT_EQ(*copy.property("app.flush"), 42);
  EXPECT_EQ(copy.value("x-tremok-value"), "second");

  ASSERT_TRUE(sendAndWait(*session, copy));
  auto received = collector.requests();
  ASSERT_EQ(received.size(), 1u);
  int count = 0;
  for (const auto& [name, value] : received[0].headers) {
    if (equalsIgnoringCase(name, "x-tremok-value")) {
      ++count;
      EXPECT_EQ(value, "second");
    }
    // Searched for in names as well as values, so a property sent as a header of its own would be
    // caught too.
    for (const char* secret : {"lane-id-123", "app.", "SecretValue", "skipsQueue"}) {
      EXPECT_EQ(name.find(secret), std::string::npos);
      EXPECT_EQ(value.find(secret), std::string::npos);
    }
  }
  EXPECT_EQ(count, 1);
  EXPECT_EQ(received[0].body, "{}");
}

TEST(UrlSessionTest, MetricsAndObserversSeeEveryTask) {
  // Both delegate and observer, so the two sources write into one list and their order relative to
  // each other can be checked.
  struct Recorder : UrlSessionDelegate, UrlSessionObserver {
    std::mutex mutex;
    std::vector<std::string> events;
    void didFinishCollectingMetrics(UrlSessionTask& task,
                                    const UrlSessionTaskMetrics& metrics) override {
      std::lock_guard lock(mutex);
      // A failed ASSERT returns from this method before its event is recorded, so the comparison
      // of events fails as well.
      ASSERT_EQ(metrics.transactionMetrics.size(), 1u);
      const auto& transaction = metrics.transactionMetrics[0];
      EXPECT_EQ(transaction.statusCode, 201);
      EXPECT_EQ(transaction.remoteAddress, "127.0.0.1");
      EXPECT_EQ(transaction.networkProtocolName, "http/1.1");
      // The body "12345" is five bytes, and with no compression the task's own count of received
      // bytes is the same.
      EXPECT_EQ(transaction.countOfResponseBodyBytesAfterDecoding, 5);
      EXPECT_EQ(task.countOfBytesReceived(), 5);
      ASSERT_TRUE(transaction.responseEndDate);
      EXPECT_GE(*transaction.responseEndDate, transaction.fetchStartDate);
      events.push_back("metrics");
    }
    void taskCreated(UrlSessionTask& task) override {
      std::lock_guard lock(mutex);
      events.push_back("created");
    }
    void taskFinished(UrlSessionTask& task, const UrlSessionTaskMetrics* metrics) override {
      std::lock_guard lock(mutex);
      // The pointer is null for a task without metrics; a name of its own makes that case stand
      // out in the comparison.
      events.push_back(metrics != nullptr ? "finished" : "finished-no-metrics");
    }
  };
  TestCollector collector;
  collector.answer("/m", ScriptedAnswer::reply(201, "12345"));
  auto recorder = std::make_shared<Recorder>();
  UrlSession::addObserver(recorder);
  auto session = UrlSession::make(UrlSessionConfiguration(), recorder);
  ASSERT_TRUE(sendAndWait(*session, requestFor(collector.url("/m"))));
  // Observers are registered for the process, not for one session, so a recorder left in place
  // would also hear the tasks of later tests.
  UrlSession::removeObserver(recorder.get());
  std::lock_guard lock(recorder->mutex);
  // Read right after the completion has run, so the observer's last event must have been recorded
  // by then.
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"created", "metrics", "finished"}));
}

TEST(UrlSessionTest, ConnectionsAreReused) {
  TestCollector collector;
  struct Reuse : UrlSessionDelegate {
    std::atomic<int> reused{0};
    void didFinishCollectingMetrics(UrlSessionTask&, const UrlSessionTaskMetrics& m) override {
      if (m.transactionMetrics.at(0).isReusedConnection) ++reused;
    }
  };
  auto delegate = std::make_shared<Reuse>();
  auto session = UrlSession::make(UrlSessionConfiguration(), delegate);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sendAndWait(*session, requestFor(collector.url("/r"))));
  // The first request opens the connection and the other two find it: three requests, two reuses.
  EXPECT_EQ(delegate->reused.load(), 2);
}

// The last outside reference goes away while the answer is still 100 ms off. The completion must
// come with the real answer, not with a cancellation.
TEST(UrlSessionTest, DroppingTheSessionLetsRunningTasksFinish) {
  TestCollector collector;
  collector.answer("/d", ScriptedAnswer::reply(200, "late").withDelay(100ms));
  std::promise<DataTaskOutcome> done;
  {
    auto session = UrlSession::make();
    session->send(requestFor(collector.url("/d")),
                  [&done](DataTaskOutcome outcome) { done.set_value(std::move(outcome)); });
  }
  auto outcome = done.get_future().get();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->body, "late");
}

TEST(UrlSessionTest, InvalidateAndCancelCancelsRunningTasks) {
  TestCollector collector;
  collector.answer("/hold", ScriptedAnswer::neverAnswering());
  auto session = UrlSession::make();
  std::promise<DataTaskOutcome> done;
  session->send(requestFor(collector.url("/hold")),
                [&done](DataTaskOutcome outcome) { done.set_value(std::move(outcome)); });
  // Without this wait the invalidation could come before the request has left, and no running task
  // would be tested.
  ASSERT_TRUE(collector.waitForRequests(1));
  session->invalidateAndCancel();
  EXPECT_EQ(errorCode(done.get_future().get()), -999);
  // Tasks made after invalidation never go out.
  EXPECT_EQ(errorCode(sendAndWait(*session, requestFor(collector.url("/late")))), -999);
  EXPECT_EQ(collector.requestsTo("/late").size(), 0u);
}

// A long run with a steady number of requests in flight keeps to as many connections: finished
// transfers leave theirs open for the next ones, across bursts too. Completions run on the delegate
// queue, one at a time.
TEST(UrlSessionTest, ARunOfRequestsKeepsToAsManyConnectionsAsItHasInFlight) {
  constexpr int kRequests = 1000;
  constexpr int kInFlight = 8;
  TestCollector collector;
  collector.answer("/run", ScriptedAnswer::reply(200, R"({"ok":true})"));
  auto session = UrlSession::make();
  auto queue = session->delegateQueue();
  std::mutex mutex;
  std::condition_variable allDone;
  int started = 0;
  int finished = 0;
  int failures = 0;
  std::atomic<int> inside{0};
  std::atomic<bool> misplaced{false};
  // Captures itself by reference so that a completion can start the next request. Each of the
  // eight first sends thus begins a chain that has one request in flight at a time.
  std::function<void()> sendOne = [&] {
    session->send(requestFor(collector.url("/run"), "POST"), [&](DataTaskOutcome outcome) {
      // The counter is raised on entry and lowered on leaving, so a value other than 0 here means
      // that two completions overlap.
      if (inside.fetch_add(1) != 0 || !queue->isCurrent()) misplaced = true;
      bool next = false;
      {
        std::lock_guard lock(mutex);
        ++finished;
        if (!outcome) ++failures;
        // The next request is claimed under the lock before it is sent, so the chains together
        // start exactly kRequests, however their completions interleave.
        next = started < kRequests;
        if (next) ++started;
        if (finished == kRequests) allDone.notify_one();
      }
      inside.fetch_sub(1);
      if (next) sendOne();
    });
  };
  {
    std::lock_guard lock(mutex);
    // The first eight are counted before any is sent, because completions already run while the
    // loop below is still sending. Counting them later would let a chain claim requests on too low
    // a number and send more than 1000.
    started = kInFlight;
  }
  for (int i = 0; i < kInFlight; ++i) sendOne();
  std::unique_lock lock(mutex);
  ASSERT_TRUE(allDone.wait_for(lock, 120s, [&] { return finished == kRequests; }));
  EXPECT_EQ(failures, 0);
  EXPECT_FALSE(misplaced);
  EXPECT_EQ(collector.requestCount(), static_cast<std::size_t>(kRequests));
  // Eight chains with one request each need eight connections at most; a ninth would mean that a
  // finished transfer's connection was not reused.
  EXPECT_LE(collector.connectionCount(), static_cast<std::size_t>(kInFlight));

  // A later burst finds the connections still open.
  lock.unlock();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sendAndWait(*session, requestFor(collector.url("/run"))));
  EXPECT_LE(collector.connectionCount(), static_cast<std::size_t>(kInFlight));
}

// The four names carry a case from HostileAnswersFailTheTaskWithinItsBounds to its child process.
// In an ordinary run the URL is not set, and the child test skips itself.
constexpr const char* kHostileUrl = "VERNALO_HOSTILE_URL";
constexpr const char* kHostileBodyBytes = "VERNALO_HOSTILE_BODY_BYTES";
constexpr const char* kHostileHeaderBytes = "VERNALO_HOSTILE_HEADER_BYTES";
constexpr const char* kHostileTimeoutMs = "VERNALO_HOSTILE_TIMEOUT_MS";

// One hostile case from the inside: a task against the parent's collector with the bounds of the
// environment, in a process that runs nothing else, so the peak is what the session took. Prints
// "hostile code=<URL error or 0> received=<bytes> peak=<bytes> failing=<URL>".
TEST(UrlSessionHostileChild, OneTaskAndThePeakMemoryItTook) {
  const char* url = std::getenv(kHostileUrl);
  if (url == nullptr) GTEST_SKIP() << "run by HostileAnswersFailTheTaskWithinItsBounds";
  UrlSessionConfiguration configuration;
  // The parent sets these variables together with the URL, so once the URL is found the others are
  // read without a check.
  configuration.maximumResponseBytes = std::stoll(std::getenv(kHostileBodyBytes));
  configuration.maximumHeaderBytes = std::stoll(std::getenv(kHostileHeaderBytes));
  configuration.timeoutIntervalForResource =
      std::chrono::milliseconds(std::stoll(std::getenv(kHostileTimeoutMs)));
  // curl is loaded on the process's first request: loaded before the measure, its mapping is no
  // part of the task's peak.
  sendAndWait(*UrlSession::make(), requestFor("http://127.0.0.1:9/"));
  auto session = UrlSession::make(configuration);
  std::promise<DataTaskOutcome> done;
  auto future = done.get_future();
  // Begins after the warm-up and after the session is built, so what those took is not charged to
  // the task.
  testing::PeakMemory memory;
  auto task =
      session->send(requestFor(url), [&done](DataTaskOutcome o) { done.set_value(std::move(o)); });
  ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
  // Read before the outcome is taken out and printed, so that the report's own work stays out of
  // the figure.
  const std::int64_t peak = memory.bytes();
  const auto outcome = future.get();
  // The line is read back by the parent's sscanf, so both formats must change together. After a
  // success the last field is empty, which the parent accepts by asking for three values.
  std::printf("hostile code=%lld received=%lld peak=%lld failing=%s\n",
              static_cast<long long>(errorCode(outcome)),
              static_cast<long long>(task->countOfBytesReceived()), static_cast<long long>(peak),
              outcome ? "" : outcome.error().failingUrl.value_or("").c_str());
}

// Hostile answers end the task with an error as soon as a bound is passed, having taken in no more
// than the bound and having held no more than twice the bound at any time (the receive buffer never
// doubles past it); a stream that never ends runs into the task's time-out. Each case runs in a
// process of its own, the collector here, and reports the peak memory the task took.
TEST(UrlSessionTest, HostileAnswersFailTheTaskWithinItsBounds) {
  constexpr std::int64_t kMiB = 1024 * 1024;
  // The largest text the JSON parser takes, used as the response bound in two of the cases.
  constexpr auto kParserLimit = static_cast<std::int64_t>(json::kMaxParseBytes);
  struct Case {
    // The defaults suit an ordinary answer; a case lowers the one bound it is about and leaves the
    // others wide, so it is clear which one ended the task.
    const char* name;
    ScriptedAnswer answer;
    std::int64_t maximumResponseBytes = kDefaultMaximumResponseBytes;
    std::int64_t maximumHeaderBytes = kDefaultMaximumHeaderBytes;
    std::chrono::milliseconds resourceTimeout = 30s;
    std::int64_t expected = 0;
  };
  // Passing the body bound gives -1103, passing a header bound -1011, and running out of time
  // -1001. The bomb is 16 MiB of zeros, which travels as far less than its 1 MiB cap, so the
  // decoded size has to be what counts. The header bytes case sends 100 values of 2048 bytes,
  // 204800 in all, against a bound of 65536.
  const Case cases[] = {
      {"endless body", ScriptedAnswer::endless(), kMiB, kDefaultMaximumHeaderBytes, 30s, -1103},
      {"endless body at the parser's limit (the SDK's sessions)", ScriptedAnswer::endless(),
       kParserLimit, kDefaultMaximumHeaderBytes, 30s, -1103},
      {"endless body of odd reads at the parser's limit",
       ScriptedAnswer::endless(std::string(16 * 1024 + 7, 'o')), kParserLimit,
       kDefaultMaximumHeaderBytes, 30s, -1103},
      {"compression bomb", ScriptedAnswer::reply(200, std::string(16 * kMiB, '\0')).withGzip(),
       kMiB, kDefaultMaximumHeaderBytes, 30s, -1103},
      {"announced length beyond the bound", ScriptedAnswer::reply(200, std::string(2 * kMiB, 'l')),
       kMiB, kDefaultMaximumHeaderBytes, 30s, -1103},
      {"header flood",
       ScriptedAnswer::reply(200, "{}").withRepeatedHeader("X-Flood", "f",
                                                           2 * kDefaultMaximumHeaderCount),
       kDefaultMaximumResponseBytes, kDefaultMaximumHeaderBytes, 30s, -1011},
      {"header bytes",
       ScriptedAnswer::reply(200, "{}").withRepeatedHeader("X-Big", std::string(2048, 'h'), 100),
       kDefaultMaximumResponseBytes, 64 * 1024, 30s, -1011},
      // Small pieces, so the stream cannot reach the bound within the time-out on a fast machine.
      {"endless trickle within the bounds", ScriptedAnswer::endless(std::string(16, 't')),
       kDefaultMaximumResponseBytes, kDefaultMaximumHeaderBytes, 200ms, -1001},
  };
  // The process id keeps two runs on one machine from writing into each other's logs.
  const auto folder =
      std::filesystem::temp_directory_path() / ("vernalo-hostile-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestCollector collector;
    collector.answer("/hostile", c.answer);
    const auto log = folder / ("case-" + std::to_string(++n) + ".log");
    // The filter picks the child test alone. The 120 s given here lie above the child's own wait
    // of 60 s, so a stuck task is reported by the child first.
    const int status = testing::runThisProgram(
        "UrlSessionHostileChild.*",
        {std::string(kHostileUrl) + "=" + collector.url("/hostile"),
         std::string(kHostileBodyBytes) + "=" + std::to_string(c.maximumResponseBytes),
         std::string(kHostileHeaderBytes) + "=" + std::to_string(c.maximumHeaderBytes),
         std::string(kHostileTimeoutMs) + "=" + std::to_string(c.resourceTimeout.count())},
        log, 120s);
    const std::string output = testing::contentOf(log);
    ASSERT_EQ(status, 0) << output;
    long long code = 1, received = -1, peak = -1;
    char failing[512] = {};
    // The test framework prints around the report in the same log, so the line is searched for
    // rather than expected at the start.
    const auto at = output.find("hostile code=");
    ASSERT_NE(at, std::string::npos) << output;
    // The width 511 leaves room for the terminating zero in the buffer of 512.
    ASSERT_GE(
        std::sscanf(output.c_str() + at, "hostile code=%lld received=%lld peak=%lld failing=%511s",
                    &code, &received, &peak, failing),
        3)
        << output;
    EXPECT_EQ(code, c.expected);
    EXPECT_EQ(std::string(failing), collector.url("/hostile"));
    // Counted after decoding for the bomb, so this fails if the session takes in a whole oversized
    // piece before it looks at the bound.
    EXPECT_LE(received, c.maximumResponseBytes);
    std::printf(
        "[ hostile  ] %-56s cap %9lld B  received %9lld B  peak %9lld B = %.2f x cap (%s)\n",
        c.name, static_cast<long long>(c.maximumResponseBytes), received, peak,
        static_cast<double>(peak) / static_cast<double>(c.maximumResponseBytes),
        testing::PeakMemory::source());
    ::testing::Test::RecordProperty(std::string("peak bytes: ") + c.name, std::to_string(peak));
    // The factor of two leaves room for a growing buffer, where the old and the new block exist
    // side by side while the content moves: a cap of 1 MiB allows a peak of 2 MiB.
    EXPECT_LE(peak, 2 * c.maximumResponseBytes);
  }
  // With an error code given, a failed clean-up does not throw and so cannot fail the test. An
  // ASSERT in the loop returns before this point, which leaves the logs in place for a look.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

TEST(UrlSessionTest, RepeatedHeaderLinesAreJoinedInOrder) {
  TestCollector collector;
  // The 1502 lines scripted here must stay within the default header bounds. The last one is spelt
  // in lower case and still has to join the same field.
  collector.answer("/joined", ScriptedAnswer::reply(200, "{}")
                                  .withHeader("X-Once", "1")
                                  .withRepeatedHeader("X-Many", "v", 1500)
                                  .withHeader("x-many", "last"));
  auto session = UrlSession::make();
  auto outcome = sendAndWait(*session, requestFor(collector.url("/joined")));
  ASSERT_TRUE(outcome);
  std::string expected;
  // Builds "v, v, ..., v" with 1500 entries, the separator coming before each one but the first.
  for (int i = 0; i < 1500; ++i) expected += i == 0 ? "v" : ", v";
  expected += ", last";
  EXPECT_EQ(outcome->response.value("X-MANY"), expected);
  EXPECT_EQ(outcome->response.value("x-once"), "1");
}

TEST(UrlSessionTest, SecureRequestsNeverFollowARedirectToPlainHttp) {
  TestCollector plain;
  TestCollector secure(TestCollector::Mode::https);
  // Leads from https to http. The session must stop with -1002, and the plain server's count of 0
  // shows that not even a first request went there.
  secure.answer("/down", ScriptedAnswer::reply(302).withHeader("Location", plain.url("/x")));
  // A relative location keeps the scheme, so this redirect stays on https and is followed;
  // refusing redirects altogether would not pass.
  secure.answer("/across", ScriptedAnswer::reply(302).withHeader("Location", "/there"));
  secure.answer("/there", ScriptedAnswer::reply(200, "safe"));
  UrlSessionConfiguration configuration;
  // The server's certificate comes from the tests' own CA, which the system does not know, so
  // without this both requests would fail on trust.
  configuration.additionalTrustAnchorsPem = {TestCollector::certificates().rootCa.pem};
  auto session = UrlSession::make(configuration);

  EXPECT_EQ(errorCode(sendAndWait(*session, requestFor(secure.url("/down")))), -1002);
  EXPECT_EQ(plain.requestCount(), 0u);
  auto across = sendAndWait(*session, requestFor(secure.url("/across")));
  ASSERT_TRUE(across);
  EXPECT_EQ(across->body, "safe");
}

// After a completion, with nothing else in flight, the network loop watches briefly for the
// caller's next request before it sleeps. Requests sent at moments spread before, across and after
// the end of that watch: each is taken and answered, none waits for a wake-up that never comes.
TEST(UrlSessionTest, RequestsSentAroundTheEndOfTheLoopsWatchAreEachAnswered) {
  using Clock = std::chrono::steady_clock;
  TestCollector collector;
  collector.answerOtherwise(ScriptedAnswer::reply(200));
  auto session = UrlSession::make();
  const auto request = requestFor(collector.url("/next"));
  auto answeredAt = Clock::now();
  for (int pass = 0; pass < 3; ++pass) {
    // Steps from 0 to 150 us by 3 make 51 moments, and three passes make 153 requests.
    for (auto delay = 0us; delay <= 150us; delay += 3us) {
      // Sent `delay` after the network thread ran the previous completion.
      while (Clock::now() < answeredAt + delay) {
      }
      // Shared with the completion, because the ASSERT below can leave the test while a request is
      // still outstanding.
      auto answered = std::make_shared<std::promise<Clock::time_point>>();
      auto future = answered->get_future();
      session->send(request, [answered](DataTaskOutcome outcome) {
        EXPECT_TRUE(outcome);
        // Taken inside the completion, not after the wait, so the next delay does not include the
        // time this thread needs to wake up.
        answered->set_value(Clock::now());
      });
      ASSERT_EQ(future.wait_for(10s), std::future_status::ready)
          << "sent " << delay.count() << " us after an answer, pass " << pass;
      answeredAt = future.get();
    }
  }
}

// A session reuses its easy handles and sets on each only what differs from the request before.
// Requests that differ in method, body, headers, time-out, redirects and trust, in an order where
// each follows one unlike it: each reaches the server, and ends, as its own.
// A run of requests of every kind on one session, so each is sent on a handle a different one
// used before: servers (plain, trusted TLS, TLS of another CA), methods, bodies, headers,
// redirects, time-outs and failures. Each must go out as its own request.
class ReusedHandleRun {
 public:
  // One request and what must come of it. The server is a pointer to a member of the run that made
  // the step, so steps are of use only while that run lives.
  struct Step {
    TestCollector* server;
    std::string path;
    std::optional<std::string> method;
    // No body and an empty body are different cases: "/h" posts an empty one, the step after it
    // has none.
    std::optional<std::string> body;
    std::optional<std::string> header;     // sent as "X-Step: <value>"
    std::chrono::milliseconds timeout{0};  // 0: the request's default
    std::int64_t code = 0;                 // 0: answered
    // Left empty for steps that are checked by what the server recorded; lastReceived() and
    // check() both branch on it.
    std::string answer;                    // the body expected, when one is
  };

  ReusedHandleRun() {
    plain_.answerOtherwise(ScriptedAnswer::reply(200));
    secure_.answerOtherwise(ScriptedAnswer::reply(200));
    plain_.answer("/hop", ScriptedAnswer::reply(302).withHeader("Location", "/landed"));
    plain_.answer("/landed", ScriptedAnswer::reply(200, "landed"));
    plain_.answer("/never", ScriptedAnswer::neverAnswering());
    // Comes right after the step with a 300 ms time-out and answers after 400 ms. If that time-out
    // stayed on the handle, this step would end with -1001 instead of "late".
    plain_.answer("/slow", ScriptedAnswer::reply(200, "late").withDelay(400ms));
    // Points at a path the plain server does answer, so a session that followed it would succeed
    // and raise the plain server's count.
    secure_.answer("/down",
                   ScriptedAnswer::reply(302).withHeader("Location", plain_.url("/landed")));
    UrlSessionConfiguration configuration;
    // Covers the server in secure_ but not the one in untrusted_, whose step therefore ends with
    // -1202 between steps that must go on working.
    configuration.additionalTrustAnchorsPem = {TestCollector::certificates().rootCa.pem};
    session_ = UrlSession::make(configuration);
    // server, path, method, body, X-Step header, time-out, error code, answer
    steps_ = {
        {&plain_, "/a", "POST", "one", "a", 0ms, 0, ""},
        {&secure_, "/b", std::nullopt, std::nullopt, std::nullopt, 0ms, 0, ""},
        {&plain_, "/c", "HEAD", std::nullopt, "c", 0ms, 0, ""},
        {&plain_, "/d", "PUT", "four", std::nullopt, 0ms, 0, ""},
        {&untrusted_, "/e", std::nullopt, std::nullopt, std::nullopt, 0ms, -1202, ""},
        {&plain_, "/f", "DELETE", std::nullopt, "f", 0ms, 0, ""},
        {&secure_, "/g", "POST", "seven", "g", 0ms, 0, ""},
        {&plain_, "/hop", std::nullopt, std::nullopt, std::nullopt, 0ms, 0, "landed"},
        {&secure_, "/down", std::nullopt, std::nullopt, std::nullopt, 0ms, -1002, ""},
        {&plain_, "/hop", "GET", std::nullopt, "hop", 0ms, 0, "landed"},
        {&plain_, "/never", std::nullopt, std::nullopt, std::nullopt, 300ms, -1001, ""},
        {&plain_, "/slow", std::nullopt, std::nullopt, std::nullopt, 0ms, 0, "late"},
        {&plain_, "/h", "POST", "", std::nullopt, 0ms, 0, ""},
        {&plain_, "/i", std::nullopt, std::nullopt, "i", 0ms, 0, ""},
        {&secure_, "/j", "PATCH", "fifteen", std::nullopt, 0ms, 0, ""},
        {&plain_, "/k", "HEAD", std::nullopt, std::nullopt, 0ms, 0, ""},
        {&plain_, "/l", "OPTIONS", std::nullopt, std::nullopt, 0ms, 0, ""},
        // Header lines alike, then each unlike the one before only in the header's value.
        {&plain_, "/m", "POST", "m", "same", 0ms, 0, ""},
        {&plain_, "/n", "POST", "n", "same", 0ms, 0, ""},
        {&plain_, "/o", "POST", "o", "same, and longer", 0ms, 0, ""},
        {&plain_, "/p", "POST", "p", "sam", 0ms, 0, ""},
        {&plain_, "/q", "POST", "q", std::nullopt, 0ms, 0, ""},
    };
  }

  UrlSession& session() { return *session_; }
  const std::vector<Step>& steps() const { return steps_; }
  std::size_t plainCount() const { return plain_.requestCount(); }

  UrlRequest request(const Step& step) const {
    auto request = requestFor(step.server->url(step.path), step.method);
    // Passes the optional on as it is, so a step without a body does not turn into one with an
    // empty body.
    request.setBody(step.body);
    if (step.header) request.setValue(*step.header, "X-Step");
    // Zero is not handed on as a time-out; it leaves the request at its default.
    if (step.timeout > 0ms) request.setTimeoutInterval(step.timeout);
    return request;
  }

  // What reached the server for an answered step, read right after its completion: the server
  // records a request before it answers.
  std::optional<test::RecordedRequest> lastReceived(const Step& step) const {
    // Nothing is looked up for a failed step, which may not have reached the server, nor for one
    // with an expected text. The last record belongs to this step only because the run has one
    // request in flight at a time.
    if (step.code != 0 || !step.answer.empty()) return std::nullopt;
    return step.server->requests().back();
  }

  // `plainBefore`: the plain server's count of requests before the step was sent.
  void check(std::size_t index, const DataTaskOutcome& outcome,
             const std::optional<test::RecordedRequest>& received, std::size_t plainBefore,
             std::size_t plainAfter) const {
    const Step& step = steps_[index];
    SCOPED_TRACE(::testing::Message() << "step " << index << " " << step.path);
    // Ends the check of this step on a mismatch, since what follows depends on which way the
    // request ended.
    ASSERT_EQ(errorCode(outcome), step.code);
    if (step.code != 0) {
      // For "/down" this shows that the redirect was not followed. "/never" is left out because it
      // goes to the plain server itself and raises the count.
      if (step.server != &plain_) {
        EXPECT_EQ(plainAfter, plainBefore);
      }
      return;
    }
    EXPECT_EQ(outcome->body, step.answer);
    if (!step.answer.empty()) return;  // redirected: what reached the server is curl's GET
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(received->path, step.path);
    EXPECT_EQ(received->method, step.method.value_or("GET"));
    EXPECT_EQ(received->body, step.body.value_or(""));
    // Compares optionals, so a step without the header requires its absence: "/q" sends none right
    // after "/p" sent "sam".
    EXPECT_EQ(received->header("X-Step"), step.header);
    // Also true for a step without a method. It catches a length left behind by the request
    // before, as when "/i" follows the POST "/h"; a POST is exempt.
    if (!step.body && step.method != "POST") {
      EXPECT_FALSE(received->hasHeader("Content-Length"));
    }
    EXPECT_FALSE(received->hasHeader("Expect"));
  }

 private:
  // The servers are declared before the session, so on destruction the session goes first, while
  // they still stand.
  TestCollector plain_;
  TestCollector secure_{TestCollector::Mode::https};
  TestCollector untrusted_{TestCollector::Mode::httpsOtherCa};
  std::shared_ptr<UrlSession> session_;
  std::vector<Step> steps_;
};

// The caller waits for each answer before it sends the next request.
TEST(UrlSessionTest, EachRequestOnAReusedHandleIsItsOwn) {
  ReusedHandleRun run;
  for (std::size_t i = 0; i < run.steps().size(); ++i) {
    const auto& step = run.steps()[i];
    // Taken anew before each send, as earlier steps have already raised the count.
    const std::size_t before = run.plainCount();
    auto outcome = sendAndWait(run.session(), run.request(step));
    run.check(i, outcome, run.lastReceived(step), before, run.plainCount());
  }
}

// Each request is sent from the completion of the one before, on the delegate queue: the handle
// the finished request used is still being handed back to the pool while the next one is queued.
TEST(UrlSessionTest, EachRequestSentFromThePreviousCompletionIsItsOwn) {
  ReusedHandleRun run;
  struct Seen {
    // Starts out as an error, so a slot that no completion has filled does not pass for an
    // answered step.
    DataTaskOutcome outcome = std::unexpected(PlatformError::url(UrlErrorCode::unknown));
    std::optional<test::RecordedRequest> received;
    std::size_t plainBefore = 0;
    std::size_t plainAfter = 0;
  };
  // Sized in full before the first send: completions write by index on the delegate queue, and the
  // vector must not move meanwhile.
  std::vector<Seen> seen(run.steps().size());
  std::promise<void> allDone;
  // Calls itself from the completion, so it is captured by reference and has to outlive the chain,
  // while the index is captured by value for each step.
  std::function<void(std::size_t)> sendFrom = [&](std::size_t i) {
    seen[i].plainBefore = run.plainCount();
    run.session().send(run.request(run.steps()[i]), [&, i](DataTaskOutcome outcome) {
      seen[i].outcome = std::move(outcome);
      // Read before the next request is sent; afterwards the last record on the server could
      // already be the next step's.
      seen[i].received = run.lastReceived(run.steps()[i]);
      seen[i].plainAfter = run.plainCount();
      if (i + 1 < run.steps().size()) {
        sendFrom(i + 1);
      } else {
        allDone.set_value();
      }
    });
  };
  sendFrom(0);
  // Besides waiting for the end of the chain, this makes the results written on the delegate queue
  // visible here. The checks run on the test's own thread, after the chain, so they do not delay
  // the next send.
  ASSERT_EQ(allDone.get_future().wait_for(30s), std::future_status::ready);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    run.check(i, seen[i].outcome, seen[i].received, seen[i].plainBefore, seen[i].plainAfter);
  }
}

}  // namespace
}  // namespace vernalo::platform
