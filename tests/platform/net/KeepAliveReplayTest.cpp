// A keep-alive connection that dies under a request before any byte of the answer: the session
// reports the lost connection and sends nothing more (retrying is its callers' decision), and it
// keeps reusing connections as before.

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "platform/net/UrlSession.hpp"
#include "support/common/TestCollector.hpp"

namespace vernalo::platform {
namespace {

using test::ScriptedAnswer;
using test::TestCollector;
using namespace std::chrono_literals;

DataTaskOutcome post(UrlSession& session, const std::string& url, const std::string& body) {
  UrlRequest request(*Url::parse(url));
  request.setMethod("POST");
  request.setBody(body);
  std::promise<DataTaskOutcome> done;
  auto future = done.get_future();
  session.send(std::move(request),
               [&done](DataTaskOutcome outcome) { done.set_value(std::move(outcome)); });
  EXPECT_EQ(future.wait_for(20s), std::future_status::ready);
  return future.get();
}

struct ReuseCounter : UrlSessionDelegate {
  std::atomic<int> reused{0};
  void didFinishCollectingMetrics(UrlSessionTask&, const UrlSessionTaskMetrics& m) override {
    if (!m.transactionMetrics.empty() && m.transactionMetrics.back().isReusedConnection) ++reused;
  }
};

TEST(KeepAliveReplayTest, ARequestWhoseReusedConnectionDiesIsNotSentAgainByTheSession) {
  TestCollector collector;
  collector.answerSequence("/sdk/ingest/bundles",
                           {ScriptedAnswer::closingSilently(), ScriptedAnswer::reply(200, "ok")});
  auto reuse = std::make_shared<ReuseCounter>();
  auto session = UrlSession::make(UrlSessionConfiguration(), reuse);

  ASSERT_TRUE(post(*session, collector.url("/warm"), "w"));
  // The second request goes out on the kept-alive connection, which the server closes unanswered.
  auto lost = post(*session, collector.url("/sdk/ingest/bundles"), "bundle-1");
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().domain, "NSURLErrorDomain");
  EXPECT_EQ(lost.error().code, static_cast<std::int64_t>(UrlErrorCode::networkConnectionLost));
  // The task is over: a copy sent by the HTTP library would have arrived before it ended.
  EXPECT_EQ(collector.requestsTo("/sdk/ingest/bundles").size(), 1U);

  // The session goes on, and reuses its connections.
  auto again = post(*session, collector.url("/sdk/ingest/bundles"), "bundle-1");
  ASSERT_TRUE(again) << again.error().localizedDescription;
  EXPECT_EQ(again->body, "ok");
  const int reusedBefore = reuse->reused.load();
  ASSERT_TRUE(post(*session, collector.url("/after"), "a"));
  EXPECT_EQ(reuse->reused.load(), reusedBefore + 1);
  EXPECT_EQ(collector.requestsTo("/sdk/ingest/bundles").size(), 2U);
}

TEST(KeepAliveReplayTest, RedirectsStillBeginTheirOwnRequests) {
  TestCollector collector;
  collector.answer("/moved", ScriptedAnswer::reply(307).withHeader("Location", "/second"));
  collector.answer("/second", ScriptedAnswer::reply(308).withHeader("Location", "/third"));
  collector.answer("/third", ScriptedAnswer::reply(200, "arrived"));
  auto session = UrlSession::make();
  ASSERT_TRUE(post(*session, collector.url("/warm"), "w"));
  auto outcome = post(*session, collector.url("/moved"), "body");
  ASSERT_TRUE(outcome) << outcome.error().localizedDescription;
  EXPECT_EQ(outcome->body, "arrived");
  ASSERT_EQ(collector.requestsTo("/third").size(), 1U);
  EXPECT_EQ(collector.requestsTo("/third")[0].body, "body");
}

}  // namespace
}  // namespace vernalo::platform
