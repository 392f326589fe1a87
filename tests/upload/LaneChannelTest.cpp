/*
 * Checks the requests and pipelines a lane channel makes, and how the lane transports object
 * shares, replaces and lets go of the transports underneath. A channel turns an endpoint into a
 * stamped request, which its pipeline or a base transport then carries to the scripted collector.
 * The lane registry is the state both sides read: adopting a lane or a pin there changes what the
 * next transport look-up returns, so the order of those calls is part of each test.
 */
#include "upload/VernaloLaneChannel.hpp"

#include <gtest/gtest.h>

#include "events/lanes/VernaloRequestStamp.hpp"
#include "pipeline/QueuedAnswer.hpp"
#include "pipeline/RetryingTransport.hpp"
#include "upload/UploadTestSupport.hpp"

namespace vernalo {
namespace {

using namespace std::chrono_literals;
using test::ScriptedAnswer;
using testing::eventually;

constexpr const char* kBundles = "/sdk/ingest/bundles";

// A channel of the current lane of `lanes`, with no gate.
VernaloLaneChannel currentLaneChannel(VernaloLaneRegistry& lanes) {
  VernaloLaneChannel channel;
  channel.lanes = &lanes;
  return channel;
}

class LaneChannelTest : public testing::UploadTest {
 protected:
  // Sends `request` on `transport` and waits for its result.
  TransportResult sendOn(TransportProtocol& transport, platform::UrlRequest request) {
    // The completion shares ownership of the result and its mutex, so an answer that arrives after
    // the wait gave up still writes to live memory and not to this finished call.
    auto result = std::make_shared<std::optional<TransportResult>>();
    auto mutex = std::make_shared<std::mutex>();
    transport.send(std::move(request),
                   {.answered = {}, .completion = [result, mutex](TransportResult r) {
                      std::lock_guard lock(*mutex);
                      *result = std::move(r);
                    }});
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock(*mutex);
      return result->has_value();
    }));
    std::lock_guard lock(*mutex);
    // If no answer came in time the caller gets an error value, not an access to an empty
    // optional.
    return result->value_or(std::unexpected(SimplifiedAPIError::noData()));
  }
};

TEST_F(LaneChannelTest, RequestsTakeTheirLanesUrlAndStamps) {
  // The base URL has a path of its own, which must stay in front of the endpoint's: "/v2" and then
  // "/sdk/ingest/bundles".
  const VernaloLane old{"https://old.example.com/v2", "old-key"};
  const std::string current = lane().id();
  struct Row {
    const char* name;
    VernaloLaneChannel channel;
    std::string url;
    std::string stamp;
    std::string laneId;
  };
  // The current flag decides URL and stamp: in the second row both follow the current lane
  // although another lane is set, and just laneId() returns the one given. In the last row there
  // is no lane to use, so the three values fall back to the current lane, while its stop 4 is
  // still stamped.
  const Row rows[] = {
      {"current",
       {std::nullopt, true, std::nullopt, gate, {}, nullptr, &lanes},
       collector.url(kBundles),
       current,
       current},
      {"current with another lane",
       {old, true, std::nullopt, gate, {}, nullptr, &lanes},
       collector.url(kBundles),
       current,
       old.id()},
      {"old",
       {old, false, std::nullopt, gate, {}, nullptr, &lanes},
       "https://old.example.com/v2/sdk/ingest/bundles",
       old.id(),
       old.id()},
      {"not current without a lane",
       {std::nullopt, false, 4, gate, {}, nullptr, &lanes},
       collector.url(kBundles),
       current,
       current},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto request = row.channel.request(APIEndpoint::BatchIngestion(), std::string("{}"));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->url()->absoluteString(), row.url);
    EXPECT_EQ(request->method(), "POST");
    EXPECT_EQ(request->body(), "{}");
    EXPECT_EQ(request->timeoutInterval(), std::chrono::duration<double>(60));
    EXPECT_EQ(VernaloRequestStamp::laneId(*request), row.stamp);
    EXPECT_EQ(VernaloRequestStamp::stopFlush(*request), row.channel.stop);
    EXPECT_EQ(row.channel.laneId(), row.laneId);
    EXPECT_FALSE(VernaloBundleQueueBypass::isMarked(*request));
    EXPECT_FALSE(request->value("Authorization")) << "the pipeline adds it";
  }

  // An endpoint that skips the bundle queue yields a marked request.
  auto crash = currentLaneChannel(lanes).request(APIEndpoint::Error(true), std::nullopt);
  ASSERT_TRUE(crash);
  EXPECT_TRUE(VernaloBundleQueueBypass::isMarked(*crash));
  // A missing body stays missing; it does not become an empty string.
  EXPECT_FALSE(crash->body());

  // Without a stored API base URL the current lane forms no URL.
  Storage::set(StorageKey::apiBaseUrl, std::optional<std::string>());
  EXPECT_FALSE(currentLaneChannel(lanes).request(APIEndpoint::BatchIngestion(), std::nullopt));
  testing::OutcomeProbe probe;
  // The same condition seen through the sender: a batch whose URL cannot be formed counts as kept,
  // and its event remains queued.
  sender().send(queuedEvents(1), probe.done());
  EXPECT_EQ(probe.wait(), VernaloEventBatchOutcome::kept(false));
  EXPECT_EQ(queueCount(), 1);
}

