#include "platform/net/UrlSession.hpp"

#include <gtest/gtest.h>

#include <future>

#include "support/TestCollector.hpp"

namespace vernalo::platform {
namespace {

using test::ScriptedAnswer;
using test::TestCollector;
using namespace std::chrono_literals;

UrlRequest requestFor(const std::string& url, std::optional<std::string> method = std::nullopt) {
  auto parsed = Url::parse(url);
  EXPECT_TRUE(parsed.has_value()) << url;
  UrlRequest request(*parsed);
  request.setMethod(std::move(method));
  return request;
}

// Sends `request` and waits for its completion (which must run on the session's delegate queue).
DataTaskOutcome sendAndWait(UrlSession& session, UrlRequest request) {
  std::promise<DataTaskOutcome> done;
  auto future = done.get_future();
  auto queue = session.delegateQueue();
  session.send(std::move(request), [&done, queue](DataTaskOutcome outcome) {
    EXPECT_TRUE(queue->isCurrent());
    done.set_value(std::move(outcome));
  });
  EXPECT_EQ(future.wait_for(20s), std::future_status::ready);
  return future.get();
}

std::int64_t errorCode(const DataTaskOutcome& outcome) {
  return outcome ? 0 : outcome.error().code;
}

TEST(UrlSessionTest, EveryHttpStatusIsATransportSuccess) {
  TestCollector collector;
  auto session = UrlSession::make();
  for (int status : {200, 404, 500}) {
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
  EXPECT_EQ(outcome->response.value("Content-Encoding"), "gzip");
}

TEST(UrlSessionTest, ServerThatNeverAnswersTimesOut) {
  TestCollector collector;
  collector.answer("/slow", ScriptedAnswer::neverAnswering());
  UrlSessionConfiguration configuration;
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
  configuration.timeoutIntervalForResource = 300ms;
  auto session = UrlSession::make(configuration);
  EXPECT_EQ(errorCode(sendAndWait(*session, requestFor(collector.url("/slow")))), -1001);
}

TEST(UrlSessionTest, TransportFailuresMapToUrlErrorCodes) {
  std::string closedUrl;
  {
    TestCollector gone;
    closedUrl = gone.url("/x");
  }
  TestCollector collector;
  collector.answer("/drop", ScriptedAnswer::droppingConnection());
  auto session = UrlSession::make();

  EXPECT_EQ(errorCode(sendAndWait(*session, requestFor(closedUrl))), -1004);
  EXPECT_EQ(errorCode(sendAndWait(*session, requestFor(collector.url("/drop")))), -1005);
  EXPECT_EQ(errorCode(sendAndWait(*session, requestFor("http://no-such-host.invalid/x"))), -1003);
  EXPECT_EQ(errorCode(sendAndWait(*session, requestFor("ftp://127.0.0.1/x"))), -1002);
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
  ASSERT_TRUE(collector.waitForRequests(1));
  task->cancel();
  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(errorCode(future.get()), -999);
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
  task->resume();
  EXPECT_EQ(errorCode(done.get_future().get()), -999);
  EXPECT_EQ(collector.requestCount(), 0u);
}

TEST(UrlSessionTest, LargePostGoesOutWithoutExpectContinue) {
  TestCollector collector;
  auto session = UrlSession::make();
  auto request = requestFor(collector.url("/upload"), "POST");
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

TEST(UrlSessionTest, HeaderNamesAreCaseInsensitiveAndPropertiesStayHome) {
  TestCollector collector;
  auto session = UrlSession::make();
  auto request = requestFor(collector.url("/h"), "POST");
  request.setValue("first", "x-Tremok-Value");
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
    for (const char* secret : {"lane-id-123", "app.", "SecretValue", "skipsQueue"}) {
      EXPECT_EQ(name.find(secret), std::string::npos);
      EXPECT_EQ(value.find(secret), std::string::npos);
    }
  }
  EXPECT_EQ(count, 1);
  EXPECT_EQ(received[0].body, "{}");
}

TEST(UrlSessionTest, MetricsAndObserversSeeEveryTask) {
  struct Recorder : UrlSessionDelegate, UrlSessionObserver {
    std::mutex mutex;
    std::vector<std::string> events;
    void didFinishCollectingMetrics(UrlSessionTask& task,
                                    const UrlSessionTaskMetrics& metrics) override {
      std::lock_guard lock(mutex);
      ASSERT_EQ(metrics.transactionMetrics.size(), 1u);
      const auto& transaction = metrics.transactionMetrics[0];
      EXPECT_EQ(transaction.statusCode, 201);
      EXPECT_EQ(transaction.remoteAddress, "127.0.0.1");
      EXPECT_EQ(transaction.networkProtocolName, "http/1.1");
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
      events.push_back(metrics != nullptr ? "finished" : "finished-no-metrics");
    }
  };
  TestCollector collector;
  collector.answer("/m", ScriptedAnswer::reply(201, "12345"));
  auto recorder = std::make_shared<Recorder>();
  UrlSession::addObserver(recorder);
  auto session = UrlSession::make(UrlSessionConfiguration(), recorder);
  ASSERT_TRUE(sendAndWait(*session, requestFor(collector.url("/m"))));
  UrlSession::removeObserver(recorder.get());
  std::lock_guard lock(recorder->mutex);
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
  EXPECT_EQ(delegate->reused.load(), 2);
}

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
  ASSERT_TRUE(collector.waitForRequests(1));
  session->invalidateAndCancel();
  EXPECT_EQ(errorCode(done.get_future().get()), -999);
  // Tasks made after invalidation never go out.
  EXPECT_EQ(errorCode(sendAndWait(*session, requestFor(collector.url("/late")))), -999);
  EXPECT_EQ(collector.requestsTo("/late").size(), 0u);
}

}  // namespace
}  // namespace vernalo::platform
