/*
 * Sends requests through an AuthInterceptor and checks which token each one carries, when it waits
 * and what follows a 401. The fixture shares one token store, lane table, gate and metrics object
 * with the stage, so a changed token or a settled gate shows in the next request. Full runs go to
 * a TestCollector, whose recorded headers are then compared; other cases call the stage's hooks
 * directly. A test that expects a refresh installs its refresher before run(), because the stage
 * is built inside that call.
 */
#include "pipeline/AuthInterceptor.hpp"

#include <gtest/gtest.h>

#include "pipeline/NetworkingPipelineMetrics.hpp"
#include "pipeline/PipelineTestSupport.hpp"
#include "support/common/TestCollector.hpp"

namespace vernalo::testing {
namespace {

using test::ScriptedAnswer;
using test::TestCollector;

// The refreshes the authorisation stage asked of the lane refresher.
class FakeRefresher final : public LaneRefresherPort {
 public:
  explicit FakeRefresher(std::function<bool(const LaneRefresherPort::Refresh&)> outcome)
      : outcome_(std::move(outcome)) {}
  void refresh(Refresh refresh, std::function<void(bool)> completion) override {
    // Has to come before the move below, which takes the contents of refresh. It also runs outside
    // the lock, so an outcome may change the lanes' tokens or call asked().
    const bool renewed = outcome_(refresh);
    {
      std::lock_guard lock(mutex_);
      asked_.push_back(std::move(refresh));
    }
    // Completes on the calling thread with the mutex already released, so a completion that calls
    // asked() does not deadlock.
    completion(renewed);
  }
  // Returns a copy made under the lock, which stays valid while further refreshes are recorded.
  std::vector<LaneRefresherPort::Refresh> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  std::function<bool(const LaneRefresherPort::Refresh&)> outcome_;
  mutable std::mutex mutex_;
  std::vector<LaneRefresherPort::Refresh> asked_;
};

class AuthInterceptorTest : public NeighboursTest {
 protected:
  // Two lanes with the same key and different endpoints: "cur" takes its token from the store that
  // openGate() fills, "old" has its own recorded token OT. The id "gone", used below, has no
  // entry.
  AuthInterceptorTest() {
    lanes->currentId = "cur";
    lanes->current = PipelineLane{"https://cur.example", "K"};
    lanes->lanes["old"] = PipelineLane{"https://old.example", "K"};
    lanes->oldTokens["old"] = "OT";
  }
  // The token is stored before the gate settles, so a request released by the opening finds it.
  // The drain then lets the delivery queue finish before the test goes on.
  void openGate(const std::string& token) {
    tokens->set(token);
    gate->noteStartRequested();
    gate->settle(true, true);
    drain(gate->deliveryQueue());
  }
  // Blocks until the probe has a result, so a test that opens the gate while its request is parked
  // has to execute the pipeline itself.
  TransportResult run(platform::UrlRequest request) {
    ResultProbe probe;
    NetworkingPipeline::make(
        {std::make_shared<AuthInterceptor>(metrics, gate, lanes, stageRefresher)}, transport, kept)
        ->execute(std::move(request), probe.completion());
    return probe.wait();
  }
  // Makes a refresher answering `outcome` the one the stages run() builds ask.
  FakeRefresher& useRefresher(std::function<bool(const LaneRefresherPort::Refresh&)> outcome) {
    // stageRefresher shares ownership of the fake, which keeps the returned reference valid until
    // the next useRefresher() call or the end of the fixture.
    auto made = std::make_shared<FakeRefresher>(std::move(outcome));
    stageRefresher = made;
    return *made;
  }

