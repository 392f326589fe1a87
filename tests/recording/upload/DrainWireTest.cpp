// Drain controllers over the real shots uploader against the test collection server: each lane's
// records go to its own endpoint only, the stop flush's bundles and its window, and a retry wait
// longer than the in-flight hold.
#include <future>

#include "DrainFixture.hpp"
#include "pipeline/NetworkingPipeline.hpp"
#include "pipeline/RequestInterceptors.hpp"
#include "pipeline/Transport.hpp"
#include "recording/upload/VernaloPlatformShotsUploader.hpp"
#include "support/common/TestCollector.hpp"

namespace vernalo::testing {
namespace {

using test::ScriptedAnswer;
using test::TestCollector;
using Uploader = VernaloPlatformShotsUploader;

constexpr const char* kShotsPath = "/sdk/screen-recording/shots";
constexpr const char* kBundlePath = "/sdk/ingest/bundles";

// Source of the gate's own token. The lanes under test are old ones with tokens from
// TwoLanes::oldLaneToken, so a request carrying "current-token" would fail the Authorization
// checks below.
class FixedTokens final : public TokenStoreProtocol {
 public:
  std::optional<std::string> getCurrentToken() const override { return "current-token"; }
  void invalidateToken() override {}
};

// Two old lanes, each with its own token; no current lane.
class TwoLanes final : public LaneRegistryPort {
 public:
  TwoLanes(VernaloLane a, VernaloLane b) : lanes_{std::move(a), std::move(b)} {}
  // Only an absent lane id counts as current, so lane A and lane B are both handled as old lanes.
  bool isCurrent(const std::optional<std::string>& laneId) override { return !laneId; }
  std::optional<PipelineLane> lane(const std::string& laneId) override {
    for (const auto& lane : lanes_) {
      if (lane.id() == laneId) return PipelineLane{lane.endpoint, lane.appKey};
    }
    return std::nullopt;
  }
  std::optional<std::string> oldLaneToken(const std::string& laneId) override {
    for (const auto& lane : lanes_) {
      // The token is built from the app key: lane A has the key "a" and gets "token-a". The
      // Authorization header thus tells which lane a request was signed for. An unknown id gets no
      // token.
      if (lane.id() == laneId) return "token-" + lane.appKey;
    }
    return std::nullopt;
  }
  std::optional<PipelineLane> currentLane() override { return std::nullopt; }

 private:
  std::vector<VernaloLane> lanes_;
};

class DrainWire : public DrainTest {
 protected:
  DrainWire() {
    // The lane argument is ignored and each call makes a new real transport, so the lanes are not
    // kept apart here.
    port.baseTransport =
        [](const std::optional<VernaloLane>&) -> std::shared_ptr<TransportProtocol> {
      return std::make_shared<URLSessionTransport>(
          std::string_view("x"), std::nullopt,
          URLSessionTransport::configured(platform::UrlSessionConfiguration{}));
    };
    port.applyResponse = [](const std::string&) {};
    port.stops = [] { return std::uint64_t{0}; };
    port.permitsSend = [](const platform::UrlRequest&) { return true; };
    // Captures the fixture and reads metrics, gate and lanes when it is called, so the fixture has
    // to outlive each uploader made from this port. The trailing call runs the factory that
    // defaultInterceptors returns.
    port.interceptors = [this] { return Uploader::defaultInterceptors(metrics, gate, lanes)(); };
  }

  // Shots requests come first, then bundles, so the order across the two paths is not the order of
  // arrival.
  std::vector<test::RecordedRequest> requests(TestCollector& collector) {
    auto shots = collector.requestsTo(kShotsPath);
    auto bundles = collector.requestsTo(kBundlePath);
    shots.insert(shots.end(), bundles.begin(), bundles.end());
    return shots;
  }

