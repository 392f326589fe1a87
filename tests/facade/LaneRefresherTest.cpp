/*
 * Runs the lane refresher against a scripted local collector and checks what one refresh sends,
 * stores and reports. The fixture sets up two lanes on that collector, a current one at its root
 * and an old one under "/old", each with a known token, so a test can tell from the request path
 * and the stored values which lane was touched. Completions are collected under a lock, and the
 * tests poll for the expected number before they look at requests, tokens or log lines. Bodies
 * come either from a real start service or from a small fixed function, depending on whether the
 * test inspects them.
 */
#include "facade/VernaloLaneRefresher.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "client/APIClient.hpp"
#include "core/config/BatchingConfiguration.hpp"
#include "core/config/ConfigurationInForce.hpp"
#include "core/log/SdkLogger.hpp"
#include "core/storage/KeychainWrapper.hpp"
#include "core/storage/Storage.hpp"
#include "events/lanes/VernaloLaneRegistry.hpp"
#include "events/storage/EventConverter.hpp"
#include "facade/SDKService.hpp"
#include "json/Json.hpp"
#include "pipeline/NetworkingPipelineMetrics.hpp"
#include "platform/foundation/Sandbox.hpp"
#include "support/client/StoreAndClient.hpp"
#include "support/common/Eventually.hpp"
#include "support/common/KeptNotificationCenter.hpp"
#include "support/common/LogCapture.hpp"
#include "support/common/ManualClockFixture.hpp"
#include "support/common/TestCollector.hpp"
#include "support/common/TestSandbox.hpp"
#include "upload/VernaloLaneTransports.hpp"

namespace vernalo::testing {
namespace {

using test::ScriptedAnswer;

// Holds the current lane's token: the fixture fills it with "tok-current", and the tests read it
// back to see whether a refresh wrote there.
constexpr const char* kAccessTokenItem = "qx.vernalo.apiAccessToken";
constexpr const char* kSessions = "/sdk/sessions";
// The old lane's base URL ends in "/old", so its start requests arrive here and can't be mistaken
// for the current lane's.
constexpr const char* kOldSessions = "/old/sdk/sessions";

// A network reading that answers at once.
class ReadyReading final : public NetworkReading {
 public:
  // Answers before returning, so a body being assembled never waits on the host's network and
  // there is nothing left to cancel.
  void read(std::function<void(const std::string&)> answer) override { answer("WiFi"); }
  void cancel() override {}
  std::string cached() override { return "WiFi"; }
};

// The outcomes of one refresher's completions, in the order they ran.
class Outcomes {
 public:
  // The completion keeps a bare pointer to this object, which must therefore outlive the refresh;
  // the tests wait for the expected number of runs before it leaves scope.
  VernaloLaneRefresher::Completion next(int asker) {
    return [this, asker](bool outcome) {
      std::lock_guard lock(mutex_);
      runs_.emplace_back(asker, outcome);
    };
  }
  // Hands out a copy taken under the lock, so a test can poll while completions are still being
  // added.
  std::vector<std::pair<int, bool>> runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<int, bool>> runs_;
};

// Member order matters here. The lanes read the collector's URL in their initialisers, the client
// takes the address of the storage, and the API client is built on the client, so each must be
// declared after what it uses.
class LaneRefresherTest : public ManualClockTest {
 protected:
  LaneRefresherTest() {
    ln.setLogLevel(LogLevel::verbose);
    Storage::set(StorageKey::apiBaseUrl, collector.baseUrl());
    // The current lane is adopted first, then any old lanes the registry lists are retired, so the
    // old lane added next starts from a known record: token "tok-old", session "S-old".
    registry.adopt(current, std::nullopt);
    for (const auto& record : registry.oldLanes()) registry.retire(record.lane.id());
    registry.ensureOldLane(old, current);
    registry.updateOldLane(old.id(), "tok-old", "S-old");
    KeychainWrapper::shared().set(kAccessTokenItem, "tok-current");
  }
  ~LaneRefresherTest() override { ln.setLogLevel(LogLevel::info); }