  std::shared_ptr<FakeTokenStore> tokens = std::make_shared<FakeTokenStore>();
  // The metrics the test's gate and stages count in.
  std::shared_ptr<NetworkingPipelineMetrics> metrics =
      std::make_shared<NetworkingPipelineMetrics>();
  // Members are initialised in the order they are declared: the gate needs tokens and metrics from
  // above, and stage needs the gate, so this order has to stay.
  std::shared_ptr<VernaloSessionGate> gate =
      VernaloSessionGate::create(tokens, lanes, nullptr, metrics);
  AuthInterceptor stage{metrics, gate, lanes};
  // The stages run() builds ask this refresher (none: every refresh answers false).
  std::shared_ptr<LaneRefresherPort> stageRefresher;
  TestCollector collector;
  std::shared_ptr<TransportProtocol> transport = std::make_shared<URLSessionTransport>(
      std::string_view("x"), std::nullopt, platform::UrlSessionConfiguration{});
};

// Sends the start request once with the gate closed and once after it opened with T. Clearing the
// collector in each pass makes the count of 1 belong to that pass alone.
TEST_F(AuthInterceptorTest, TheStartRequestNeverCarriesAuthorizationAndIsNeverParked) {
  for (const bool open : {false, true}) {
    if (open) openGate("T");
    collector.clearRequests();
    auto result = run(post(collector.url("/sdk/sessions")));
    ASSERT_TRUE(result);
    ASSERT_EQ(collector.requestCount(), 1u);
    EXPECT_FALSE(collector.requests()[0].hasHeader("Authorization")) << open;
  }
}

TEST_F(AuthInterceptorTest, EachDestinationTakesItsOwnToken) {
  openGate("T");
  struct Case {
    const char* name;
    platform::UrlRequest request;
    std::optional<std::string> authorization;
  };
  // No stop has been requested yet, so 7 names no open window and the flush gets no token although
  // the gate is open.
  const std::uint64_t window = 7;
  const Case cases[] = {
      {"current lane, no stamp", post("https://h/sdk/events"), "Bearer T"},
      {"current lane, stamped", stamped(post("https://h/sdk/events"), "cur"), "Bearer T"},
      {"old lane", stamped(post("https://h/sdk/events"), "old"), "Bearer OT"},
      {"old lane without record", stamped(post("https://h/sdk/events"), "gone"), std::nullopt},
      {"stop flush outside its window", stamped(post("https://h/sdk/events"), std::nullopt, window),
       std::nullopt},
      {"start request", post("https://h/sdk/sessions"), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stage.willSend(c.request).value("Authorization"), c.authorization) << c.name;
  }
  // Inside the stop window the flush takes the token kept for it; ordinary requests take none.
  const auto stop = gate->noteStopRequested();
  // This stamp carries the number that noteStopRequested returned, so unlike the 7 above it
  // matches the open window.
  EXPECT_EQ(stage.willSend(stamped(post("https://h/sdk/events"), std::nullopt, stop))
                .value("Authorization"),
            "Bearer T");
  EXPECT_EQ(stage.willSend(post("https://h/sdk/events")).value("Authorization"), std::nullopt);
}

TEST_F(AuthInterceptorTest, AnOpenGateSendsTheStoredTokenAndAnOldLaneNeverWaits) {
  const auto before = metrics->copy();
  // Closed gate: the old lane's request goes at once with its record's token.
  ASSERT_TRUE(run(stamped(post(collector.url("/sdk/events")), "old")));
  openGate("T");
  ASSERT_TRUE(run(post(collector.url("/sdk/events"))));
  const auto sent = collector.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer OT");
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer T");
  // The request sent past the closed gate counts as well: two requests, two interceptions.
  EXPECT_EQ(metrics->copy().authInterceptions - before.authInterceptions, 2);
}

TEST_F(AuthInterceptorTest, ARefreshingGateParksTheRequestUntilItOpens) {
  openGate("T");
  gate->refresh("T", [](bool) {});  // no start is installed: the gate stays refreshing
  ResultProbe probe;
  NetworkingPipeline::make({std::make_shared<AuthInterceptor>(metrics, gate, lanes)}, transport,
                           kept)
      ->execute(post(collector.url("/sdk/events")), probe.completion());
  drain(gate->deliveryQueue());
  EXPECT_EQ(probe.count(), 0u);
  // T2 is stored before the gate settles, so the parked request must read its token on release;
  // one read at parking time would still be T.
  tokens->set("T2");
  gate->settle(true, true);
  ASSERT_TRUE(probe.wait());
  ASSERT_EQ(collector.requestCount(), 1u);
  EXPECT_EQ(collector.requests()[0].header("Authorization"), "Bearer T2");
}

// The refresher would answer true, so an empty asked() shows that the stage gave up without it.
// The caller gets the 401 after a single send, already carrying the retry mark.
TEST_F(AuthInterceptorTest, AStopFlushRefusedAfterItsWindowClosedGivesUpWithoutRefreshing) {
  auto& refresher = useRefresher([](const auto&) { return true; });
  openGate("T");
  const auto stop = gate->noteStopRequested();
  gate->closeStopWindow(stop);
  collector.answer("/sdk/ingest/bundles", ScriptedAnswer::reply(401));
  const auto before = metrics->copy();
  auto result = run(stamped(post(collector.url("/sdk/ingest/bundles")), std::nullopt, stop));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->response.statusCode(), 401);
  EXPECT_EQ(result->response.value("x-tremok-internal-auth-retry"), "1");
  EXPECT_EQ(collector.requestCount(), 1u);
  EXPECT_TRUE(refresher.asked().empty());
  EXPECT_EQ(metrics->copy().authRefreshAttempts, before.authRefreshAttempts);
}

TEST_F(AuthInterceptorTest, AnOldLaneRefusedIsRefreshedAndSentOnceMoreWithItsNewToken) {
  // Writes NEW into the lane's record before answering true, because the second send takes its
  // token from that record.
  auto& refresher = useRefresher([&](const LaneRefresherPort::Refresh&) {
    lanes->oldTokens["old"] = "NEW";
    return true;
  });
  collector.answerSequence("/sdk/events",
                           {ScriptedAnswer::reply(401), ScriptedAnswer::reply(200, "ok")});
  // The refresh is expected to take S-1 from state.sessionId in this body, and its endpoint from
  // the lane named in the stamp, not from the collector's URL.
  auto result =
      run(stamped(post(collector.url("/sdk/events"), R"({"state":{"sessionId":"S-1"}})"), "old"));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->response.statusCode(), 200);
  const auto sent = collector.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer OT");
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer NEW");
  ASSERT_EQ(refresher.asked().size(), 1u);
  const auto asked = refresher.asked()[0];
  EXPECT_EQ(asked.endpoint, "https://old.example");
  EXPECT_EQ(asked.sessionId, "S-1");
  EXPECT_EQ(asked.staleToken, "OT");
  EXPECT_EQ(asked.stop, std::nullopt);
}

