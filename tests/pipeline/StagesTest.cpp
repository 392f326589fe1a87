/*
 * Runs the interceptor stages of the networking pipeline and checks what they send, queue, stamp
 * and count. A test either builds a chain with the fixture's pipeline() and pushes requests
 * through run() to a local collector server, or calls a stage's willSend, didReceive or hold
 * directly. The chains share the fixture's metrics, offline switch, configuration and storage, so
 * changing one of these between two runs changes how an existing chain treats the next request.
 * Counters and queue files add up within a test, so checks compare against a value taken just
 * before the step or empty the store first.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "api/RequestConfig.hpp"
#include "core/config/ConfigurationInForce.hpp"
#include "events/storage/BatchStorage.hpp"
#include "events/storage/ForegroundWindowMembership.hpp"
#include "pipeline/NetworkingPipelineMetrics.hpp"
#include "pipeline/PipelineTestSupport.hpp"
#include "pipeline/QueueingInterceptors.hpp"
#include "pipeline/RequestInterceptors.hpp"
#include "platform/foundation/Sandbox.hpp"
#include "platform/net/PlatformError.hpp"
#include "support/common/TestCollector.hpp"
#include "support/common/TestSandbox.hpp"

namespace vernalo::testing {
namespace {

using test::ScriptedAnswer;
using test::TestCollector;

// regex_match has to cover the whole text, so lower-case hex digits or extra characters around the
// id make it false.
bool isUpperUuid(const std::string& text) {
  static const std::regex pattern("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
  return std::regex_match(text, pattern);
}

// Network state set by hand. The two flags are independent, which lets a test suspect a portal
// while the network counts as online. Stream handlers are dropped, so a stage notices a changed
// flag only by asking again.
class FakeOffline final : public OfflineModeManaging {
 public:
  bool offline = false;
  bool captive = false;
  void startMonitoring() override {}
  bool isOffline() override { return offline; }
  bool isOnline() override { return !offline; }
  bool isCaptivePortalSuspected() override { return captive; }
  std::optional<bool> isMetered() override { return std::nullopt; }
  void markCaptivePortalSuspected() override {}
  void clearCaptivePortalSuspicion() override {}
  StreamId networkStateStream(StreamHandler) override { return 1; }
  void removeNetworkStateStream(StreamId) override {}
};

class StagesTest : public NeighboursTest {
 protected:
  // Updates the shared configuration in place, so a chain that was built earlier follows the new
  // value on its next request.
  void setBatching(bool enabled) {
    configuration.update([&](SdkConfiguration& c) { c.networking.batchingEnabled = enabled; });
  }
  // The transport gets no stored pin and a default session configuration, which is enough for the
  // plain collector. The order of the stages matters: the offline stage is listed ahead of the
  // batching stage so that it gets the first say.
  std::shared_ptr<NetworkingPipeline> pipeline(std::vector<std::shared_ptr<Interceptor>> stages) {
    return NetworkingPipeline::make(
        std::move(stages),
        std::make_shared<URLSessionTransport>(std::string_view("x"), std::nullopt,
                                              platform::UrlSessionConfiguration{}),
        kept);
  }
  // Blocks until the completion has delivered its result, so the probe can live on this stack
  // frame and a test can look at the collector and the queue right after the call.
  TransportResult run(const std::shared_ptr<NetworkingPipeline>& pipeline,
                      platform::UrlRequest request) {
    ResultProbe probe;
    pipeline->execute(std::move(request), probe.completion());
    return probe.wait();
  }
  std::filesystem::path queueFolder() const {
    return platform::Sandbox::caches() / "VernaloBatchedEvents";
  }
  std::size_t queuedFiles() const {
    std::size_t count = 0;
    std::error_code error;
    // With the error_code overload a folder that does not exist yet yields an empty range instead
    // of throwing, so the count before the first queued event is 0.
    for (const auto& entry : std::filesystem::directory_iterator(queueFolder(), error)) {
      if (entry.path().extension() == ".bevent") ++count;
    }
    return count;
  }

  // The metrics the test's stages count in.
  std::shared_ptr<NetworkingPipelineMetrics> metrics =
      std::make_shared<NetworkingPipelineMetrics>();
  ConfigurationInForce configuration;
  // Declared before storage, so it is constructed first and destroyed last, and the store's folder
  // lies inside the sandbox for the store's whole life.
  TestSandbox sandbox;
  BatchStorageRouter storage{[] {
    auto store =
        BatchEventStorage::create(BatchStorageConfiguration{}, platform::Sandbox::caches());
    // The store is handed over once it is idle, so work left from its creation cannot disturb a
    // test's file counts.
    store->waitUntilIdle();
    return store;
  }};
  FakeOffline offline;
  TestCollector collector;
};

// The first request brings no headers of its own and shows what the stages add. The second brings
// an id and an Accept value and shows that the stages fill gaps without overwriting.
TEST_F(StagesTest, EveryRequestCarriesARequestIdAndTheSixFixedHeadersKeepingItsOwn) {
  auto chain = pipeline({std::make_shared<RequestIdInterceptor>(metrics),
                         std::make_shared<HeadersInterceptor>(),
                         std::make_shared<MetricsInterceptor>(metrics)});
  ASSERT_TRUE(run(chain, post(collector.url("/sdk/events"))));
  auto own = post(collector.url("/sdk/events"));
  own.setValue("mine-1", "X-Tremok-Sdk-Request-Id");
  own.setValue("text/plain", "Accept");
  ASSERT_TRUE(run(chain, own));

  const auto sent = collector.requests();
  ASSERT_EQ(sent.size(), 2u);
  // A missing header becomes an empty text, which fails the pattern instead of dereferencing an
  // empty optional.
  EXPECT_TRUE(isUpperUuid(sent[0].header("x-tremok-sdk-request-id").value_or("")));
  // The id was set under a mixed-case name and is read here in lower case; had the stage missed it
  // because of the letter case, a generated id would stand in its place.
  EXPECT_EQ(sent[1].header("x-tremok-sdk-request-id"), "mine-1");
  const std::map<std::string, std::string> fixed = {
      {"Accept", "application/json"},
      {"Accept-Encoding", "gzip"},
      {"Content-Type", "application/json; charset=utf-8"},
      {"x-tremok-sdk-version", RequestConfig::sdkVersion()},
      {"x-tremok-sdk-build", RequestConfig::sdkBuild()},
      {"x-tremok-sdk-platform", "iOS"},
  };
  for (const auto& [name, value] : fixed) EXPECT_EQ(sent[0].header(name), value) << name;
  EXPECT_EQ(sent[1].header("Accept"), "text/plain");
}

// The counters tell an answer from a failed send, not a good status from a bad one: the scripted
// 500 counts as a success. The request to the silent path adds to the total, but its answer echoes
// no id and so records no timing. That gives 2 in total, 1 success and 0 failures.
TEST_F(StagesTest, AnAnswerEchoingTheIdInAnyLetterCaseRecordsOneTiming) {
  collector.answer("/sdk/echo",
                   ScriptedAnswer::reply(500).withHeader("X-TREMOK-SDK-REQUEST-ID", "RID-ECHO"));
  auto chain = pipeline({std::make_shared<MetricsInterceptor>(metrics)});
  const auto before = metrics->copy();
  auto echoed = post(collector.url("/sdk/echo"));
  echoed.setValue("RID-ECHO", "x-tremok-sdk-request-id");
  ASSERT_TRUE(run(chain, echoed));
  ASSERT_TRUE(run(chain, post(collector.url("/sdk/silent"))));
  const auto after = metrics->copy();
  EXPECT_EQ(after.successRequests - before.successRequests, 1);
  EXPECT_EQ(after.failedRequests - before.failedRequests, 0);
  EXPECT_EQ(after.totalRequests - before.totalRequests, 2);
}

// Drives the stage without a chain, on the test's own clock, so the durations are exact: 1500 ms
// up to an answer, then 250 ms up to a failure.
TEST_F(StagesTest, TimingsRunFromWillSendToTheAnswerOrTheFailure) {
  MetricsInterceptor stage{metrics};
  auto request = stage.willSend(post("https://h/sdk/events"));
  const std::string id = *request.value("x-tremok-sdk-request-id");
  // The request came without an id, so willSend has added one; it is the key by which the stage
  // finds the start time again.
  EXPECT_TRUE(isUpperUuid(id));
  clock->advance(1500ms);
  // The echoed name differs in letter case from the one willSend wrote, and the status is a server
  // error; neither keeps the timing from being recorded.
  const auto echo = TransportAnswer{
      "",
      platform::HttpUrlResponse(request.url(), 500, "HTTP/1.1", {{"X-Tremok-Sdk-Request-Id", id}})};
  auto before = metrics->copy();
  stage.didReceive(echo);
  stage.didReceive(echo);  // the start time is gone: nothing more
  auto after = metrics->copy();
  // Measured across both didReceive calls: one start time gives one success, however often its
  // answer is reported.
  EXPECT_EQ(after.successRequests - before.successRequests, 1);
  EXPECT_EQ(after.lastRequestDurationMs, 1500);

  auto failing = stage.willSend(post("https://h/sdk/events"));
  clock->advance(250ms);
  before = metrics->copy();
  // A failed send has no response headers to read an id from, so the request itself is passed
  // along and its own id leads to the start time.
  stage.didReceive(SimplifiedAPIError::cancelled(), failing);
  after = metrics->copy();
  EXPECT_EQ(after.failedRequests - before.failedRequests, 1);
  EXPECT_EQ(after.lastRequestDurationMs, 250);
}

// Start times whose answers never echo the id would otherwise pile up. The first request ages one
// second past the limit, while the second is stamped after the clock moved and is still fresh.
TEST_F(StagesTest, AStartTimeNobodyEchoesLeavesAfterItsLimit) {
  MetricsInterceptor stage{metrics};
  auto forgotten = stage.willSend(post("https://h/sdk/events"));
  clock->advance(MetricsInterceptor::kStartTimeLimit + 1s);
  auto recent = stage.willSend(post("https://h/sdk/events"));
  // Builds the answer a server would give that repeats the request's own id.
  auto echo = [](const platform::UrlRequest& request) {
    return TransportAnswer{
        "", platform::HttpUrlResponse(
                request.url(), 200, "HTTP/1.1",
                {{"x-tremok-sdk-request-id", *request.value("x-tremok-sdk-request-id")}})};
  };
  const auto before = metrics->copy();
  stage.didReceive(echo(forgotten));
  // The echo comes too late: the start time is gone, so nothing is counted and the next check can
  // still use the same baseline.
  EXPECT_EQ(metrics->copy().successRequests, before.successRequests);
  stage.didReceive(echo(recent));
  EXPECT_EQ(metrics->copy().successRequests, before.successRequests + 1);
}

// Each row sets the shared switches, sends one request through the same chain and ends in one of
// three ways: queued with a synthetic answer, delivered to the collector, or failed without being
// sent.
TEST_F(StagesTest, QueuedRequestsGetTheSyntheticAnswerAndTheRestGoOn) {
  struct Case {
    const char* name;
    bool offline;
    bool captive;
    bool batching;
    const char* path;
    bool bypass;
    // The queue reason, "sent" (reached the server) or "-1009" (failed, not connected).
    const char* outcome;
  };
  // When two causes apply, the portal names the reason over offline, and offline comes before
  // batching. The bypass mark matters to batching alone: marked events go out online, yet are
  // still queued when offline. Being offline is just the fake's flag here, so the session start
  // and the unknown path, which the offline stage lets through, do reach the collector. Remote
  // settings are sent when online but fail when offline.
  const Case cases[] = {
      {"offline", true, false, true, "/sdk/events", false, "offline"},
      {"offline behind a portal", true, true, true, "/sdk/locations", false, "captive-portal"},
      {"portal only", false, true, false, "/sdk/events", false, "captive-portal"},
      {"offline ignores the bypass", true, false, true, "/sdk/events", true, "offline"},
      {"batching", false, false, true, "/sdk/visits", false, "batching"},
      {"offline start", true, false, true, "/sdk/sessions", false, "sent"},
      {"offline unknown path", true, false, true, "/sdk/unknown", false, "sent"},
      {"remote settings", false, false, true, "/sdk/remote-config", false, "sent"},
      {"bypass marked", false, false, true, "/sdk/events", true, "sent"},
      {"batching off", false, false, false, "/sdk/events", false, "sent"},
      {"offline, not collectible", true, false, true, "/sdk/remote-config", false, "-1009"},
  };
  auto chain = pipeline({std::make_shared<RequestIdInterceptor>(metrics),
                         std::make_shared<OfflineInterceptor>(metrics, offline, storage),
                         std::make_shared<BatchingInterceptor>(metrics, configuration, storage)});
  // Gives each row its own id, from RID-1 upwards, so an answer carrying the id of an earlier row
  // would be noticed.
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    offline.offline = c.offline;
    offline.captive = c.captive;
    setBatching(c.batching);
    collector.clearRequests();
    // Files of earlier rows stay in the folder, so a row is judged by the difference. The
    // collector's requests are cleared instead and can be compared with 0 or 1.
    const std::size_t filesBefore = queuedFiles();
    auto request = post(collector.url(c.path));
    const std::string id = "RID-" + std::to_string(++number);
    request.setValue(id, "x-tremok-sdk-request-id");
    if (c.bypass) request = VernaloBundleQueueBypass::mark(request);
    auto result = run(chain, request);
    const std::string outcome = c.outcome;
    if (outcome == "-1009") {
      // The stage itself fails the request, so there is no answer to inspect and nothing may have
      // reached the collector.
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind(), SimplifiedAPIError::Kind::networkError);
      EXPECT_EQ(result.error().underlying()->code, -1009);
      EXPECT_EQ(collector.requestCount(), 0u);
      continue;
    }
    ASSERT_TRUE(result);
    if (outcome == "sent") {
      EXPECT_EQ(collector.requestCount(), 1u);
      // A delivered request must not also leave a file behind, or the same event would be there
      // twice.
      EXPECT_EQ(queuedFiles(), filesBefore);
      continue;
    }
    EXPECT_EQ(collector.requestCount(), 0u);
    EXPECT_EQ(queuedFiles(), filesBefore + 1);
    EXPECT_EQ(result->body, "");
    // To the caller a queued request looks like a success: status 202 with an empty body, told
    // apart from a real answer by its headers.
    EXPECT_EQ(result->response.statusCode(), 202);
    EXPECT_EQ(result->response.httpVersion(), "HTTP/1.1");
    // Compares the complete header set, so an additional header fails too. For the first row the
    // reason is offline and the id RID-1.
    EXPECT_EQ(result->response.headers(), (platform::HttpHeaders{{"x-tremok-synthetic", "queued"},
                                                                 {"x-tremok-queue-reason", outcome},
                                                                 {"x-tremok-request-id", id}}));
  }
}

// Checks the order inside the batching stage: store first, notify second. The callback looks for
// the file while it is being called, because a look after run() would also pass if the notice came
// too early.
TEST_F(StagesTest, TheCoordinatorHearsOfEachBatchedEventAfterItsFileExists) {
  setBatching(true);
  std::mutex mutex;
  std::vector<bool> fileExisted;
  auto eventAdded = [&](const BatchableEvent& event) {
    const auto file = queueFolder() / (event.id.uuidString() + ".bevent");
    // The callback may run on another thread than the test body, so the vector is guarded here and
    // where it is read.
    std::lock_guard lock(mutex);
    fileExisted.push_back(std::filesystem::exists(file));
  };
  auto chain = pipeline(
      {std::make_shared<OfflineInterceptor>(metrics, offline, storage),
       std::make_shared<BatchingInterceptor>(metrics, configuration, storage, eventAdded)});
  ASSERT_TRUE(run(chain, stamped(post(collector.url("/sdk/events")), "0123456789abcdef")));
  ASSERT_TRUE(run(chain, post(collector.url("/sdk/errors"))));
  offline.offline = true;  // queued by the offline stage: the coordinator is not told
  ASSERT_TRUE(run(chain, post(collector.url("/sdk/events"))));
  std::lock_guard lock(mutex);
  // Two entries for three requests: both batched ones were announced with their files in place,
  // and the offline one was not announced.
  EXPECT_EQ(fileExisted, (std::vector<bool>{true, true}));
  auto events = storage.getAllEvents();
  // All three are in the same store, the unannounced one included. Just the first was stamped with
  // a lane, hence the single match below.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const BatchableEvent& e) {
                            return e.metadata.lane ==
                                   std::optional<std::string>("0123456789abcdef");
                          }),
            1);
}

// Both queueing stages file a request without a lane stamp under the current lane of their lane
// registry, and a stamped one under its stamp; without a registry, under no lane.
TEST_F(StagesTest, AnUnstampedRequestIsQueuedUnderTheCurrentLane) {
  setBatching(true);
  auto lanes = std::make_shared<FakeLaneRegistry>();
  lanes->current = PipelineLane{"https://current.example.com", "KEY-C"};
  // The expected lane is the id derived from the base URL and key together, the form in which the
  // queue records a lane.
  const std::string current = lanes->current->id();
  auto withLanes = pipeline(
      {std::make_shared<OfflineInterceptor>(metrics, offline, storage, lanes),
       std::make_shared<BatchingInterceptor>(metrics, configuration, storage, nullptr, lanes)});
  auto withoutLanes =
      pipeline({std::make_shared<BatchingInterceptor>(metrics, configuration, storage)});
  struct Case {
    const char* name;
    bool offline;
    bool registry;
    std::optional<std::string> stamp;
    std::optional<std::string> lane;
  };
  // Batching stays on for all rows, so the offline flag alone decides which of the two stages
  // files the event. The stamped row shows that a request's own stamp wins over the registry's
  // current lane.
  const Case cases[] = {
      {"batched, unstamped", false, true, std::nullopt, current},
      {"offline, unstamped", true, true, std::nullopt, current},
      {"batched, stamped", false, true, "0123456789abcdef", "0123456789abcdef"},
      {"no registry, unstamped", false, false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Leaves the store empty, so the single event read below belongs to this row.
    ASSERT_TRUE(storage.removeAll());
    offline.offline = c.offline;
    auto request = post(collector.url("/sdk/events"));
    if (c.stamp) request = stamped(request, *c.stamp);
    ASSERT_TRUE(run(c.registry ? withLanes : withoutLanes, request));
    const auto events = storage.getAllEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].metadata.lane, c.lane);
  }
}

// The request has passed no stage and carries no id, so the answer must make one up. A request
// without a URL gives no answer at all, since a response needs a URL.
TEST_F(StagesTest, AnAnswerWithoutRequestIdGetsAFreshOne) {
  auto answer = SyntheticQueuedAnswer::make(post("https://h/sdk/events"), "kept");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(isUpperUuid(answer->value("x-tremok-request-id").value_or("")));
  platform::UrlRequest noUrl;
  EXPECT_FALSE(SyntheticQueuedAnswer::make(noUrl, "kept"));
}

TEST_F(StagesTest, TheWindowStageFillsTheAnsweredSessionOnTheSameLaneOnly) {
  using Membership = ForegroundWindowMembership;
  // Parks nothing; answers the membership of the table's state ids.
  class AnsweringWindow final : public ForegroundWindowPort {
   public:
    bool park(const std::optional<std::string>&, Interceptor::Resume, Interceptor::Keep) override {
      return false;
    }
    void close(const std::optional<std::string>&, const std::optional<std::string>&) override {}
    // One state id for each kind of membership. Anything else, such as the table's "elsewhere",
    // belongs to no window.
    Membership::Value membership(const std::string& stateId) override {
      if (stateId == "answered-L") return Membership::Answered{"S", "L"};
      if (stateId == "answered-none") return Membership::Answered{"S", std::nullopt};
      if (stateId == "open") return Membership::Open{3};
      if (stateId == "unanswered") return Membership::Unanswered{};
      return Membership::None{};
    }
  };
  // For the state "open" this gives {"state":{"id":"open","sessionId":"old"}}; the value "old"
  // must survive wherever the stage is not allowed to fill in the answered session.
  auto body = [](const std::string& stateId) {
    return R"({"state":{"id":")" + stateId + R"(","sessionId":"old"}})";
  };
  struct Case {
    const char* stateId;
    std::optional<std::string> lane;
    const char* path;
    // The session id expected in the body after willSend: "S" when it was filled in, "old" when
    // the body was left alone.
    const char* sessionId;
  };
  // The session is filled in when the window was answered and its lane equals the request's, where
  // no lane on both sides counts as equal. An answer for L leaves a request on M, or on no lane,
  // untouched, and an answer without a lane does not reach a request on L.
  const Case cases[] = {
      {"answered-L", "L", "/sdk/events", "S"},
      {"answered-none", std::nullopt, "/sdk/events", "S"},
      {"answered-L", "M", "/sdk/events", "old"},
      {"answered-L", std::nullopt, "/sdk/events", "old"},
      {"answered-none", "L", "/sdk/events", "old"},
      {"open", "L", "/sdk/events", "old"},
      {"unanswered", std::nullopt, "/sdk/events", "old"},
      {"elsewhere", std::nullopt, "/sdk/events", "old"},
      {"answered-none", std::nullopt, "/sdk/remote-config", "old"},  // cannot be kept
  };
  VernaloForegroundWindowInterceptor stage(kept, std::make_shared<AnsweringWindow>());
  for (const auto& c : cases) {
    auto filled =
        stage.willSend(stamped(post("https://h" + std::string(c.path), body(c.stateId)), c.lane));
    // A request that lost its body is parsed as an empty text and stops at the assertion below.
    auto parsed = json::parse(filled.body().value_or(""));
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)["state"]["sessionId"], c.sessionId)
        << c.stateId << " " << c.lane.value_or("-") << " " << c.path;
  }
}

// The window below agrees to park whatever it is offered, so a false from hold() can come from the
// stage alone. The stage has to refuse before asking the window, because a parked request may have
// to be kept in the queue later.
TEST_F(StagesTest, TheWindowStageParksOnlyRequestsTheQueueCouldKeep) {
  class RecordingWindow final : public ForegroundWindowPort {
   public:
    std::vector<std::optional<std::string>> parked;
    bool park(const std::optional<std::string>& payload, Interceptor::Resume,
              Interceptor::Keep) override {
      parked.push_back(payload);
      return true;
    }
    void close(const std::optional<std::string>&, const std::optional<std::string>&) override {}
  };
  auto window = std::make_shared<RecordingWindow>();
  VernaloForegroundWindowInterceptor stage(kept, window);
  EXPECT_TRUE(stage.hold(
      post("https://h/sdk/events", "B"), [] {}, [] {}));
  EXPECT_FALSE(stage.hold(
      post("https://h/sdk/remote-config", "C"), [] {}, [] {}));
  EXPECT_FALSE(stage.hold(
      VernaloBundleQueueBypass::mark(post("https://h/sdk/events", "D")), [] {}, [] {}));
  // The unkeepable request C and the bypass-marked D were refused without ever being offered to
  // the window.
  EXPECT_EQ(window->parked, (std::vector<std::optional<std::string>>{"B"}));
}

}  // namespace
}  // namespace vernalo::testing
