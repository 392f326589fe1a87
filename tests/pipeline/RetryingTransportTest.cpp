/*
 * Sends real HTTP requests to a local collector while the waits between attempts run on a manual
 * clock. Answers therefore arrive in real time and have to be polled for, but a retry goes out
 * only when the test advances the clock. The usual order is `make`, `send`,
 * `waitForScheduledRetry`, then `advance`; advancing before the retry is scheduled would leave it
 * waiting for its full delay. `Probe` records the callback made for each attempt and the final
 * completion, so a test can compare the two.
 */
#include "pipeline/RetryingTransport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <future>
#include <thread>

#include "core/log/SdkLogger.hpp"
#include "pipeline/NetworkingPipelineMetrics.hpp"
#include "support/common/Eventually.hpp"
#include "support/common/LogCapture.hpp"
#include "support/common/ManualClockFixture.hpp"
#include "support/common/TestCollector.hpp"

namespace vernalo {
namespace {

using namespace std::chrono_literals;
using platform::Clock;
using test::ScriptedAnswer;
using test::TestCollector;
using testing::eventually;

// One send's observations, shared with the callbacks.
struct Probe {
  std::mutex mutex;
  std::vector<std::optional<std::int64_t>> answered;
  std::vector<TransportResult> completions;
  // Starts true and is only ever cleared, so one wrong order anywhere in the send stays visible.
  bool answeredBeforeCompletion = true;

  std::size_t completionCount() {
    std::lock_guard lock(mutex);
    return completions.size();
  }
  std::size_t answeredCount() {
    std::lock_guard lock(mutex);
    return answered.size();
  }
};

class RetryingTransportTest : public testing::ManualClockTest {
 protected:
  // The retry messages that tests count are logged below the info level. The destructor sets info
  // again so that the verbose level doesn't carry over into later tests.
  RetryingTransportTest() { ln.setLogLevel(LogLevel::verbose); }
  ~RetryingTransportTest() override { ln.setLogLevel(LogLevel::info); }

  // The metrics the test's retrying transports count in.
  std::shared_ptr<NetworkingPipelineMetrics> metrics =
      std::make_shared<NetworkingPipelineMetrics>();

  std::shared_ptr<RetryingTransport> make(std::int64_t maxAttempts,
                                          RetryingTransport::PermitsSend permits = {}) {
    auto underlying = std::make_shared<URLSessionTransport>(std::string_view("x"), std::nullopt,
                                                            platform::UrlSessionConfiguration{});
    // An empty function stands for "no restriction" and is replaced, so that the transport is
    // never given a callback it can't call.
    if (!permits) permits = [](const platform::UrlRequest&) { return true; };
    // The offline check reads `offline_` through `this` whenever the transport asks, so changing
    // the flag also affects transports made earlier, and the fixture has to outlive them.
    return RetryingTransport::make(
        underlying, RetryPolicy::standard(maxAttempts), std::move(permits),
        [this] { return offline_.load(); }, {}, metrics);
  }

  // Both callbacks hold the probe by shared pointer, so a completion that arrives after the test
  // body has ended still writes to live memory.
  std::shared_ptr<Probe> send(RetryingTransport& transport, const std::string& url) {
    auto probe = std::make_shared<Probe>();
    transport.send(platform::UrlRequest(*platform::Url::parse(url)),
                   {.answered =
                        [probe](const VernaloTransportSendAnswer& answer) {
                          std::lock_guard lock(probe->mutex);
                          probe->answered.push_back(answer.statusCode);
                        },
                    .completion =
                        [probe](TransportResult result) {
                          std::lock_guard lock(probe->mutex);
                          // Compares the counts before this completion is added, so the first
                          // completion needs at least one answered attempt. With 0 answers and 0
                          // completions the flag is cleared; with 5 answers and 0 completions it
                          // stays true.
                          if (probe->answered.size() <= probe->completions.size()) {
                            probe->answeredBeforeCompletion = false;
                          }
                          probe->completions.push_back(std::move(result));
                        }});
    return probe;
  }