  // Declaration order matters: the lanes read the collectors' base URLs, the registry copies the
  // lanes, and the gate takes the registry.
  TestCollector collectorA;
  TestCollector collectorB;
  VernaloLane laneA{collectorA.baseUrl(), "a"};
  VernaloLane laneB{collectorB.baseUrl(), "b"};
  std::shared_ptr<TwoLanes> lanes = std::make_shared<TwoLanes>(laneA, laneB);
  std::shared_ptr<VernaloSessionGate> gate =
      VernaloSessionGate::create(std::make_shared<FixedTokens>(), lanes);
  // The metrics the uploaders' stages count in.
  std::shared_ptr<NetworkingPipelineMetrics> metrics =
      std::make_shared<NetworkingPipelineMetrics>();
  Uploader::Port port;
};

TEST_F(DrainWire, RecordsOfOneLaneNeverGoOutOnAnotherLanesChannel) {
  auto storeA = makeStore(laneA);
  auto storeB = makeStore(laneB);
  auto uploaderA = Uploader::forLane(laneA, false, port, std::nullopt);
  auto uploaderB = Uploader::forLane(laneB, false, port, std::nullopt);
  auto drainA = makeDrain(storeA, *uploaderA, laneA, false);
  auto drainB = makeDrain(storeB, *uploaderB, laneB, false);
  place(storeA, "rec-a", 3);
  place(storeB, "rec-b", 12);

  drainB->requestFlush();
  drainA->requestFlush();
  // The requests go over a real connection, so one quiesce cannot wait for the answers. The loop
  // polls until both queues are empty, which needs each batch to be answered.
  ASSERT_TRUE(eventually([&] {
    quiesce();
    return queued(storeA).empty() && queued(storeB).empty();
  }));
  const auto toA = requests(collectorA);
  const auto toB = requests(collectorB);
  ASSERT_EQ(toA.size(), 1u);
  ASSERT_EQ(toB.size(), 2u) << "10 and 2";
  EXPECT_NE(toA[0].body.find(R"("id":"rec-a")"), std::string::npos);
  EXPECT_EQ(toA[0].header("Authorization"), "Bearer token-a");
  for (const auto& request : toB) {
    // Searches for the bare id, not the "id" member, so a trace of lane A's recording anywhere in
    // the body fails the test.
    EXPECT_EQ(request.body.find("rec-a"), std::string::npos);
    EXPECT_NE(request.body.find(R"("id":"rec-b")"), std::string::npos);
    EXPECT_EQ(request.header("Authorization"), "Bearer token-b");
  }
  // One batch of 3 from lane A plus 10 and 2 from lane B.
  EXPECT_EQ(batches("sent"), 3);
}

TEST_F(DrainWire, TheStopFlushSendsBundlesUntilItsWindowClosesAndCompletesOnce) {
  batching = true;
  auto store = makeStore(laneA);
  place(store, "rec-a", 25);  // three batches: 10, 10, 5
  // The first bundle is answered at once and the second is held, which keeps a batch in flight
  // while the window closes.
  collectorA.answerSequence(
      kBundlePath, {ScriptedAnswer::reply(200), ScriptedAnswer::reply(200).heldUntilReleased()});
  auto uploader = Uploader::forLane(laneA, false, port, 7);
  auto stopDrain = makeDrain(store, *uploader, laneA);
  std::atomic<int> completions{0};
  stopDrain->flushForStop(true, [&] { ++completions; });
  // A pass has one batch in flight at a time, so a second request at the collector means the first
  // batch has settled.
  ASSERT_TRUE(eventually([&] {
    quiesce();
    return collectorA.requestsTo(kBundlePath).size() == 2;
  }));
  // Must come before releaseHeld: with the window still open, the second answer would let the
  // third batch of 5 go out.
  stopDrain->noteStopWindowEnded();
  EXPECT_EQ(completions.load(), 0) << "the second batch is still in flight";
  collectorA.releaseHeld();
  ASSERT_TRUE(eventually([&] {
    quiesce();
    return completions.load() == 1;
  }));
  // Lets leftover work run after the completion, so that a third bundle or a second completion
  // would show in the counts below.
  quiesce();
  const auto sent = collectorA.requestsTo(kBundlePath);
  ASSERT_EQ(sent.size(), 2u) << "no batch after the window closed";
  for (const auto& request : sent) {
    EXPECT_EQ(request.header("x-tremok-upload-trigger"), "screen-recording");
    EXPECT_TRUE(request.body.starts_with(R"({"messages":[{"type":"screen-recording",)"));
  }
  EXPECT_EQ(queued(store).size(), 5u) << "the third batch stays queued for the next start";
  EXPECT_EQ(completions.load(), 1);
  EXPECT_EQ(batches("sent", "bundle"), 2);
}

TEST_F(DrainWire, ARetryAfterLongerThanTheHoldSettlesBeforeTheHold) {
  auto store = makeStore(laneA);
  place(store, "rec-a", 4);
  // Waiting out these 900 seconds with the batch in flight would outlast the hold, and a later
  // pass could then plan the same files again. The batch has to be given back instead.
  collectorA.answer(kShotsPath, ScriptedAnswer::reply(429).withHeader("Retry-After", "900"));
  auto uploader = Uploader::forLane(laneA, false, port, std::nullopt);
  auto drain = makeDrain(store, *uploader, laneA);
  const auto startedAt = clock->uptime();
  drain->requestFlush();
  ASSERT_TRUE(eventually([&] {
    quiesce();
    return batches("requeued") == 1;
  }));
  EXPECT_EQ(clock->uptime(), startedAt) << "settled without any wait on the clock";
  // The 429 was not tried again within the upload; the records wait in the queue.
  EXPECT_EQ(collectorA.requestsTo(kShotsPath).size(), 1u);
  EXPECT_FALSE(drain->hasBatchesInFlight());
  EXPECT_EQ(queued(store).size(), 4u) << "kept for a later pass";
  // A 429 sets the same hold as a 500 does: new records alone run caps passes until a flush that
  // is not size-triggered.
  EXPECT_TRUE(drain->sizeTriggeredSendsHeld());
}

}  // namespace
}  // namespace vernalo::testing
