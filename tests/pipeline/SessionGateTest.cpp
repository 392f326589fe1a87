/*
 * Drives the session gate through starts, stops, refreshes and configuration changes, and checks
 * which waiting requests resume with a token and which are handed over to be kept. The tests play
 * the starting side: `FakeStarts` records the starts the gate asks for and `finish` reports their
 * outcome, while the `note...` calls, `settle` and `onStartFinished` feed in the rest. The gate
 * hands out delayed answers on its delivery queue and measures its 25 s limits on the manual
 * clock, so a test advances the clock and drains the queue before it looks. Some tests put the
 * gate behind a real pipeline or a retrying transport to check its effect on traffic.
 */
#include "pipeline/VernaloSessionGate.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/config/BatchingConfiguration.hpp"
#include "core/network/RequestPropertyKeys.hpp"
#include "events/lanes/VernaloLaneRegistry.hpp"
#include "events/storage/BatchEventStorage.hpp"
#include "events/storage/EventConverter.hpp"
#include "pipeline/AuthInterceptor.hpp"
#include "pipeline/EventQueueNeighbours.hpp"
#include "pipeline/NetworkingPipelineMetrics.hpp"
#include "pipeline/PipelineTestSupport.hpp"
#include "pipeline/RetryingTransport.hpp"
#include "platform/foundation/Sandbox.hpp"
#include "support/common/LogCapture.hpp"
#include "support/common/TestCollector.hpp"
#include "support/common/TestSandbox.hpp"

namespace vernalo::testing {
namespace {

using test::TestCollector;

// Starts the gate asked for, without running them; a test decides their outcome. No start is ever
// under way for the gate.
class FakeStarts final : public SessionStarts {
 public:
  // The completion is stored and not called, so the gate stays in its refreshing state until the
  // test calls `finish`. Triggers and completions share the same index.
  void start(const std::string& trigger, std::function<void(SdkStartState)> completion) override {
    std::lock_guard lock(mutex_);
    triggers_.push_back(trigger);
    completions_.push_back(std::move(completion));
  }
  bool isInitializing() override { return false; }
  std::vector<std::string> triggers() const {
    std::lock_guard lock(mutex_);
    return triggers_;
  }
  // `index` counts starts in the order they were asked for, and `at` throws if that start hasn't
  // been asked for yet, so wait for the trigger first.
  void finish(std::size_t index, SdkStartState state) {
    std::function<void(SdkStartState)> completion;
    {
      std::lock_guard lock(mutex_);
      completion = completions_.at(index);
    }
    // Called without the lock because the gate may react by asking for another start, which locks
    // this mutex again.
    completion(state);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> triggers_;
  std::vector<std::function<void(SdkStartState)>> completions_;
};

// Answers of refresh / askOnForeground.
class Answers {
 public:
  // Holds `this`, so the object must outlive the gate's pending answers. One instance can serve
  // several waiters, whose answers are kept in order of arrival.
  VernaloSessionGate::Completion completion() {
    return [this](bool value) {
      std::lock_guard lock(mutex_);
      values_.push_back(value);
    };
  }
  std::vector<bool> values() const {
    std::lock_guard lock(mutex_);
    return values_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<bool> values_;
};

class SessionGateTest : public NeighboursTest {
 protected:
  // Settles the gate open on a stored token.
  void open(const std::string& token) {
    // The token has to be stored before the settle, since settling with an empty store doesn't
    // open the gate.
    tokens->set(token);
    gate->noteStartRequested();
    gate->settle(true, true);
    settleDeliveries();
  }
  // Waits until what the gate submitted has run (twice: a delivered block may submit again).
  void settleDeliveries() {
    drain(gate->deliveryQueue());
    drain(gate->deliveryQueue());
  }
  void advance(platform::Clock::Duration step) {
    // Moving the clock makes timers due, but their work still has to run on the gate's queue,
    // hence the drain afterwards.
    clock->advance(step);
    settleDeliveries();
  }

