// The shots uploader against the test collection server: requests and their headers, settlements,
// the send budget over a resend, abandonment, stops, the stop flush, the bundle cap and retries
// whose wait would outlast the in-flight hold.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "core/storage/Storage.hpp"
#include "events/lanes/VernaloRequestStamp.hpp"
#include "pipeline/NetworkingPipeline.hpp"
#include "pipeline/RequestInterceptors.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/net/PlatformError.hpp"
#include "recording/upload/VernaloPlatformShotsUploader.hpp"
#include "recording/upload/VernaloShotsRequestBody.hpp"
#include "support/common/Eventually.hpp"
#include "support/common/ManualClockFixture.hpp"
#include "support/common/TestCollector.hpp"
#include "support/common/TestSandbox.hpp"

namespace vernalo {
namespace {

using namespace std::chrono_literals;
using test::ScriptedAnswer;
using test::TestCollector;
using testing::eventually;
using Uploader = VernaloPlatformShotsUploader;

constexpr const char* kShotsPath = "/sdk/screen-recording/shots";
constexpr const char* kBundlePath = "/sdk/ingest/bundles";

// One fixed token for the gate. A request that leaves with "Bearer gate-token" was signed on the
// current-lane path, while "Bearer lane-token" can only come from OneLane, so the Authorization
// header tells the two paths apart.
class FixedTokens final : public TokenStoreProtocol {
 public:
  std::optional<std::string> getCurrentToken() const override { return "gate-token"; }
  void invalidateToken() override {}
};

// Must differ from the id of the fixture's lane: OneLane treats this id as current and the other
// as old, and the token tests rest on that split.
constexpr const char* kCurrentLaneId = "0123456789abcdef";

// One old lane, known by id, with its own token, beside the current lane kCurrentLaneId.
class OneLane final : public LaneRegistryPort {
 public:
  explicit OneLane(VernaloLane lane) : lane_(std::move(lane)) {}
  // A request that names no lane counts as current. The fixture's own lane id is not current, so
  // its requests take their token from oldLaneToken.
  bool isCurrent(const std::optional<std::string>& laneId) override {
    return !laneId || *laneId == kCurrentLaneId;
  }
  // Resolves just the one old lane. Any other id, kCurrentLaneId included, gives nullopt.
  std::optional<PipelineLane> lane(const std::string& laneId) override {
    if (laneId != lane_.id()) return std::nullopt;
    return PipelineLane{lane_.endpoint, lane_.appKey};
  }
  std::optional<std::string> oldLaneToken(const std::string& laneId) override {
    return laneId == lane_.id() ? std::optional<std::string>("lane-token") : std::nullopt;
  }
  std::optional<PipelineLane> currentLane() override { return std::nullopt; }

 private:
  VernaloLane lane_;
};

// Renews every lane at once.
class RenewingRefresher final : public LaneRefresherPort {
 public:
  // Completes on the caller's thread before returning, so the resend after a 401 needs no wait of
  // its own. The count goes up first, so it is already right when the completion runs.
  void refresh(Refresh, std::function<void(bool)> completion) override {
    ++asked;
    completion(true);
  }
  std::atomic<int> asked{0};
};

// Keeps every request as the pipeline hands it to the transport.
class RequestProbe final : public Interceptor {
 public:
  // Returns the request unchanged and keeps a copy. The fixture appends this stage last, so the
  // copy holds what the earlier stages added, including stamps that the collector can't see on the
  // wire.
  platform::UrlRequest willSend(platform::UrlRequest request) override {
    std::lock_guard lock(mutex_);
    seen_.push_back(request);
    return request;
  }
  std::vector<platform::UrlRequest> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<platform::UrlRequest> seen_;
};

// Collects what an uploader reports for one upload. Both callbacks capture this object, so it has
// to outlive the send. Settlements go into a vector rather than a single value, so a second
// settlement of the same upload shows up in a test that compares the whole list.
class SettlementProbe {
 public:
  Uploader::SendAnswered answered() {
    return [this] { ++answers; };
  }
  Uploader::Settled settled() {
    return [this](VernaloShotsSettlement settlement) {
      std::lock_guard lock(mutex_);
      settlements_.push_back(settlement);
    };
  }
  std::vector<VernaloShotsSettlement> settlements() const {
    std::lock_guard lock(mutex_);
    return settlements_;
  }
  // Returns the first settlement. On a timeout the failed expectation is recorded and a default
  // settlement comes back, because front() on an empty vector is undefined. It does not move the
  // manual clock, so an upload that has to sit out a retry wait needs advanceUntil instead.
  VernaloShotsSettlement wait() const {
    EXPECT_TRUE(eventually([&] { return !settlements().empty(); }));
    auto all = settlements();
    return all.empty() ? VernaloShotsSettlement{} : all.front();
  }