  // Waits until the transport has scheduled its next retry on the manual clock.
  void waitForScheduledRetry() {
    // Expects exactly one pending timer, so it suits one waiting send at a time. A failed
    // assertion leaves this helper but not the calling test.
    ASSERT_TRUE(eventually([&] { return clock->pendingCount() == 1; }));
  }
  // Time left until the retry. Something must be scheduled, so call `waitForScheduledRetry` first.
  Clock::Duration scheduledWait() { return *clock->nextDeadline() - clock->uptime(); }

  // Atomic because the transport may read it on another thread while the test changes it.
  std::atomic<bool> offline_{false};
  testing::LogCapture log_;
};

TEST_F(RetryingTransportTest, FiveServerErrorsGiveFiveAttemptsWithBackoff) {
  TestCollector collector;
  collector.answer("/sdk/events", ScriptedAnswer::reply(500, "late"));
  auto transport = make(5);
  const auto before = metrics->copy();
  auto probe = send(*transport, collector.url("/sdk/events"));

  // Waits before attempts 2 to 5; the fourth is the first one to double.
  const Clock::Duration nominal[] = {1s, 1s, 1s, 2s};
  for (int wait = 0; wait < 4; ++wait) {
    waitForScheduledRetry();
    const auto scheduled = scheduledWait();
    // The jitter is random, so the wait is checked against 20% either way: 800 to 1200 ms for 1 s,
    // 1600 to 2400 ms for 2 s.
    EXPECT_GE(scheduled, nominal[wait] * 8 / 10) << wait;
    EXPECT_LE(scheduled, nominal[wait] * 12 / 10) << wait;
    // The count still equals the attempts made so far, which shows that nothing was resent before
    // the clock moved.
    EXPECT_EQ(collector.requestCount(), static_cast<std::size_t>(wait + 1));
    clock->advance(scheduled);
    ASSERT_TRUE(collector.waitForRequests(wait + 2));
  }
  // The fifth answer uses up the budget, so it is delivered instead of scheduling a sixth attempt.
  // The outcome is a normal result carrying status 500, not an error, because the server did
  // answer.
  ASSERT_TRUE(eventually([&] { return probe->completionCount() == 1; }));
  EXPECT_EQ(clock->pendingCount(), 0u);
  EXPECT_EQ(collector.requestCount(), 5u);
  // Taken only after the polling, since `completionCount()` locks the same mutex and would
  // deadlock.
  std::lock_guard lock(probe->mutex);
  EXPECT_EQ(probe->answered, (std::vector<std::optional<std::int64_t>>(5, 500)));
  EXPECT_TRUE(probe->answeredBeforeCompletion);
  ASSERT_TRUE(probe->completions[0].has_value());
  EXPECT_EQ(probe->completions[0]->response.statusCode(), 500);

  const auto after = metrics->copy();
  // Five attempts make four retries, while the histogram counts the send once, under its total
  // number of attempts.
  EXPECT_EQ(after.retriesTotal - before.retriesTotal, 4);
  EXPECT_EQ(after.retryInterceptions - before.retryInterceptions, 4);
  EXPECT_EQ(after.retryAttemptHistogram.at("5"), 1);
  // The text stops before the duration because the jittered wait differs from run to run.
  EXPECT_EQ(log_.count("Retrying (attempt #2) for status=500 after "), 1);
}

TEST_F(RetryingTransportTest, RetryAfterSecondsIsWaitedExactly) {
  TestCollector collector;
  // The spaces and the plus sign show that the header goes through the tolerant number parsing on
  // its way to the timer.
  collector.answerSequence("/sdk/events",
                           {ScriptedAnswer::reply(429).withHeader("Retry-After", " +7 "),
                            ScriptedAnswer::reply(200, "ok")});
  auto transport = make(5);
  auto probe = send(*transport, collector.url("/sdk/events"));
  waitForScheduledRetry();
  // Compared for equality because a delay named by the server gets no jitter.
  EXPECT_EQ(scheduledWait(), Clock::Duration(7s));
  EXPECT_EQ(log_.count("Retrying (attempt #2) for status=429 after 7000ms"), 1);
  // Stopping one nanosecond short proves the retry isn't early; the last nanosecond then makes it
  // due.
  clock->advance(7s - 1ns);
  EXPECT_EQ(clock->pendingCount(), 1u);
  clock->advance(1ns);
  ASSERT_TRUE(eventually([&] { return probe->completionCount() == 1; }));
  std::lock_guard lock(probe->mutex);
  EXPECT_EQ(probe->completions[0]->response.statusCode(), 200);
}

// An HTTP date `ahead` after the clock's wall time, in one of the two accepted forms.
std::string httpDate(const Clock& clock, std::chrono::seconds ahead, const char* format) {
  const std::time_t t = Clock::WallTime::clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(clock.now() + ahead));
  std::tm parts{};
  // The formats end in a literal GMT, so the fields have to be broken down in UTC and not in local
  // time.
  gmtime_r(&t, &parts);
  char text[64];
  std::strftime(text, sizeof text, format, &parts);
  return text;
}

TEST_F(RetryingTransportTest, RetryAfterDatesInBothForms) {
  for (const char* format : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT"}) {
    const std::string date = httpDate(*clock, 30s, format);
    // A new collector for each format starts the scripted sequence again at the 429.
    TestCollector collector;
    collector.answerSequence(
        "/sdk/events",
        {ScriptedAnswer::reply(429).withHeader("Retry-After", date), ScriptedAnswer::reply(200)});
    auto transport = make(5);
    auto probe = send(*transport, collector.url("/sdk/events"));
    waitForScheduledRetry();
    // HTTP dates carry whole seconds, so an exact 30 s also relies on the manual clock's wall time
    // having no fraction of a second.
    EXPECT_EQ(scheduledWait(), Clock::Duration(30s)) << date;
    clock->advance(30s);
    ASSERT_TRUE(eventually([&] { return probe->completionCount() == 1; }));
  }
}

TEST_F(RetryingTransportTest, HugeRetryAfterIsClampedToTheTimer) {
  TestCollector collector;
  collector.answer("/sdk/events",
                   ScriptedAnswer::reply(429).withHeader("Retry-After", "9223372036854775807"));
  auto transport = make(5);
  auto probe = send(*transport, collector.url("/sdk/events"));
  waitForScheduledRetry();
  // The header asks for about 9.2e18 s and is cut to 4.6e9 s, which the log shows as 4600000000000
  // ms. The clock is never advanced, so the retry is still waiting when the test ends.
  EXPECT_EQ(scheduledWait(), std::chrono::duration_cast<Clock::Duration>(
                                 std::chrono::duration<double>(kMaxRetryWaitSeconds)));
  EXPECT_EQ(log_.count("Retrying (attempt #2) for status=429 after 4600000000000ms"), 1);
}

TEST_F(RetryingTransportTest, FinalStatusesAreNeverRetried) {
  TestCollector collector;
  auto transport = make(5);
  for (int status : {200, 204, 401, 404, 413}) {
    collector.answer("/sdk/events", ScriptedAnswer::reply(status));
    // Cleared on each round so that the count of 1 below covers this status alone.
    collector.clearRequests();
    auto probe = send(*transport, collector.url("/sdk/events"));
    ASSERT_TRUE(eventually([&] { return probe->completionCount() == 1; })) << status;
    EXPECT_EQ(collector.requestCount(), 1u) << status;
    EXPECT_EQ(clock->pendingCount(), 0u) << status;
    std::lock_guard lock(probe->mutex);
    EXPECT_EQ(probe->completions[0]->response.statusCode(), status);
  }
  // maxAttempts 1: a 503 is delivered at once.
  collector.answer("/sdk/events", ScriptedAnswer::reply(503));
  // The policy does retry a 503, but with a budget of one attempt there is nothing left to
  // schedule.
  auto single = make(1);
  auto probe = send(*single, collector.url("/sdk/events"));
  ASSERT_TRUE(eventually([&] { return probe->completionCount() == 1; }));
  EXPECT_EQ(probe->answeredCount(), 1u);
  EXPECT_EQ(clock->pendingCount(), 0u);
}

TEST_F(RetryingTransportTest, TransportErrorsRetryUnlessOffline) {
  // The collector lives only inside the block below. Once it is destroyed its port no longer
  // listens, so connecting to the saved address is refused.
  std::string closedUrl;
  {
    TestCollector gone;
    closedUrl = gone.url("/sdk/events");
  }
  auto transport = make(5);
  auto probe = send(*transport, closedUrl);
  waitForScheduledRetry();  // refused (-1004) is worth another attempt
  EXPECT_EQ(log_.count("Retrying (attempt #2) for error=Network error: "), 1);

  // The first transport's retry is still pending and stays so, which is why this part waits for
  // the completion and doesn't check the pending count.
  offline_ = true;
  auto offlineTransport = make(5);
  auto offlineProbe = send(*offlineTransport, closedUrl);
  ASSERT_TRUE(eventually([&] { return offlineProbe->completionCount() == 1; }));
  std::lock_guard lock(offlineProbe->mutex);
  const TransportResult& result = offlineProbe->completions[0];
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), SimplifiedAPIError::Kind::networkError);
  // The same address gave a retryable error a moment ago; the offline state turns the outcome into
  // -1009, which the policy doesn't retry.
  EXPECT_EQ(result.error().underlying()->code, -1009);
  // An attempt that fails without a response is still reported as answered, with no status code.
  EXPECT_EQ(offlineProbe->answered, (std::vector<std::optional<std::int64_t>>{std::nullopt}));
}