TEST_F(AuthInterceptorTest, TheStaleTokenIsTheAuthorizationWithoutItsBearerPrefix) {
  auto& refresher = useRefresher([](const auto&) { return false; });
  AuthInterceptor refreshing{metrics, gate, lanes, stageRefresher};
  struct Case {
    std::optional<std::string> authorization;
    std::optional<std::string> stale;
  };
  // Just the leading "Bearer " is cut: "Bearer abc" gives abc, "Token abc" stays whole, and a
  // request without the header gives no stale token rather than an empty one.
  const Case cases[] = {
      {"Bearer abc", "abc"}, {"Token abc", "Token abc"}, {std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    auto request = stamped(post("https://h/sdk/events"), "old");
    if (c.authorization) request.setValue(*c.authorization, "Authorization");
    std::optional<bool> decided;
    // The call returns true even though the refresher answers false, as the refusal arrives
    // through the callback. FakeRefresher completes before refresh() returns, so decided can be
    // read on the next line.
    EXPECT_TRUE(refreshing.handleUnauthorized(request, [&](bool again) { decided = again; }));
    EXPECT_EQ(decided, false);
    EXPECT_EQ(refresher.asked().back().staleToken, c.stale);
  }
}

// The 401 comes back as HTTP/1.1 with the mark added beside Retry-After, while the 403 keeps
// HTTP/2 and its headers, which shows it was passed on unchanged.
TEST_F(AuthInterceptorTest, OnlyA401AnswerIsRebuiltWithTheRetryMark) {
  const auto url = platform::Url::parse("https://h/sdk/events");
  auto answer401 = stage.didReceive(TransportAnswer{
      "body", platform::HttpUrlResponse(url, 401, "HTTP/2", {{"Retry-After", "5"}})});
  EXPECT_EQ(answer401.body, "body");
  EXPECT_EQ(answer401.response.httpVersion(), "HTTP/1.1");
  EXPECT_EQ(answer401.response.headers(),
            (platform::HttpHeaders{{"Retry-After", "5"}, {"x-tremok-internal-auth-retry", "1"}}));

  auto answer403 = stage.didReceive(TransportAnswer{
      "body", platform::HttpUrlResponse(url, 403, "HTTP/2", {{"Retry-After", "5"}})});
  EXPECT_EQ(answer403.response.httpVersion(), "HTTP/2");
  EXPECT_EQ(answer403.response.headers(), (platform::HttpHeaders{{"Retry-After", "5"}}));
}

}  // namespace
}  // namespace vernalo::testing