  std::shared_ptr<FakeTokenStore> tokens = std::make_shared<FakeTokenStore>();
  std::shared_ptr<FakeStarts> starts = std::make_shared<FakeStarts>();
  // The metrics the test's gate and stages count in.
  std::shared_ptr<NetworkingPipelineMetrics> metrics =
      std::make_shared<NetworkingPipelineMetrics>();
  // Members are initialised in order of declaration, so the token store, starts and metrics have
  // to stay above the gate that receives them.
  std::shared_ptr<VernaloSessionGate> gate =
      VernaloSessionGate::create(tokens, lanes, starts, metrics);
  LogCapture log;
};

TEST_F(SessionGateTest, ARequestParkedOnAGateThatNeverOpensIsKeptAtExactly25Seconds) {
  TestSandbox sandbox;
  auto store = BatchEventStorage::create(BatchStorageConfiguration{}, platform::Sandbox::caches());
  // Keeping writes a real queue file here, so the test can check the disk as well as the answer.
  // Returning false would turn the kept answer into a cancelled error.
  kept->storeWith([&](const platform::UrlRequest& request) {
    auto event = EventConverter::createBatchableEvent(APIEndpoint::Event(), request.body(),
                                                      RequestStampReader::laneId(request),
                                                      kDefaultMaxEventAge);
    return store->store(event).has_value();
  });
  TestCollector collector;
  auto pipeline = NetworkingPipeline::make(
      {std::make_shared<AuthInterceptor>(metrics, gate, lanes)},
      std::make_shared<URLSessionTransport>(std::string_view("x"), std::nullopt,
                                            platform::UrlSessionConfiguration{}),
      kept);
  auto request = post(collector.url("/sdk/events"), R"({"name":"e"})");
  request.setValue("RID-1", "x-tremok-sdk-request-id");
  ResultProbe probe;
  pipeline->execute(request, probe.completion());
  // The test gives up its reference while the request is parked; the run still has to complete.
  pipeline.reset();

  // One nanosecond before the limit nothing may have happened; the next step reaches exactly 25 s.
  advance(25s - 1ns);
  EXPECT_EQ(probe.count(), 0u);
  EXPECT_TRUE(kept->kept().empty());
  advance(1ns);
  auto result = probe.wait();
  ASSERT_TRUE(result);
  // The 202 is made locally, as the collector's count of 0 below confirms, and it carries over the
  // request's own id.
  EXPECT_EQ(result->response.statusCode(), 202);
  EXPECT_EQ(result->response.value("x-tremok-queue-reason"), "kept");
  EXPECT_EQ(result->response.value("x-tremok-request-id"), "RID-1");
  ASSERT_EQ(kept->kept().size(), 1u);
  std::vector<std::filesystem::path> files;
  for (const auto& entry :
       std::filesystem::directory_iterator(platform::Sandbox::caches() / "VernaloBatchedEvents")) {
    if (entry.path().extension() == ".bevent") files.push_back(entry.path());
  }
  EXPECT_EQ(files.size(), 1u);
  EXPECT_EQ(collector.requestCount(), 0u);
  EXPECT_EQ(log.count("SessionGate keeps a request parked for 25s with no session"), 1);
  EXPECT_EQ(log.count("SessionGate keeps 1 parked request(s) in their lane's queue"), 1);
}

TEST_F(SessionGateTest, ARequestArrivingJustAfterASettleOpenedGoesAtOnce) {
  // A session exists but its token is not stored yet.
  gate->noteStartRequested();
  gate->settle(true, true);
  // Between whenOpen's first look (no token) and its parking, the token is stored and the start
  // settles the gate open.
  tokens->onNextRead([&] {
    tokens->set("T");
    // If `whenOpen` parked the request without looking at the store again, it would miss this
    // settle and sit there until the 25 s limit.
    gate->settle(true, true);
  });
  std::vector<std::string> resumed;
  int keeps = 0;
  gate->whenOpen(
      post("https://h/sdk/events"), [&](const std::string& token) { resumed.push_back(token); },
      [&] { ++keeps; });
  // Checked without draining the queue: the request has to resume inside the `whenOpen` call
  // itself.
  EXPECT_EQ(resumed, std::vector<std::string>{"T"});

  // Nothing stayed parked: no bound fires, no refresh was asked.
  advance(25s);
  EXPECT_EQ(keeps, 0);
  EXPECT_EQ(resumed.size(), 1u);
  EXPECT_TRUE(starts->triggers().empty());
  EXPECT_EQ(log.count("SessionGate holding a request"), 0);
}

TEST_F(SessionGateTest, AnOpenGateResumesOnTheCallersThreadAndASettleReleasesParkedRequests) {
  std::thread::id resumedOn;
  gate->noteStartRequested();
  open("T");
  gate->whenOpen(
      post("https://h/sdk/events"),
      [&](const std::string&) { resumedOn = std::this_thread::get_id(); }, [] {});
  EXPECT_EQ(resumedOn, std::this_thread::get_id());

  // Held by a stop, then opened again by a new app start's settle.
  gate->noteStopRequested();
  // "T" is still in the store; it is the stop that withholds it.
  EXPECT_EQ(gate->tokenIfOpen(), std::nullopt);
  // Atomic because a parked request is released on the delivery queue and not on the test's
  // thread.
  std::atomic<int> resumed{0};
  std::atomic<int> keeps{0};
  gate->whenOpen(
      post("https://h/sdk/events"), [&](const std::string&) { ++resumed; }, [&] { ++keeps; });
  settleDeliveries();
  EXPECT_EQ(resumed.load(), 0);
  gate->noteStartRequested();
  gate->settle(true, true);
  settleDeliveries();
  EXPECT_EQ(resumed.load(), 1);
  EXPECT_EQ(log.count("SessionGate open: released 1 held request(s)"), 1);
  // Passing the limit after the release shows that a released request is no longer subject to it
  // and isn't also kept.
  advance(25s);
  EXPECT_EQ(keeps.load(), 0);
}

TEST_F(SessionGateTest, TwoRefreshesMakeOneAuthRefreshStartAndOneCoalescedWaiter) {
  open("T");
  const auto before = metrics->copy();
  Answers answers;
  // The argument is the token the caller found stale. It equals the stored one, so a start is
  // needed to renew it.
  gate->refresh("T", answers.completion());
  gate->refresh("T", answers.completion());
  // The gate asks for the start asynchronously, so it has to be polled for.
  ASSERT_TRUE(eventually([&] { return starts->triggers().size() == 1; }));
  EXPECT_EQ(starts->triggers()[0], "AuthRefresh");
  EXPECT_EQ(gate->tokenIfOpen(), std::nullopt);  // refreshing
  EXPECT_EQ(log.count("SessionGate refreshing the session through a AuthRefresh start"), 1);

  // Stored before the success is reported, because the gate takes its answer from the store when
  // the start finishes.
  tokens->set("T2");
  starts->finish(0, SdkStartState::success);
  settleDeliveries();
  EXPECT_EQ(answers.values(), (std::vector<bool>{true, true}));
  EXPECT_EQ(gate->tokenIfOpen(), "T2");
  const auto after = metrics->copy();
  // The first caller counts as the attempt and the second as a coalesced waiter, so two calls add
  // one to each counter.
  EXPECT_EQ(after.authRefreshAttempts - before.authRefreshAttempts, 1);
  EXPECT_EQ(after.authRefreshWaitersCoalesced - before.authRefreshWaitersCoalesced, 1);
  EXPECT_EQ(starts->triggers().size(), 1u);

  // A stale token that differs from the stored one: already renewed, no start.
  gate->refresh("T", answers.completion());
  settleDeliveries();
  EXPECT_EQ(answers.values().back(), true);
  EXPECT_EQ(starts->triggers().size(), 1u);
}

TEST_F(SessionGateTest, TheWatchdogAnswersWaitersFromTheStoreAt25Seconds) {
  for (const bool stored : {true, false}) {
    SCOPED_TRACE(stored);
    // Each round gets its own starts and gate, so that triggers and waiters from the first don't
    // count in the second.
    starts = std::make_shared<FakeStarts>();
    gate = VernaloSessionGate::create(tokens, lanes, starts);
    open("T");
    Answers answers;
    gate->refresh("T", answers.completion());
    gate->refresh("T", answers.completion());
    ASSERT_TRUE(eventually([&] { return starts->triggers().size() == 1; }));
    // `finish` is never called in this test, so what the store holds at the limit decides the
    // answer: true while "T" is there, false once it is removed.
    if (!stored) tokens->set(std::nullopt);
    advance(25s - 1ns);
    EXPECT_TRUE(answers.values().empty());
    advance(1ns);
    EXPECT_EQ(answers.values(), (std::vector<bool>{stored, stored}));
    EXPECT_EQ(gate->tokenIfOpen().has_value(), stored);
  }
  // Two rounds give two lines, although each round has two waiters: the message is logged once per
  // timeout.
  EXPECT_EQ(log.count("SessionGate answering its waiters from the store: no start reported an "
                      "outcome in 25s"),
            2);
}

TEST_F(SessionGateTest, AnotherBaseUrlAnswersWaitersFalseAndKeepsParkedRequests) {
  gate->noteConfiguration("key", "https://a.example");
  // Repeating the same configuration must not close the gate, which the absent log line below
  // confirms.
  gate->noteConfiguration("key", "https://a.example");
  gate->noteStartRequested();
  Answers answers;
  // With no token stored, this waits for a start to report. Together with the parked request it
  // gives the configuration change one of each kind to clear.
  gate->refresh(std::nullopt, answers.completion());
  std::atomic<int> keeps{0};
  gate->whenOpen(
      post("https://h/sdk/events"), [](const std::string&) {}, [&] { ++keeps; });
  settleDeliveries();
  EXPECT_TRUE(answers.values().empty());
  EXPECT_EQ(log.count("SessionGate closed"), 0);

  gate->noteConfiguration("key", "https://b.example");
  settleDeliveries();
  EXPECT_EQ(answers.values(), std::vector<bool>{false});
  EXPECT_EQ(keeps.load(), 1);
  EXPECT_EQ(log.count("SessionGate closed: the SDK was configured against a different API key or "
                      "base URL"),
            1);
  // The start issued before the change reports afterwards: ignored.
  ASSERT_TRUE(eventually([&] { return starts->triggers().size() == 1; }));
  // Even with a token in the store and a success reported, the gate must not open, because that
  // start belongs to the earlier configuration.
  tokens->set("T");
  starts->finish(0, SdkStartState::success);
  EXPECT_EQ(gate->tokenIfOpen(), std::nullopt);
  // The parked request was already handed over when the gate closed, so its 25 s limit must not
  // keep it a second time.
  advance(25s);
  EXPECT_EQ(keeps.load(), 1);
}

TEST_F(SessionGateTest, PermitsSendFollowsTheStopWindowAndTheCurrentLane) {
  lanes->currentId = "cur";
  auto sessions = post("https://h/sdk/sessions");
  auto foreignStart = stamped(post("https://h/sdk/sessions"), "old");
  // Differs from the refused foreign start by the lane refresh property alone, which is what lets
  // it pass while no stop is in force.
  auto foreignRefresh = foreignStart;
  foreignRefresh.setProperty(kRequestPropertyLaneRefresh, true);
  const std::vector<std::pair<const char*, platform::UrlRequest>> requests = {
      {"events", post("https://h/sdk/events")},
      {"sessions", sessions},
      {"foreign start", foreignStart},
      {"foreign refresh", foreignRefresh},
      {"stop 1", stamped(post("https://h/sdk/ingest/bundles"), std::nullopt, 1)},
      {"stop 0", stamped(post("https://h/sdk/ingest/bundles"), std::nullopt, 0)},
  };
  // One column per request, in the order above.
  auto permits = [&] {
    std::vector<bool> row;
    for (const auto& [name, request] : requests) row.push_back(gate->permitsSend(request));
    return row;
  };
  // With no stop window open, requests stamped with a stop number are refused, as is a session
  // start for another lane.
  EXPECT_EQ(permits(), (std::vector<bool>{true, true, false, true, false, false}));
  EXPECT_EQ(gate->noteStopRequested(), 1u);
  // The stop opened window 1, so only the flush stamped 1 passes. The one stamped 0 is refused in
  // every row.
  EXPECT_EQ(permits(), (std::vector<bool>{false, false, false, false, true, false}));
  EXPECT_EQ(gate->noteStopRequested(), 1u);  // a second stop joins the open window
  gate->noteStartRequested();
  // A requested start lets session calls through again, but events stay refused because the gate
  // hasn't settled. Window 1 stays open, so its flush may still go out.
  EXPECT_EQ(permits(), (std::vector<bool>{false, true, false, false, true, false}));
  gate->closeStopWindow(1);
  EXPECT_EQ(permits(), (std::vector<bool>{false, true, false, false, false, false}));
}

TEST_F(SessionGateTest, RefusedSendsArriveCancelledWithoutReachingTheServer) {
  TestCollector collector;
  gate->noteStopRequested();
  // The callback gets its own shared pointer to the gate, so it doesn't depend on the fixture's
  // member staying the same.
  auto transport = RetryingTransport::make(
      std::make_shared<URLSessionTransport>(std::string_view("x"), std::nullopt,
                                            platform::UrlSessionConfiguration{}),
      RetryPolicy::standard(5),
      [gate = gate](const platform::UrlRequest& request) { return gate->permitsSend(request); },
      [] { return false; });
  ResultProbe probe;
  transport->send(post(collector.url("/sdk/events")),
                  {.answered = {}, .completion = probe.completion()});
  auto result = probe.wait();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), SimplifiedAPIError::Kind::cancelled);
  EXPECT_EQ(collector.requestCount(), 0u);
}

TEST_F(SessionGateTest, AGateOverTheProcesssLanesIsTheSendPermissionItGivesARetryingTransport) {
  TestSandbox sandbox;
  // The process's gate is made this way by the composition root: over the queue's lane registry.
  VernaloLaneRegistry lanes;
  // `lanes` is the local registry here and hides the fixture's fake. No token store is given,
  // since the send permission is decided by the stop window and the lane.
  auto processGate =
      VernaloSessionGate::create(nullptr, std::make_shared<EventQueueLaneRegistry>(lanes));
  TestCollector collector;
  const VernaloLane current{collector.baseUrl(), "KEY-CUR"};
  // Adopting the lane makes it the registry's current one, which the permission compares with each
  // request's stamp.
  lanes.adopt(current, std::nullopt);
  auto transport = RetryingTransport::make(
      std::make_shared<URLSessionTransport>(std::string_view("x"), std::nullopt,
                                            platform::UrlSessionConfiguration{}),
      RetryPolicy::standard(1), processGate->sendPermission(), [] { return false; });
  ResultProbe refused;
  transport->send(stamped(post(collector.url("/sdk/sessions")), "0000000000000000"),
                  {.answered = {}, .completion = refused.completion()});
  ASSERT_FALSE(refused.wait());
  // `wait()` returns the same first result each time, so it can be called twice.
  EXPECT_EQ(refused.wait().error().kind(), SimplifiedAPIError::Kind::cancelled);
  ResultProbe permitted;
  transport->send(stamped(post(collector.url("/sdk/sessions")), current.id()),
                  {.answered = {}, .completion = permitted.completion()});
  ASSERT_TRUE(permitted.wait());
  // Both sends used the same transport, so a count of 1 means the refused one never arrived.
  EXPECT_EQ(collector.requestCount(), 1u);
}

TEST_F(SessionGateTest, TheStopFlushTokenBelongsToItsWindowAndTheSessionAtTheStop) {
  open("T");
  const auto window = gate->noteStopRequested();
  EXPECT_EQ(gate->tokenForStopFlush(window), "T");
  // A flush from another window gets no token, even though the session at the stop had one.
  EXPECT_EQ(gate->tokenForStopFlush(window + 1), std::nullopt);
  // The stop shuts out ordinary requests at the same moment as its own flush may still use the
  // token.
  EXPECT_EQ(gate->tokenIfOpen(), std::nullopt);

  // A stop that arrives with no session gives its flush no token.
  auto fresh = VernaloSessionGate::create(tokens, lanes);
  // The store still holds "T", but this gate was never opened; the flush token depends on the
  // gate's session at the stop and not on what is stored.
  const auto other = fresh->noteStopRequested();
  EXPECT_EQ(fresh->tokenForStopFlush(other), std::nullopt);
}

TEST_F(SessionGateTest, AForegroundAskDuringTheLaunchStartWaitsForIt) {
  for (const bool sceneFirst : {true, false}) {
    SCOPED_TRACE(sceneFirst);
    starts = std::make_shared<FakeStarts>();
    gate = VernaloSessionGate::create(tokens, lanes, starts);
    tokens->set("T");
    gate->noteStartRequested();
    gate->noteStartDispatched(true, true);  // in the background, before the first scene
    Answers answers;
    // The ask arrives while the launch start is still running, so it has to wait for that outcome
    // instead of asking for a second start.
    gate->askOnForeground(answers.completion());
    if (sceneFirst) {
      platform::NotificationCenter::defaultCenter().post(
          VernaloSessionGate::kSceneWillEnterForeground);
    }
    // The same success leads to two outcomes: if the scene notification came before it, the launch
    // start answers the ask, otherwise the ask gets a start of its own.
    gate->onStartFinished(SdkStartState::success);
    settleDeliveries();
    if (sceneFirst) {
      // Answered by the launch start itself.
      EXPECT_EQ(answers.values(), std::vector<bool>{true});
      EXPECT_TRUE(starts->triggers().empty());
      continue;
    }
    // Asked again after the settle: its own "Foreground" start.
    ASSERT_TRUE(eventually([&] { return starts->triggers().size() == 1; }));
    EXPECT_EQ(starts->triggers()[0], "Foreground");
    EXPECT_TRUE(answers.values().empty());
    starts->finish(0, SdkStartState::success);
    settleDeliveries();
    EXPECT_EQ(answers.values(), std::vector<bool>{true});
  }
  // Two rounds ran, but only the one with the early scene notification counts the launch start
  // this way.
  EXPECT_EQ(log.count("SessionGate counts the launch start as the first foreground's own"), 1);
}

TEST_F(SessionGateTest, AFailedStartKeepsParkedRequestsAndASkippedOneSettlesNothing) {
  gate->noteStartRequested();
  std::atomic<int> keeps{0};
  gate->whenOpen(
      post("https://h/sdk/events"), [](const std::string&) {}, [&] { ++keeps; });
  gate->noteStartDispatched(false, false);
  // A skipped start says nothing about the session, so the request stays parked, neither resumed
  // nor kept.
  gate->onStartFinished(SdkStartState::skipped);
  settleDeliveries();
  EXPECT_EQ(keeps.load(), 0);
  // Dispatched again so that the failure belongs to a start of its own. The failure then hands
  // over the request at once, without waiting for the 25 s limit.
  gate->noteStartDispatched(false, false);
  gate->onStartFinished(SdkStartState::failure);
  settleDeliveries();
  EXPECT_EQ(keeps.load(), 1);
}

}  // namespace
}  // namespace vernalo::testing