TEST_F(RetryingTransportTest, AKeptAliveConnectionThatDiesUnderARequestWaitsForTheBackoff) {
  TestCollector collector;
  collector.answerSequence("/sdk/ingest/bundles",
                           {ScriptedAnswer::closingSilently(), ScriptedAnswer::reply(200, "{}")});
  auto transport = make(5);
  // This exchange has to finish first, so that an idle connection is there for the next request to
  // reuse. The scripted close then hits that request after it was sent.
  auto warm = send(*transport, collector.url("/warm"));
  ASSERT_TRUE(eventually([&] { return warm->completionCount() == 1; }));

  auto probe = send(*transport, collector.url("/sdk/ingest/bundles"));
  waitForScheduledRetry();
  // Nothing went out again at once: the one copy arrived, and the next waits for the clock.
  EXPECT_EQ(collector.requestsTo("/sdk/ingest/bundles").size(), 1U);
  EXPECT_EQ(log_.count("Retrying (attempt #2) for error=Network error: "), 1);
  // The wait is jittered, so the test advances by what was actually scheduled.
  clock->advance(scheduledWait());
  ASSERT_TRUE(eventually([&] { return probe->completionCount() == 1; }));
  EXPECT_EQ(collector.requestsTo("/sdk/ingest/bundles").size(), 2U);
  std::lock_guard lock(probe->mutex);
  ASSERT_TRUE(probe->completions[0].has_value());
  EXPECT_EQ(probe->completions[0]->response.statusCode(), 200);
}

