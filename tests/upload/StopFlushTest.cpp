#include "upload/VernaloStopFlush.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/config/BatchingConfiguration.hpp"
#include "core/config/ConfigurationInForce.hpp"
#include "core/log/SdkLogger.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/MainLoop.hpp"
#include "support/common/KeptNotificationCenter.hpp"
#include "upload/UploadTestSupport.hpp"

namespace vernalo {
namespace {

using namespace std::chrono_literals;
using test::ScriptedAnswer;
using testing::eventually;

constexpr const char* kBundles = "/sdk/ingest/bundles";

// What happened, in order, from every thread.
class Journal {
 public:
  void note(std::string what) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(what));
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The crash reporter's side: each lane's send noted with its stop number, completed at once.
class FakeCrashReports final : public StoredCrashReports {
 public:
  explicit FakeCrashReports(Journal& journal) : journal_(journal) {}
  void sendStoredReports(const VernaloLane& lane, std::optional<std::uint64_t> stop,
                         std::function<void()> completion) override {
    journal_.note("crash " + lane.endpoint + " stop " + std::to_string(stop.value_or(0)));
    completion();
  }
  bool holdsReports(const std::string& /*laneId*/) override { return false; }

 private:
  Journal& journal_;
};

class FakeRecordings final : public VernaloScreenRecordingLifecycle {
 public:
  explicit FakeRecordings(Journal& journal) : journal_(journal) {}
  bool holdsRecords(const std::string& /*laneId*/) override { return false; }
  void flushForStop(const VernaloLane& lane, bool isCurrent, std::uint64_t stop,
                    std::function<void()> completion) override {
    journal_.note("records " + lane.endpoint + (isCurrent ? " current" : " old") + " stop " +
                  std::to_string(stop));
    platform::DispatchQueue::main().async(std::move(completion));
  }
  void endStopFlush() override { journal_.note("records ended"); }

 private:
  Journal& journal_;
};

class StopFlushTest : public testing::UploadTest {
 protected:
  StopFlushTest() {
    ls.setLogLevel(LogLevel::verbose);
    stop = gate->noteStopRequested();
  }
  ~StopFlushTest() override {
    // A send of the flush holds it until its answer has settled, and settling uses the fixture's
    // queue and in-flight set (an answer that came after the bound settles after the test's last
    // check): the members go only once no work of the flush is on its way.
    if (flush) {
      EXPECT_TRUE(eventually([this] { return flush.use_count() == 1; }));
    }
    VernaloSessionGate& gate = *this->gate;
    gate.closeStopWindow(stop);
    gate.noteStartRequested();
    gate.settle(true, true);
    ls.setLogLevel(LogLevel::info);
  }

  // An old lane at `collector`/`path` holding one queued event; `token` none: no token.
  VernaloLane oldLane(const std::string& path, const std::optional<std::string>& token) {
    VernaloLane old{collector.baseUrl() + path, "old-key"};
    auto& registry = lanes;
    registry.ensureOldLane(old, lane());
    registry.updateOldLane(old.id(), token, "S-old");
    const auto event = EventConverter::createBatchableEvent(
        APIEndpoint::Event(), R"({"name":"o","state":{"sessionId":"S-old"}})", old.id(),
        batching->maxEventAge());
    EXPECT_TRUE(storage.store(event).has_value());
    collector.answer(path + kBundles, ScriptedAnswer::reply(200));
    return old;
  }

  std::shared_ptr<VernaloStopFlush> makeFlush(
      bool offline = false, VernaloStopFlush::AfterEventsAhead afterEventsAhead = {}) {
    flush = VernaloStopFlush::create(
        stop, gate, lanes, reports, recordings, storage, inFlight,
        [batching = batching, configuration = configuration] {
          return UploadLimits::of(*batching, *configuration);
        },
        configuration, [offline] { return offline; }, {}, &application, &uploadClient, nullptr,
        std::move(afterEventsAhead));
    return flush;
  }
  // The events logged before the stop, answered when the test says so.
  VernaloStopFlush::AfterEventsAhead eventsAheadHeld() {
    return [this](std::function<void()> then) {
      std::lock_guard lock(aheadMutex);
      answerEventsAhead = std::move(then);
    };
  }
  void answerTheEventsAhead() {
    std::function<void()> then;
    {
      std::lock_guard lock(aheadMutex);
      then = std::exchange(answerEventsAhead, {});
    }
    ASSERT_TRUE(then) << "the flush waits for the events ahead";
    then();
  }
  // Runs the flush with an owner's callback and `joined` completions joined before.
  void run(int joined) {
    for (int i = 1; i <= joined; ++i) flush->join(completion("joined " + std::to_string(i)));
    flush->run(completion("reported"));
  }
  std::function<void()> completion(std::string name) {
    return [this, name] {
      journal.note(name + (platform::MainLoop::isMainThread() ? " on main" : " off main"));
    };
  }
  std::vector<std::string> mainLines() const {
    std::vector<std::string> lines;
    for (const auto& line : journal.lines()) {
      if (line.ends_with(" on main") || line.ends_with(" off main")) lines.push_back(line);
    }
    return lines;
  }
  bool stampedRequestPermitted() {
    auto request =
        VernaloLaneChannel{lane(), true, stop, gate, {}, nullptr, &lanes, nullptr}.request(
            APIEndpoint::BatchIngestion(), std::string("{}"));
    return request && gate->permitsSend(*request);
  }