  // Counts reported attempts, not requests on the wire. An attempt refused at the gate is reported
  // too, so this can be higher than the collector's request count.
  std::atomic<int> answers{0};

 private:
  mutable std::mutex mutex_;
  std::vector<VernaloShotsSettlement> settlements_;
};

// The data is JSON text that goes into the body byte for byte, so a caller has to pass a valid
// JSON value: the cap test uses a quoted string for that reason.
VernaloScreenRecordingUploadItem item(std::string data = R"({"frames": [1, 2]})") {
  return {"rec-1",
          "win/1",
          "screenshot",
          2,
          std::move(data),
          "2025-01-01T00:00:00.000+00:00",
          "2025-01-01T00:00:01.000+00:00"};
}

// Two ids are in play. "REQ-1" is the request id header on the direct path and the message's
// requestId inside a bundle, while "bundle-1" fills the request id and batch id headers of a
// bundle. The state is copied verbatim, with its space after the colon.
VernaloShotsUpload upload(VernaloUploadPath path) {
  return {"rec-1", "REQ-1",    {item()},         R"({"sessionId": "S1"})",
          path,    "bundle-1", 1'735'689'600'000};
}

class PlatformShotsUploaderTest : public testing::ManualClockTest {
 protected:
  PlatformShotsUploaderTest() {
    // Builds a real URL session transport on each call, whatever lane is passed, so the tests go
    // through an actual connection to the collector. The lane shows up in the request's URL, stamp
    // and token instead.
    port.baseTransport =
        [](const std::optional<VernaloLane>&) -> std::shared_ptr<TransportProtocol> {
      return std::make_shared<URLSessionTransport>(
          std::string_view("x"), std::nullopt,
          URLSessionTransport::configured(platform::UrlSessionConfiguration{}));
    };
    port.applyResponse = [this](const std::string& body) {
      std::lock_guard lock(mutex);
      applied.push_back(body);
    };
    // Uploaders read the number of stops through this function, so a test plays a stop by raising
    // the counter, before or after the send as the case needs.
    port.stops = [this] { return stops.load(); };
    // Grants every send and counts the questions, so a test can check that one request asks once.
    port.permitsSend = [this](const platform::UrlRequest& request) {
      ++permissionsAsked;
      return true;
    };
    port.interceptors = [this] {
      // The default factory is called at once and its stages are copied into a fresh list. The
      // probe goes at the end: placed earlier, it would miss what the later stages put on the
      // request.
      auto stages = Uploader::defaultInterceptors(metrics, gate, lanes, refresher)();
      stages.push_back(probe);
      return stages;
    };
  }

  // Advances the manual clock in small steps until `condition` holds (retry waits fall due on it).
  template <class Condition>
  bool advanceUntil(Condition condition) {
    // The condition is tested before the clock moves, so nothing advances once it holds. Each poll
    // adds 250 ms, so a wait of 5 s takes 20 steps. The steps stay small because other threads may
    // schedule their next wait between two polls.
    return eventually([&] {
      if (condition()) return true;
      clock->advance(250ms);
      return condition();
    });
  }

  // The lane's uploader, kept for the whole test: a released uploader settles nothing.
  std::shared_ptr<Uploader> laneUploader(std::optional<std::uint64_t> stop = std::nullopt) {
    // The false marks the lane as not the current one, so answers are not applied. A stop value
    // makes this a stop-flush uploader, which makes one attempt and stamps that stop on its
    // request.
    return uploaders.emplace_back(Uploader::forLane(lane, false, port, stop));
  }