TEST_F(RetryingTransportTest, RefusedSendsNeverReachTheNetwork) {
  TestCollector collector;
  auto transport = make(5, [](const platform::UrlRequest&) { return false; });
  auto probe = send(*transport, collector.url("/sdk/events"));
  ASSERT_EQ(probe->completionCount(), 1u);  // at once, on the caller's thread
  // No attempt was made, so there is nothing to report as answered and the completion is the only
  // callback.
  EXPECT_EQ(probe->answeredCount(), 0u);
  EXPECT_EQ(probe->completions[0].error().kind(), SimplifiedAPIError::Kind::cancelled);
  EXPECT_EQ(collector.requestCount(), 0u);
  EXPECT_TRUE(
      log_.contains("Send refused: the app stopped the SDK, or the request starts a lane "
                    "the SDK left (/sdk/events)"));
}

TEST_F(RetryingTransportTest, StopBetweenAttemptsDeliversTheAnswerInHand) {
  TestCollector collector;
  collector.answer("/sdk/events", ScriptedAnswer::reply(503, "first"));
  // Shared ownership keeps the flag alive for as long as the transport holds the permission
  // callback.
  auto permitted = std::make_shared<std::atomic<bool>>(true);
  auto transport = make(5, [permitted](const platform::UrlRequest&) { return permitted->load(); });
  auto probe = send(*transport, collector.url("/sdk/events"));
  waitForScheduledRetry();
  *permitted = false;
  // The first wait is at most 1.2 s, so 2 s makes the retry due whatever the jitter. Permission is
  // asked again at that point and refused, and the 503 already received becomes the result in
  // place of a cancellation.
  clock->advance(2s);
  ASSERT_TRUE(eventually([&] { return probe->completionCount() == 1; }));
  EXPECT_EQ(collector.requestCount(), 1u);
  std::lock_guard lock(probe->mutex);
  EXPECT_EQ(probe->completions[0]->response.statusCode(), 503);
  EXPECT_EQ(probe->completions[0]->body, "first");
}