  // A refresher whose bodies are assembled by a real start service, or a small fixed body.
  std::shared_ptr<VernaloLaneRefresher> makeRefresher(bool assembled) {
    // The environment takes plain pointers to the fixture's storage and registry, so both must
    // outlive the refresher made from it.
    VernaloLaneRefresher::Environment environment;
    environment.storage = &storage;
    environment.lanes = &registry;
    environment.transports = transports;
    if (assembled) {
      environment.makeBody = VernaloLaneRefresher::defaultBody(
          [this] {
            SDKService::Environment service;
            service.network = [] { return std::make_unique<ReadyReading>(); };
            return SDKService::create(*api, service);
          },
          std::make_shared<ConfigurationInForce>());
    } else {
      // Delivers at once and ignores the lane; enough for tests that look only at the outcome and
      // at what was stored.
      environment.makeBody = [](const VernaloLane&, const std::string& sessionId,
                                std::function<void(std::optional<std::string>)> deliver) {
        deliver(R"({"application":{"sessionId":")" + sessionId + R"("}})");
      };
    }
    return VernaloLaneRefresher::create(environment);
  }
  std::optional<VernaloLaneRecord> oldRecord() { return registry.oldLane(old.id()); }

  TestSandbox sandbox;
  VernaloLaneRegistry registry;
  // The refreshers' lane transports, over the metrics the test reads.
  std::shared_ptr<NetworkingPipelineMetrics> metrics =
      std::make_shared<NetworkingPipelineMetrics>();
  std::shared_ptr<VernaloLaneTransports> transports =
      std::make_shared<VernaloLaneTransports>(metrics);
  test::TestCollector collector;
  LogCapture log;
  VernaloLane current{collector.baseUrl(), "app-key-1"};
  // Shares the collector's host with the current lane but differs in path and key, so both lanes
  // are served by one collector.
  VernaloLane old{collector.baseUrl() + "/old", "app-key-old"};
  BatchStorageRouter storage{[] {
    return BatchEventStorage::create(BatchStorageConfiguration{}, platform::Sandbox::caches());
  }};
  // The start service's client: the refresher sends on its own pipeline, never through it.
  std::shared_ptr<TokenAwareAPIClient> client = [this] {
    TokenAwareAPIClient::Environment environment;
    environment.storage = &storage;
    environment.center = &keptNotificationCenter();
    return makeSendOnceClient(environment);
  }();
  std::unique_ptr<APIClient> api = std::make_unique<APIClient>(client);
};

// The three asks are made without waiting in between, so the later ones can join the first one's
// request. One request must then answer all three with true, in the order they asked.
TEST_F(LaneRefresherTest, OverlappingRefreshesOfALaneShareOneStartRequest) {
  collector.answer(kOldSessions,
                   ScriptedAnswer::reply(200, R"({"token":"tok-new","sessionId":"S-new"})"));
  // Stored under the old lane's id, so its waiting count goes from 1 to 0 once the refresh has
  // filled the lane's waiting events.
  const auto waiting = EventConverter::createBatchableEvent(
      APIEndpoint::Event(), R"({"name":"w","state":{}})", old.id(), kDefaultMaxEventAge);
  ASSERT_TRUE(storage.store(waiting).has_value());
  ASSERT_EQ(storage.eventCount(old.id()).value().waiting, 1);
  // Taken before the refresher runs, so the later check measures only this test's attempts.
  const auto attemptsBefore = metrics->copy().authRefreshAttempts;

  auto refresher = makeRefresher(/*assembled=*/true);
  Outcomes outcomes;
  for (int asker = 1; asker <= 3; ++asker) {
    refresher->refresh(old, "S-asked", std::nullopt, std::nullopt, outcomes.next(asker));
  }
  ASSERT_TRUE(eventually([&] { return outcomes.runs().size() == 3; }));
  EXPECT_EQ(outcomes.runs(), (std::vector<std::pair<int, bool>>{{1, true}, {2, true}, {3, true}}));
  EXPECT_EQ(metrics->copy().authRefreshAttempts - attemptsBefore, 1);

  ASSERT_EQ(collector.requestCount(), 1u);
  const auto request = collector.requestsTo(kOldSessions).at(0);
  EXPECT_EQ(request.method, "POST");
  // The lane has "tok-old" stored, yet the start request must not carry it.
  EXPECT_FALSE(request.hasHeader("Authorization"));
  EXPECT_TRUE(request.hasHeader("x-tremok-sdk-request-id"));
  const auto body = json::parse(request.body);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ((*body)["sdk"]["apiKey"], "app-key-old");
  EXPECT_EQ((*body)["sdk"]["trigger"], "AuthRefresh");
  // The session id comes from the ask, not from the "S-old" in the lane's record.
  EXPECT_EQ((*body)["application"]["sessionId"], "S-asked");

  const auto record = oldRecord();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->token, "tok-new");
  EXPECT_EQ(record->lastSessionId, "S-new");
  EXPECT_EQ(storage.eventCount(old.id()).value().waiting, 0) << "waiting events filled";
  EXPECT_EQ(KeychainWrapper::shared().get(kAccessTokenItem), "tok-current") << "untouched";
  EXPECT_TRUE(log.contains("Lane refresh at 127.0.0.1 succeeded"));
}

// Three rows answer 200 without a usable token; the fourth carries a good token under status 403,
// which shows that the status counts too. One refresher serves all the rows, so a failed refresh
// must not stop the next from sending.
TEST_F(LaneRefresherTest, AnAnswerWithoutAUsableTokenStoresNothing) {
  struct Row {
    const char* what;
    ScriptedAnswer answer;
  };
  const Row rows[] = {
      {"empty token", ScriptedAnswer::reply(200, R"({"token":"","sessionId":"S-x"})")},
      {"no token", ScriptedAnswer::reply(200, R"({"sessionId":"S-x"})")},
      {"not JSON", ScriptedAnswer::reply(200, "token=abc")},
      {"refused", ScriptedAnswer::reply(403, R"({"token":"tok-x","sessionId":"S-x"})")},
  };
  auto refresher = makeRefresher(/*assembled=*/false);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Without this, the failure line of an earlier row would satisfy the log check of a later one.
    log.clear();
    collector.answer(kOldSessions, row.answer);
    Outcomes outcomes;
    refresher->refresh(old, "", std::nullopt, std::nullopt, outcomes.next(1));
    ASSERT_TRUE(eventually([&] { return outcomes.runs().size() == 1; }));
    EXPECT_FALSE(outcomes.runs()[0].second);
    EXPECT_EQ(oldRecord()->token, "tok-old");
    EXPECT_EQ(oldRecord()->lastSessionId, "S-old");
    EXPECT_TRUE(
        log.contains("Lane refresh at 127.0.0.1 failed; its data stays queued in its lane"));
  }
}