  // An uploader of the lane that applies answers, with its own request function and queue.
  std::shared_ptr<Uploader> made(Uploader::MakeRequest makeRequest = {},
                                 std::shared_ptr<platform::DispatchQueue> queue = nullptr) {
    // An empty function means the production builder for the fixture's lane, with no stop to
    // stamp. Tests pass their own when the request itself is the case, such as one that can't be
    // built.
    if (!makeRequest) makeRequest = Uploader::productionRequestBuilder(lane, std::nullopt, {});
    // Assembles the uploader from its parts, so a test can swap the request function or the queue.
    // The transport function captures the fixture, so the uploader must not be used after the
    // fixture is gone.
    return Uploader::make(
        [this] { return port.baseTransport(lane); }, port.applyResponse, std::move(makeRequest),
        port.interceptors,
        [](std::shared_ptr<TransportProtocol> t, std::int64_t n, RetryingTransport::PermitsWait w) {
          // The wait check is handed on to the retry layer. Without it a retry would not be
          // measured against the in-flight hold.
          return RetryingTransport::make(
              std::move(t), RetryPolicy::standard(n),
              [](const platform::UrlRequest&) { return true; }, {}, std::move(w));
        },
        port.stops, std::move(queue));
  }

  // A serial queue whose first block waits until `release` is set.
  std::shared_ptr<platform::DispatchQueue> blockedQueue() {
    // The queue has to be serial: the upload's block then stays behind the waiting one, which
    // gives the test time to abandon or stop first. A promise hands out its future once and is set
    // once, so a test may call this a single time and must set `release` before it expects the
    // queue to move.
    auto queue = platform::DispatchQueue::create("test.upload", platform::QueueKind::serial,
                                                 platform::Qos::utility);
    queue->async([gate = release.get_future().share()] { gate.wait(); });
    return queue;
  }

  std::vector<std::string> appliedBodies() {
    std::lock_guard lock(mutex);
    return applied;
  }