TEST_F(RetryingTransportTest, ReleasedMidWaitStillCompletesExactlyOnce) {
  TestCollector collector;
  collector.answer("/sdk/events", ScriptedAnswer::reply(500, "in hand"));
  auto transport = make(5);
  auto probe = send(*transport, collector.url("/sdk/events"));
  waitForScheduledRetry();
  // The queue is reached through the transport, so a reference to it has to be taken before the
  // transport is released.
  const auto retryQueue = transport->queue().shared_from_this();
  // The completion must come from the release itself, since the clock hasn't moved yet.
  transport.reset();
  ASSERT_TRUE(eventually([&] { return probe->completionCount() == 1; }));
  // The cancelled retry falls due and reaches its queue, which runs it before the barrier.
  clock->advance(10s);
  testing::drain(*retryQueue);
  EXPECT_EQ(clock->pendingCount(), 0u);
  // Checked again after the due time has passed and the queue is drained, because a leftover retry
  // could have completed the send a second time.
  EXPECT_EQ(probe->completionCount(), 1u);
  EXPECT_EQ(collector.requestCount(), 1u);
  std::lock_guard lock(probe->mutex);
  EXPECT_EQ(probe->completions[0]->body, "in hand");
}

TEST_F(RetryingTransportTest, ReleasedWhileAnAttemptIsOutDeliversItsOutcome) {
  TestCollector collector;
  // The 200 ms delay in real time leaves room to release the transport while the server is still
  // holding the answer.
  collector.answer("/sdk/events", ScriptedAnswer::reply(500, "slow").withDelay(200ms));
  auto transport = make(5);
  auto probe = send(*transport, collector.url("/sdk/events"));
  // Makes sure the attempt is really under way; releasing earlier would test a different case.
  ASSERT_TRUE(collector.waitForRequests(1));
  const auto retryQueue = transport->queue().shared_from_this();
  transport.reset();
  // A 500 would normally schedule a retry, but with the transport gone it is delivered as the
  // final outcome.
  ASSERT_TRUE(eventually([&] { return probe->completionCount() == 1; }));
  // Nothing is left to deliver again: no retry waits, and the retry queue ran what it was given.
  testing::drain(*retryQueue);
  EXPECT_EQ(clock->pendingCount(), 0u);
  EXPECT_EQ(probe->completionCount(), 1u);
}

}  // namespace
}  // namespace vernalo