  Journal journal;
  platform::NotificationCenter& center = testing::keptNotificationCenter();
  platform::Application application{center};
  std::shared_ptr<FakeCrashReports> reports = std::make_shared<FakeCrashReports>(journal);
  std::shared_ptr<FakeRecordings> recordings = std::make_shared<FakeRecordings>(journal);
  std::uint64_t stop = 0;
  // The configuration in force whose networking switch the flush reads.
  std::shared_ptr<ConfigurationInForce> configuration = std::make_shared<ConfigurationInForce>();
  // The batching limits the flush reads at each selection.
  std::shared_ptr<BatchingConfiguration> batching = std::make_shared<BatchingConfiguration>();
  std::shared_ptr<VernaloStopFlush> flush;
  std::mutex aheadMutex;
  std::function<void()> answerEventsAhead;  // guarded by aheadMutex
};

TEST_F(StopFlushTest, OfflineAtTheStartSendsNothingAndReportsOnce) {
  queuedEvents(2);
  makeFlush(/*offline=*/true);
  run(1);
  ASSERT_TRUE(eventually([&] { return mainLines().size() == 2; }));
  EXPECT_EQ(mainLines(), (std::vector<std::string>{"reported on main", "joined 1 on main"}));
  EXPECT_EQ(log.count("Stop: the flush found the device offline; everything stays queued; what "
                      "it did not deliver stays queued for the next start"),
            1);
  EXPECT_EQ(collector.requestCount(), 0u);
  EXPECT_EQ(queueCount(), 2);
  EXPECT_TRUE(eventually([&] { return application.backgroundTaskCounts().ended == 1; }));
  EXPECT_EQ(application.backgroundTaskCounts().begun, 1u);
  EXPECT_FALSE(gate->stopWindow().has_value()) << "window closed";
}

TEST_F(StopFlushTest, LanesGoCurrentFirstThenByOpenedEachOnlyWithAToken) {
  collector.answer(kBundles, ScriptedAnswer::reply(200));
  queuedEvents(2);
  const VernaloLane first = oldLane("/first", "tok-first");
  const VernaloLane tokenless = oldLane("/tokenless", std::nullopt);
  const VernaloLane second = oldLane("/second", "tok-second");
  const auto records = lanes.oldLanes();
  ASSERT_EQ(records.size(), 3u);
  ASSERT_LT(records[0].opened, records[2].opened);

  makeFlush();
  run(1);
  ASSERT_TRUE(eventually([&] { return mainLines().size() == 2; }));
  EXPECT_EQ(mainLines(), (std::vector<std::string>{"reported on main", "joined 1 on main"}));
  EXPECT_TRUE(log.contains("Stop: the flush sent what it could"));

  const auto requests = collector.requests();
  ASSERT_EQ(requests.size(), 3u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {kBundles, testing::kToken},
      {std::string("/first") + kBundles, "tok-first"},
      {std::string("/second") + kBundles, "tok-second"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(requests[i].path, expected[i].first);
    EXPECT_EQ(requests[i].header("Authorization"), "Bearer " + expected[i].second);
    EXPECT_EQ(requests[i].header("x-tremok-upload-trigger"), "stop");
  }
  EXPECT_EQ(queueCount(), 0);
  EXPECT_EQ(storage.eventCount(first.id()).value().all, 0);
  EXPECT_EQ(storage.eventCount(second.id()).value().all, 0);
  EXPECT_EQ(storage.eventCount(tokenless.id()).value().all, 1) << "skipped whole";

  // Per lane: crash reports first, then records beside the events; the token-less lane untouched.
  const std::string s = " stop " + std::to_string(stop);
  std::vector<std::string> sides;
  for (const auto& line : journal.lines()) {
    if (line.starts_with("crash") || line.starts_with("records")) sides.push_back(line);
  }
  EXPECT_EQ(sides, (std::vector<std::string>{
                       "crash " + lane().endpoint + s,
                       "records " + lane().endpoint + " current" + s,
                       "crash " + first.endpoint + s,
                       "records " + first.endpoint + " old" + s,
                       "crash " + second.endpoint + s,
                       "records " + second.endpoint + " old" + s,
                       "records ended",
                   }));
  EXPECT_TRUE(eventually([&] { return application.backgroundTaskCounts().ended == 1; }));
}

TEST_F(StopFlushTest, TheBoundReportsOnceMidBatchAndClosesTheStopWindow) {
  // Answered once the bound fired; the batch is still settled by its sender.
  collector.answer(kBundles, ScriptedAnswer::reply(200).heldUntilReleased());
  queuedEvents(1);
  makeFlush();
  run(2);
  ASSERT_TRUE(collector.waitForRequests(1));
  EXPECT_TRUE(stampedRequestPermitted());
  clock->advance(5s);
  ASSERT_TRUE(eventually([&] { return mainLines().size() == 3; }));
  EXPECT_EQ(mainLines(),
            (std::vector<std::string>{"reported on main", "joined 1 on main", "joined 2 on main"}));
  EXPECT_EQ(log.count("Stop: the flush reached its 5 second bound; what it did not deliver stays "
                      "queued for the next start"),
            1);
  EXPECT_FALSE(stampedRequestPermitted()) << "a stamped retry is refused from now on";
  EXPECT_EQ(journal.lines().back(), "joined 2 on main");

  flush->join(completion("late"));
  ASSERT_TRUE(eventually([&] { return mainLines().size() == 4; }));
  EXPECT_EQ(mainLines().back(), "late on main");

  collector.releaseHeld();
  ASSERT_TRUE(eventually([&] { return queueCount() == 0; })) << "the answer still settles";
  EXPECT_EQ(log.count("Stop: the flush"), 1) << "one report only";
  EXPECT_EQ(collector.requestCount(), 1u);
  EXPECT_TRUE(eventually([&] { return application.backgroundTaskCounts().ended == 1; }));
  EXPECT_EQ(application.backgroundTaskCounts().strayEnds, 0u);
}

TEST_F(StopFlushTest, TheLanesAreWalkedOnceTheEventsAheadAreOnDiskAndSendThemToo) {
  collector.answer(kBundles, ScriptedAnswer::reply(200));
  makeFlush(false, eventsAheadHeld());
  run(1);
  // The events logged before the stop reach the queue only now, then are answered.
  queuedEvents(2);
  answerTheEventsAhead();
  ASSERT_TRUE(eventually([&] { return mainLines().size() == 2; }));
  EXPECT_EQ(mainLines(), (std::vector<std::string>{"reported on main", "joined 1 on main"}));
  EXPECT_TRUE(log.contains("Stop: the flush sent what it could"));
  EXPECT_EQ(collector.requestCount(), 1u);
  EXPECT_EQ(queueCount(), 0) << "the events ahead were sent too";
}

TEST_F(StopFlushTest, TheBoundReachedBeforeTheEventsAheadAreAnsweredHoldsTheCompletionsForThem) {
  collector.answer(kBundles, ScriptedAnswer::reply(200));
  queuedEvents(1);
  makeFlush(false, eventsAheadHeld());
  run(1);
  // The bound runs from the stop, the wait for the disk included: it reports, sending nothing.
  clock->advance(5s);
  ASSERT_TRUE(eventually([&] {
    return log.contains(
        "Stop: the flush reached its 5 second bound; what it did not deliver "
        "stays queued for the next start");
  }));
  EXPECT_FALSE(stampedRequestPermitted()) << "the stop window is closed";
  platform::DispatchQueue::main().sync([] {});
  EXPECT_TRUE(mainLines().empty()) << "no completion before the events ahead are answered";

  // Their answers (and so their callbacks) come first, then the owner and the completions.
  answerTheEventsAhead();
  ASSERT_TRUE(eventually([&] { return mainLines().size() == 2; }));
  EXPECT_EQ(mainLines(), (std::vector<std::string>{"reported on main", "joined 1 on main"}));
  flush->join(completion("late"));
  ASSERT_TRUE(eventually([&] { return mainLines().size() == 3; }));
  EXPECT_EQ(collector.requestCount(), 0u);
  EXPECT_EQ(queueCount(), 1) << "stays queued for the next start";
  EXPECT_TRUE(eventually([&] { return application.backgroundTaskCounts().ended == 1; }));
}

TEST_F(StopFlushTest, BatchLimitsFollowTheConfigurationAndKeptBatchesAreNotOfferedTwice) {
  struct Row {
    const char* what;
    std::int64_t maxEvents;
    bool batching;
    int status;
    std::size_t requests;
  };
  const Row rows[] = {
      {"one per batch when the limit is below two", 1, true, 200, 3},
      {"all in one bundle", 50, true, 200, 1},
      {"direct sends with batching off", 50, false, 200, 3},
      {"kept by the server: each offered once", 1, true, 503, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    storage.removeAll();
    collector.clearRequests();
    collector.answer(kBundles, ScriptedAnswer::reply(row.status));
    collector.answer("/sdk/events", ScriptedAnswer::reply(row.status));
    batching->updateFromConnectivitySettings(
        BatchingConfiguration::ConnectivityLimits{72, row.maxEvents, 32768, 60});
    configuration->update(
        [&](SdkConfiguration& c) { c.networking.batchingEnabled = row.batching; });
    VernaloSessionGate& gate = *this->gate;
    gate.closeStopWindow(stop);
    stop = gate.noteStopRequested();
    queuedEvents(3);
    makeFlush();
    run(0);
    ASSERT_TRUE(eventually([&] { return mainLines().size() >= 1; }));
    journal.clear();
    EXPECT_EQ(collector.requestCount(), row.requests);
    EXPECT_EQ(queueCount(), row.status == 200 ? 0 : 3);
  }
}

}  // namespace
}  // namespace vernalo