  // Declaration order matters here. The lane takes the collector's base URL, the registry copies
  // the lane, and the gate takes the registry. Teardown runs in reverse, so the fixture lets go of
  // its uploaders first, while the port, counters and collector are still there.
  TestCollector collector;
  VernaloLane lane{collector.baseUrl(), "app-key"};
  std::shared_ptr<OneLane> lanes = std::make_shared<OneLane>(lane);
  std::shared_ptr<VernaloSessionGate> gate =
      VernaloSessionGate::create(std::make_shared<FixedTokens>(), lanes);
  // The metrics the uploaders' stages count in.
  std::shared_ptr<NetworkingPipelineMetrics> metrics =
      std::make_shared<NetworkingPipelineMetrics>();
  std::shared_ptr<RenewingRefresher> refresher = std::make_shared<RenewingRefresher>();
  std::shared_ptr<RequestProbe> probe = std::make_shared<RequestProbe>();
  std::atomic<std::uint64_t> stops{0};
  std::atomic<int> permissionsAsked{0};
  std::mutex mutex;
  std::vector<std::string> applied;
  std::promise<void> release;
  Uploader::Port port;
  // Holds the references that laneUploader hands out. A test that writes laneUploader()->send(...)
  // keeps no pointer of its own, so without this list the uploader could be released before it
  // settles.
  std::vector<std::shared_ptr<Uploader>> uploaders;
};

TEST_F(PlatformShotsUploaderTest, ADirectUploadPostsItsBodyWithItsRequestIdAndBearerToken) {
  // The answer has a body on purpose: only with something to apply does the empty list at the end
  // show that an old lane's uploader leaves the answer alone.
  collector.answer(kShotsPath, ScriptedAnswer::reply(200, R"({"sessionId":"S2"})"));
  SettlementProbe settled;
  const auto shots = upload(VernaloUploadPath::direct);
  laneUploader()->send(shots, settled.answered(), settled.settled());
  // The second value of a settlement is the number of counted sends, here the single attempt.
  EXPECT_EQ(settled.wait(), (VernaloShotsSettlement{VernaloShotsAnswer::status(200), 1}));

  const auto sent = collector.requestsTo(kShotsPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer lane-token");
  EXPECT_EQ(sent[0].header("x-tremok-sdk-request-id"), "REQ-1");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_FALSE(sent[0].hasHeader("x-tremok-batch-id"));
  EXPECT_EQ(sent[0].body, Uploader::body(shots));
  EXPECT_EQ(settled.answers.load(), 1);
  EXPECT_EQ(permissionsAsked.load(), 1);
  // The lane stamp travels with the request, never on the wire.
  ASSERT_EQ(probe->seen().size(), 1u);
  EXPECT_EQ(VernaloRequestStamp::laneId(probe->seen()[0]), lane.id());
  EXPECT_EQ(VernaloRequestStamp::stopFlush(probe->seen()[0]), std::nullopt);
  // Only the current lane's uploader applies answers.
  EXPECT_TRUE(appliedBodies().empty());
}

TEST_F(PlatformShotsUploaderTest, ABundleUploadCarriesTheBatchHeaders) {
  SettlementProbe settled;
  const auto shots = upload(VernaloUploadPath::bundle);
  // No answer is scripted for the bundle path. The collector then replies 200, which other tests
  // here count on as well.
  laneUploader()->send(shots, settled.answered(), settled.settled());
  EXPECT_EQ(settled.wait(), (VernaloShotsSettlement{VernaloShotsAnswer::status(200), 1}));

  const auto sent = collector.requestsTo(kBundlePath);
  ASSERT_EQ(sent.size(), 1u);
  const std::string body = Uploader::body(shots);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].body, body);
  // The comparison stops at the timestamp's opening quote, because the text after it follows the
  // current time zone of the machine.
  EXPECT_TRUE(body.starts_with(
      R"({"messages":[{"type":"screen-recording","requestId":"REQ-1","timestamp":")"));
  EXPECT_TRUE(body.ends_with(R"(,"state":{"sessionId": "S1"}}}]})"));
  // On this path the request id header carries the bundle's id. "REQ-1" appears only inside the
  // message, as checked above.
  EXPECT_EQ(sent[0].header("x-tremok-sdk-request-id"), "bundle-1");
  EXPECT_EQ(sent[0].header("x-tremok-batch-id"), "bundle-1");
  EXPECT_EQ(sent[0].header("x-tremok-batch-count"), "1");
  // The batch size is the length of the whole body in bytes, wrapper included, not the size of the
  // recording data.
  EXPECT_EQ(sent[0].header("x-tremok-batch-size"), std::to_string(body.size()));
  EXPECT_EQ(sent[0].header("x-tremok-upload-trigger"), "screen-recording");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer lane-token");
}

TEST_F(PlatformShotsUploaderTest, TheCurrentLanesUploaderSendsToTheStoredBaseWithTheGatesToken) {
  testing::TestSandbox sandbox;
  Storage::set(StorageKey::apiBaseUrl, collector.baseUrl());
  gate->noteStartRequested();
  gate->settle(true, true);
  // OneLane reports this id as current, so the gate signs with its own token. The port is
  // completed before forLane builds the uploader from it.
  port.currentLaneId = [] { return std::optional<std::string>(kCurrentLaneId); };
  collector.answer(kShotsPath, ScriptedAnswer::reply(200, R"({"sessionId":"S2"})"));
  std::vector<std::string> appliedWhenSettled;
  std::atomic<bool> settled{false};
  auto uploader = Uploader::forLane(lane, true, port, std::nullopt);
  uploader->send(upload(VernaloUploadPath::direct), {}, [&](VernaloShotsSettlement s) {
    EXPECT_EQ(s, (VernaloShotsSettlement{VernaloShotsAnswer::status(200), 1}));
    // Takes the applied list inside the settlement callback, since a look after the wait could not
    // tell which came first. The plain vector is written before the atomic flag is set, and the
    // test thread reads it only after seeing the flag, so the two threads never touch it at once.
    appliedWhenSettled = appliedBodies();
    settled = true;
  });
  ASSERT_TRUE(eventually([&] { return settled.load(); }));
  // The answer is applied before the settlement.
  EXPECT_EQ(appliedWhenSettled, std::vector<std::string>{R"({"sessionId":"S2"})"});
  const auto sent = collector.requestsTo(kShotsPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer gate-token");
  ASSERT_EQ(probe->seen().size(), 1u);
  EXPECT_EQ(VernaloRequestStamp::laneId(probe->seen()[0]), kCurrentLaneId);
  // Clears the process-wide setting again. RequestsNeedABaseAndUsePost expects no stored base URL
  // and would otherwise get a request.
  Storage::set(StorageKey::apiBaseUrl, std::optional<std::string>());
}

TEST_F(PlatformShotsUploaderTest, OnlyADeliveredDirectUploadOfTheCurrentLaneAppliesItsAnswer) {
  // Uses 201 rather than 200 to show that delivery is not tied to one status code. The body is
  // plain text, because the apply function receives it as it came.
  collector.answer(kShotsPath, ScriptedAnswer::reply(201, "direct"));
  collector.answer(kBundlePath, ScriptedAnswer::reply(200, "bundle"));
  auto current = made();
  SettlementProbe direct;
  current->send(upload(VernaloUploadPath::direct), direct.answered(), direct.settled());
  EXPECT_EQ(direct.wait().answer, VernaloShotsAnswer::status(201));
  EXPECT_EQ(appliedBodies(), std::vector<std::string>{"direct"});

  SettlementProbe bundle;
  current->send(upload(VernaloUploadPath::bundle), bundle.answered(), bundle.settled());
  EXPECT_EQ(bundle.wait().answer, VernaloShotsAnswer::status(200));
  // Still one entry: the bundle was delivered with 200, yet its answer is not applied.
  EXPECT_EQ(appliedBodies(), std::vector<std::string>{"direct"});

  // Replaces the script for the direct path. A refused upload also has a body, and it must not
  // reach the apply function.
  collector.answer(kShotsPath, ScriptedAnswer::reply(403, "refused"));
  SettlementProbe refused;
  current->send(upload(VernaloUploadPath::direct), refused.answered(), refused.settled());
  EXPECT_EQ(refused.wait().answer, VernaloShotsAnswer::status(403));
  EXPECT_EQ(appliedBodies(), std::vector<std::string>{"direct"});
}

TEST_F(PlatformShotsUploaderTest, TheResendAfterA401SharesTheBudgetAndIsNotCounted) {
  // The 500, 500 and 401 are three counted sends. The 401 leads to one refresh and a resend, which
  // gets the 200 and is not counted, so the settlement says 3 while the collector saw 4 requests.
  // The waits after the two 500s fall due on the manual clock, hence advanceUntil.
  collector.answerSequence(kShotsPath, {ScriptedAnswer::reply(500), ScriptedAnswer::reply(500),
                                        ScriptedAnswer::reply(401), ScriptedAnswer::reply(200)});
  SettlementProbe settled;
  laneUploader()->send(upload(VernaloUploadPath::direct), settled.answered(), settled.settled());
  ASSERT_TRUE(advanceUntil([&] { return !settled.settlements().empty(); }));
  EXPECT_EQ(settled.settlements(),
            (std::vector<VernaloShotsSettlement>{{VernaloShotsAnswer::status(200), 3}}));
  EXPECT_EQ(collector.requestsTo(kShotsPath).size(), 4u);
  EXPECT_EQ(settled.answers.load(), 4);  // every answer is reported, the resend's included
  EXPECT_EQ(refresher->asked.load(), 1);
}

TEST_F(PlatformShotsUploaderTest, AbandonBeforeTheQueueRunsSendsNothingAndSettlesNothing) {
  auto queue = blockedQueue();
  auto uploader = made({}, queue);
  SettlementProbe settled;
  uploader->send(upload(VernaloUploadPath::direct), settled.answered(), settled.settled());
  // The upload is still queued behind the blocked block at this point, so the abandonment comes
  // before any of its work. Only then is the queue released.
  uploader->abandon();
  release.set_value();
  // Lets the abandoned upload's block run to its end before the next send. The single request
  // counted below then belongs to the later upload.
  testing::drain(*queue);
  // An upload sent after the abandonment goes out as usual.
  SettlementProbe later;
  uploader->send(upload(VernaloUploadPath::direct), later.answered(), later.settled());
  EXPECT_EQ(later.wait().answer, VernaloShotsAnswer::status(200));
  EXPECT_EQ(collector.requestsTo(kShotsPath).size(), 1u);
  EXPECT_TRUE(settled.settlements().empty());
  EXPECT_EQ(settled.answers.load(), 0);
}

TEST_F(PlatformShotsUploaderTest, AbandonWhileARetryWaitsRefusesTheRetryAndSettlesNothing) {
  collector.answer(kShotsPath, ScriptedAnswer::reply(500));
  SettlementProbe settled;
  auto uploader = laneUploader();
  uploader->send(upload(VernaloUploadPath::direct), settled.answered(), settled.settled());
  // The first answer has to arrive before abandon(), otherwise the upload would be dropped before
  // its first request and no retry would be waiting.
  ASSERT_TRUE(eventually([&] { return settled.answers.load() == 1; }));
  uploader->abandon();
  // The retry falls due on the clock and is refused at the gate.
  EXPECT_TRUE(advanceUntil([&] { return settled.answers.load() == 2; }));
  EXPECT_EQ(collector.requestsTo(kShotsPath).size(), 1u);
  EXPECT_TRUE(settled.settlements().empty());
}

TEST_F(PlatformShotsUploaderTest, AStopBeforeTheUploadStartsHoldsItsBatch) {
  auto uploader = made({}, blockedQueue());
  SettlementProbe settled;
  uploader->send(upload(VernaloUploadPath::direct), settled.answered(), settled.settled());
  // Falls between send() and the moment the queue runs the upload, which is the window under test.
  // Raised before send(), the stop would already be part of the state the upload starts from.
  ++stops;
  release.set_value();
  // The stop is settled as offline with no send counted, and the collector confirms that nothing
  // went out.
  EXPECT_EQ(settled.wait(),
            (VernaloShotsSettlement{VernaloShotsAnswer::transportFailure(true), 0}));
  EXPECT_EQ(collector.requestCount(), 0u);
}

TEST_F(PlatformShotsUploaderTest, AStopWhileARetryWaitsEndsTheUploadAsOffline) {
  collector.answer(kShotsPath, ScriptedAnswer::reply(503));
  SettlementProbe settled;
  auto uploader = laneUploader();
  uploader->send(upload(VernaloUploadPath::direct), settled.answered(), settled.settled());
  ASSERT_TRUE(eventually([&] { return settled.answers.load() == 1; }));
  ++stops;
  ASSERT_TRUE(advanceUntil([&] { return !settled.settlements().empty(); }));
  // Two attempts answered, the second refused at the gate: one send counts.
  EXPECT_EQ(settled.settlements(),
            (std::vector<VernaloShotsSettlement>{{VernaloShotsAnswer::transportFailure(true), 1}}));
  EXPECT_EQ(collector.requestsTo(kShotsPath).size(), 1u);
}

TEST_F(PlatformShotsUploaderTest, AStopFlushUploadMakesOneAttemptAndCarriesItsStop) {
  collector.answer(kBundlePath, ScriptedAnswer::reply(500));
  SettlementProbe settled;
  ++stops;  // the stop flush is never held by the stop it serves
  // The 7 is just a recognisable value: it has to come out again in the request's stop-flush stamp
  // below.
  laneUploader(7)->send(upload(VernaloUploadPath::bundle), settled.answered(), settled.settled());
  EXPECT_EQ(settled.wait(), (VernaloShotsSettlement{VernaloShotsAnswer::status(500), 1}));
  // A 500 is retried for an ordinary upload, after a wait on this clock. Moving it on by a minute
  // after the settlement gives a leftover retry the chance to show itself.
  clock->advance(60s);
  EXPECT_EQ(collector.requestsTo(kBundlePath).size(), 1u);
  ASSERT_EQ(probe->seen().size(), 1u);
  EXPECT_EQ(VernaloRequestStamp::stopFlush(probe->seen()[0]), 7u);
  EXPECT_EQ(VernaloRequestStamp::laneId(probe->seen()[0]), lane.id());
}

TEST_F(PlatformShotsUploaderTest, ARetryWhoseWaitOutlastsTheHoldIsNotMade) {
  struct Case {
    std::string retryAfter;
    VernaloShotsSettlement settlement;
    std::size_t requests;
  };
  // A wait of 601 s is refused just as 900 s is, while 5 s is waited out and the second attempt
  // gets the 200. The refused cases settle as a transport failure that is not offline, not as
  // status 429, and the one send made still counts.
  const std::vector<Case> cases{
      {"900", {VernaloShotsAnswer::transportFailure(false), 1}, 1},
      {"601", {VernaloShotsAnswer::transportFailure(false), 1}, 1},
      {"5", {VernaloShotsAnswer::status(200), 2}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.retryAfter);
    // The collector is shared by all the cases, so the requests of the previous one have to go
    // before the new count.
    collector.clearRequests();
    collector.answerSequence(kShotsPath,
                             {ScriptedAnswer::reply(429).withHeader("Retry-After", c.retryAfter),
                              ScriptedAnswer::reply(200)});
    SettlementProbe settled;
    laneUploader()->send(upload(VernaloUploadPath::direct), settled.answered(), settled.settled());
    ASSERT_TRUE(advanceUntil([&] { return !settled.settlements().empty(); }));
    EXPECT_EQ(settled.settlements(), std::vector<VernaloShotsSettlement>{c.settlement});
    EXPECT_EQ(collector.requestsTo(kShotsPath).size(), c.requests);
  }
}

TEST_F(PlatformShotsUploaderTest, ABundleAtTheCapIsNeverSent) {
  auto shots = upload(VernaloUploadPath::bundle);
  // An empty JSON string gives the size of everything around the filler. Both quotes are already
  // in `base`, so adding cap minus base letters makes the body exactly the cap: base + (cap -
  // base).
  shots.items[0].data = R"("")";
  const std::size_t base = Uploader::body(shots).size();
  shots.items[0].data = "\"" + std::string(Uploader::kBundleCapBytes - base, 'x') + "\"";
  ASSERT_EQ(Uploader::body(shots).size(), Uploader::kBundleCapBytes);
  SettlementProbe atCap;
  laneUploader()->send(shots, atCap.answered(), atCap.settled());
  // The limit is exclusive: a body of exactly the cap is refused before any request is made, so
  // zero sends are counted.
  EXPECT_EQ(atCap.wait(), (VernaloShotsSettlement{VernaloShotsAnswer::overBundleCap(), 0}));
  EXPECT_EQ(collector.requestCount(), 0u);

  // Removes the first letter after the opening quote. The data stays a valid JSON string and the
  // body is now one byte under the cap, the largest size that goes out.
  shots.items[0].data.erase(1, 1);
  SettlementProbe below;
  laneUploader()->send(shots, below.answered(), below.settled());
  EXPECT_EQ(below.wait(), (VernaloShotsSettlement{VernaloShotsAnswer::status(200), 1}));
  ASSERT_EQ(collector.requestsTo(kBundlePath).size(), 1u);
  EXPECT_EQ(collector.requestsTo(kBundlePath)[0].body.size(), Uploader::kBundleCapBytes - 1);

  // The direct path has no cap here.
  shots.path = VernaloUploadPath::direct;
  // With its two quotes the data alone is already two bytes over the bundle cap.
  shots.items[0].data = "\"" + std::string(Uploader::kBundleCapBytes, 'x') + "\"";
  SettlementProbe direct;
  laneUploader()->send(shots, direct.answered(), direct.settled());
  EXPECT_EQ(direct.wait().answer, VernaloShotsAnswer::status(200));
}

TEST_F(PlatformShotsUploaderTest, AnUploadWithoutARequestStaysQueued) {
  // Plays a builder that can't produce a request. The upload settles as not offline with no send
  // counted, instead of never settling.
  auto uploader = made([](const std::string&, const VernaloShotsUpload&) {
    return std::optional<platform::UrlRequest>();
  });
  SettlementProbe settled;
  uploader->send(upload(VernaloUploadPath::direct), settled.answered(), settled.settled());
  EXPECT_EQ(settled.wait(),
            (VernaloShotsSettlement{VernaloShotsAnswer::transportFailure(false), 0}));
}

TEST_F(PlatformShotsUploaderTest, AConnectionThatFailsSettlesAsATransportFailure) {
  collector.answer(kShotsPath, ScriptedAnswer::droppingConnection());
  SettlementProbe settled;
  // A stop value limits the uploader to one attempt, so the dropped connection is not retried and
  // the settlement comes without moving the clock. The attempt counts even though no status came
  // back.
  auto uploader = Uploader::forLane(lane, false, port, 3);  // one attempt
  uploader->send(upload(VernaloUploadPath::direct), settled.answered(), settled.settled());
  EXPECT_EQ(settled.wait(),
            (VernaloShotsSettlement{VernaloShotsAnswer::transportFailure(false), 1}));
}

TEST(PlatformShotsUploader, RequestsNeedABaseAndUsePost) {
  EXPECT_EQ(Uploader::shotsRequest("{}", "R", std::nullopt, {}), std::nullopt);
  const VernaloLane lane{"https://collect.example/api", "key"};
  auto request = Uploader::shotsRequest("{}", "R", lane, {});
  ASSERT_TRUE(request);
  // The base URL's own path "/api" is kept and the endpoint is added after it, not put in its
  // place.
  EXPECT_EQ(request->url()->absoluteString(),
            "https://collect.example/api/sdk/screen-recording/shots");
  EXPECT_EQ(request->method(), "POST");
  EXPECT_EQ(request->timeoutInterval(), platform::kDefaultRequestTimeout);
  EXPECT_EQ(request->body(), "{}");
  EXPECT_EQ(VernaloRequestStamp::laneId(*request), lane.id());

  // The current lane's id is known here, but without a lane or a stored base there is no URL to
  // build.
  auto builder = Uploader::productionRequestBuilder(
      std::nullopt, 4, [] { return std::optional<std::string>("0123456789abcdef"); });
  // No stored base URL in this process: no request, whichever path.
  EXPECT_EQ(builder("{}", upload(VernaloUploadPath::bundle)), std::nullopt);
  auto bundle =
      Uploader::productionRequestBuilder(lane, 4, {})("{}", upload(VernaloUploadPath::bundle));
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->url()->path(), "/api/sdk/ingest/bundles");
  EXPECT_EQ(VernaloRequestStamp::stopFlush(*bundle), 4u);
}

// A frame batch's body is large: the request takes it over rather than holding a second copy.
TEST(PlatformShotsUploader, TheRequestTakesOverTheBodyItIsGiven) {
  const VernaloLane lane{"https://collect.example/api", "key"};
  for (auto path : {VernaloUploadPath::direct, VernaloUploadPath::bundle}) {
    // The length matters: a short string may live inside the string object itself, and its bytes
    // would then change address even on a move. At 256 KiB they are on the heap and a move keeps
    // them in place.
    std::string body(256 * 1024, 'x');
    // Taken before the move and used only for comparison. An equal address afterwards means the
    // buffer was handed over, not copied.
    const char* const bytes = body.data();
    auto request = Uploader::productionRequestBuilder(lane, 4, {})(std::move(body), upload(path));
    ASSERT_TRUE(request && request->body());
    EXPECT_EQ(request->body()->data(), bytes);
    EXPECT_EQ(request->body()->size(), 256u * 1024);
  }
}

TEST(PlatformShotsUploader, OnlyTheNotConnectedUrlErrorMeansOffline) {
  using platform::UrlErrorCode;
  struct Case {
    SimplifiedAPIError error;
    bool offline;
  };
  // Domain and code both have to match: -1009 means offline in NSURLErrorDomain and nothing of the
  // kind in OtherDomain. A cancellation is not offline by this rule either, although an upload
  // ended by a stop settles as offline.
  const std::vector<Case> cases{
      {mappedUrlError(UrlErrorCode::notConnectedToInternet), true},
      {SimplifiedAPIError::networkError(UnderlyingError::make("NSURLErrorDomain", -1009, "")),
       true},
      {SimplifiedAPIError::networkError(UnderlyingError::make("OtherDomain", -1009, "")), false},
      {mappedUrlError(UrlErrorCode::timedOut), false},
      {mappedUrlError(UrlErrorCode::cancelled), false},
      {SimplifiedAPIError::cancelled(), false},
      {SimplifiedAPIError::httpError(503), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Uploader::isOffline(c.error), c.offline) << c.error.errorDescription();
  }
}

}  // namespace
}  // namespace vernalo