TEST_F(LaneChannelTest, ChannelsOfOneOldLaneAndPinShareOneSession) {
  const VernaloLane old{"https://shared.example.com", "shared-key"};
  auto& registry = lanes;
  // Adopting `old` with a pin and then the fixture's lane again is how the test turns `old` into
  // an old lane whose record has that pin.
  registry.adopt(old, std::string("pin-1"));
  registry.adopt(lane(), std::nullopt);  // `old` keeps "pin-1" in its record
  const auto first = transports->baseTransport(lanes, old, nullptr);
  EXPECT_EQ(transports->baseTransport(lanes, old, nullptr), first);
  // No lane in the look-up means the current one, which does not share the old lane's transport.
  EXPECT_NE(transports->baseTransport(lanes, std::nullopt, nullptr), first);

  registry.adopt(old, std::string("pin-2"));
  registry.adopt(lane(), std::nullopt);  // now the record keeps "pin-2"
  const auto second = transports->baseTransport(lanes, old, nullptr);
  // Lane and pin together identify a session: the same lane under a new pin gets a new transport,
  // which is then reused in its turn.
  EXPECT_NE(second, first);
  EXPECT_EQ(transports->baseTransport(lanes, old, nullptr), second);
}

// Sessions are pooled per lane transports object, not per process: another object (another test's,
// or another root's) makes its own, so connections are reused only among the channels that share
// one.
TEST_F(LaneChannelTest, EachLaneTransportsObjectKeepsItsOwnSessions) {
  const VernaloLane old{"https://own.example.com", "own-key"};
  lanes.adopt(old, std::nullopt);
  lanes.adopt(lane(), std::nullopt);
  VernaloLaneTransports other;
  const auto ours = transports->baseTransport(lanes, old, nullptr);
  const auto theirs = other.baseTransport(lanes, old, nullptr);
  EXPECT_NE(theirs, ours);
  EXPECT_EQ(other.baseTransport(lanes, old, nullptr), theirs);
  // The look-ups on the other object must not have displaced this one's session.
  EXPECT_EQ(transports->baseTransport(lanes, old, nullptr), ours);
  EXPECT_NE(other.baseTransport(lanes, std::nullopt, nullptr),
            transports->baseTransport(lanes, std::nullopt, nullptr));
}

// Each session runs a network thread while it is held: old lanes keep a bounded number of them.
TEST_F(LaneChannelTest, OldLanesKeepABoundedNumberOfSessionsTheOneUsedLongestAgoGoesFirst) {
  collector.answer(kBundles, ScriptedAnswer::reply(200));
  constexpr std::size_t kKept = VernaloLaneTransports::kKeptOldLaneSessions;
  std::vector<VernaloLane> old;
  // One lane more than the pool keeps, so that looking up the last one forces a session out.
  for (std::size_t k = 0; k <= kKept; ++k) {
    old.push_back(VernaloLane{collector.baseUrl(), "old-key-" + std::to_string(k)});
    lanes.ensureOldLane(old.back(), lane());
  }
  // Weak pointers leave the pool as the owner, so expired() shows that it has let a session go.
  std::vector<std::weak_ptr<TransportProtocol>> made;
  for (std::size_t k = 0; k < kKept; ++k) {
    made.push_back(transports->baseTransport(lanes, old[k], nullptr));
  }
  const auto first = transports->baseTransport(lanes, old[0], nullptr);
  EXPECT_EQ(first, made[0].lock()) << "used again: now the second is the one used longest ago";
  // This strong reference keeps the third session alive after the pool drops it. It also keeps its
  // address from being used again, which the comparison with its successor relies on.
  const auto held = made[2].lock();

  // Order of use is now 1, 2, and so on, with 0 last. The new lane pushes out 1, asking for 1
  // again pushes out 2, and asking for 2 pushes out the next oldest, so 0, the new lane and 1 are
  // still pooled at the end.
  const auto newest = transports->baseTransport(lanes, old[kKept], nullptr);
  const auto secondAgain = transports->baseTransport(lanes, old[1], nullptr);
  EXPECT_TRUE(made[1].expired()) << "let go and held by nobody: its session is gone";
  EXPECT_NE(transports->baseTransport(lanes, old[2], nullptr), held) << "let go in turn";
  EXPECT_EQ(transports->baseTransport(lanes, old[0], nullptr), first);
  EXPECT_EQ(transports->baseTransport(lanes, old[kKept], nullptr), newest);
  EXPECT_EQ(transports->baseTransport(lanes, old[1], nullptr), secondAgain);

  // A holder of a session that was let go still sends on it.
  VernaloLaneChannel channel;
  channel.lane = old[2];
  channel.isCurrent = false;
  channel.lanes = &lanes;
  auto request = channel.request(APIEndpoint::BatchIngestion(), std::string("{}"));
  ASSERT_TRUE(request);
  const TransportResult sent = sendOn(*held, *request);
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->response.statusCode(), 200);
}