// A caller passes the token that was refused. If the lane now stores another, it has already been
// refreshed: "tok-refused" against the stored "tok-old" gives true with no request. When the two
// are equal, or no stale token is given, one request goes out.
TEST_F(LaneRefresherTest, AStaleTokenUnlikeTheStoredOneAnswersTrueWithoutARequest) {
  struct Row {
    const char* what;
    VernaloLane lane;
    std::optional<std::string> stale;
    bool sends;
  };
  const Row rows[] = {
      {"old lane refreshed meanwhile", old, "tok-refused", false},
      {"current lane refreshed meanwhile", current, "tok-refused", false},
      {"old lane: the stored token is the refused one", old, "tok-old", true},
      {"no stale token", old, std::nullopt, true},
  };
  // Returns the token the old lane already has, so the rows that send leave the stored token as it
  // was for the others. It has no session id, and the refresh must still report true.
  collector.answer(kOldSessions, ScriptedAnswer::reply(200, R"({"token":"tok-old"})"));
  auto refresher = makeRefresher(/*assembled=*/false);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Makes the request count below belong to this row alone.
    collector.clearRequests();
    Outcomes outcomes;
    refresher->refresh(row.lane, "", row.stale, std::nullopt, outcomes.next(1));
    ASSERT_TRUE(eventually([&] { return outcomes.runs().size() == 1; }));
    EXPECT_TRUE(outcomes.runs()[0].second);
    EXPECT_EQ(collector.requestCount(), row.sends ? 1u : 0u);
  }
}

// The current lane's new token goes to the keychain and its session id to the shared storage,
// while the old lane's record stays as it was.
TEST_F(LaneRefresherTest, TheCurrentLanesTokenAndSessionGoWhereTheCurrentLaneKeepsThem) {
  collector.answer(kSessions,
                   ScriptedAnswer::reply(200, R"({"token":"tok-fresh","sessionId":"S-fresh"})"));
  auto refresher = makeRefresher(/*assembled=*/false);
  Outcomes outcomes;
  refresher->refresh(current, "S-1", std::nullopt, std::nullopt, outcomes.next(1));
  ASSERT_TRUE(eventually([&] { return outcomes.runs().size() == 1; }));
  EXPECT_TRUE(outcomes.runs()[0].second);
  ASSERT_EQ(collector.requestsTo(kSessions).size(), 1u);
  EXPECT_EQ(KeychainWrapper::shared().get(kAccessTokenItem), "tok-fresh");
  EXPECT_EQ(Storage::sessionId(), "S-fresh");
  EXPECT_EQ(oldRecord()->token, "tok-old");
}

}  // namespace
}  // namespace vernalo::testing