TEST_F(LaneChannelTest, AReplacedCurrentTransportRefusesLaterSends) {
  collector.answer(kBundles, ScriptedAnswer::reply(200));
  const auto before = transports->baseTransport(lanes, std::nullopt, nullptr);
  EXPECT_EQ(transports->baseTransport(lanes, std::nullopt, nullptr), before);

  // The lane stays the same and just its pin changes; that is enough to replace the current
  // transport.
  lanes.adopt(lane(), std::string("another pin"));
  const auto after = transports->baseTransport(lanes, std::nullopt, nullptr);
  EXPECT_NE(after, before);

  auto request =
      currentLaneChannel(lanes).request(APIEndpoint::BatchIngestion(), std::string("{}"));
  ASSERT_TRUE(request);
  // Holding the replaced transport does not help: the send ends as cancelled and the collector
  // sees no request. An old lane's session that was let go differs, as its holders can still send.
  const TransportResult refused = sendOn(*before, *request);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), SimplifiedAPIError::Kind::cancelled);
  EXPECT_EQ(log.count("Send refused: another pinning configuration replaced its upload session "
                      "(/sdk/ingest/bundles)"),
            1);
  EXPECT_EQ(collector.requestCount(), 0u);

  // The very same request passes on the new transport, so the refusal belongs to the transport and
  // not to the request.
  const TransportResult sent = sendOn(*after, *request);
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->response.statusCode(), 200);
  lanes.adopt(lane(), std::nullopt);
}

TEST_F(LaneChannelTest, AStopChannelMakesOneAttemptOthersUpToFive) {
  // The gates permit every send here: the test's open gate outside a stop, a gate in stop window
  // 9 for the stop's channels.
  auto stopped =
      VernaloSessionGate::create(nullptr, std::make_shared<EventQueueLaneRegistry>(lanes));
  while (stopped->noteStopRequested() < 9) stopped->closeStopWindow(*stopped->stopWindow());
  // A 503 on each attempt makes the sender use up its attempts, so the number of requests equals
  // the limit.
  collector.answer(kBundles, ScriptedAnswer::reply(503));
  const VernaloLane old{collector.baseUrl(), "attempts-key"};
  struct Row {
    VernaloLaneChannel channel;
    std::size_t attempts;
  };
  // Stop 9 matches the window the second gate is in: the loop above closes the windows it opens
  // until it gets number 9, and leaves that one open.
  const Row rows[] = {
      {{old, false, std::nullopt, gate, {}, nullptr, &lanes, nullptr, nullptr, transports}, 5},
      {{old, false, 9, stopped, {}, nullptr, &lanes, nullptr, nullptr, transports}, 1},
      {{std::nullopt, true, 9, stopped, {}, nullptr, &lanes, nullptr, nullptr, transports}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.attempts);
    collector.clearRequests();
    auto pipeline = row.channel.pipeline();
    ASSERT_EQ(pipeline->interceptors().size(), 4u);
    // The cast yields null if the pipeline's transport is not wrapped for retries, as in the last
    // check of this test.
    auto retrying = std::dynamic_pointer_cast<RetryingTransport>(pipeline->transport());
    ASSERT_TRUE(retrying);
    EXPECT_EQ(retrying->policy().maxAttempts, static_cast<std::int64_t>(row.attempts));
    auto request = row.channel.request(APIEndpoint::BatchIngestion(), std::string("{}"));
    ASSERT_TRUE(request);
    std::atomic<bool> done{false};
    pipeline->execute(*request, [&](TransportResult) { done = true; });
    // Waits between attempts run on the manual clock. Moving it 500 ms at each poll is what lets
    // the row with five attempts get to its end.
    ASSERT_TRUE(eventually([&] {
      clock->advance(500ms);
      return done.load();
    }));
    EXPECT_EQ(collector.requestCount(), row.attempts);
  }
  // The current lane outside a stop sends on the API client's own transport, unwrapped.
  const auto own = transports->baseTransport(lanes, std::nullopt, nullptr);
  const UploadClientHooks client{[own] { return own; }, {}};
  EXPECT_EQ(
      (VernaloLaneChannel{
          std::nullopt, true, std::nullopt, gate, {}, nullptr, &lanes, &client, nullptr, transports}
           .pipeline()
           ->transport()),
      own);
}

}  // namespace
}  // namespace vernalo
