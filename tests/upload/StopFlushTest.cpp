#include "upload/VernaloStopFlush.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/config/BatchingConfiguration.hpp"
#include "core/config/ConfigurationInForce.hpp"
#include "core/log/SdkLogger.hpp"
#include "events/storage/BatchStorageConfiguration.hpp"
#include "pipeline/RetryingTransport.hpp"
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

// Holds the first call of hold() until release(), so that a test acts while it is held. Released
// at the latest when it goes.
class HeldOnce {
 public:
  ~HeldOnce() { release(); }
  void hold() {
    if (first_.exchange(false)) {
      const std::shared_future<void> released = released_;  // outlives a holder gone meanwhile
      entered_.set_value();
      released.wait();
    }
  }
  bool waitUntilHeld() {
    return enteredFuture_.wait_for(testing::kEventuallyLimit) == std::future_status::ready;
  }
  void release() {
    if (!releasedOnce_.exchange(true)) release_.set_value();
  }

 private:
  std::atomic<bool> first_{true};
  std::promise<void> entered_;
  std::future<void> enteredFuture_ = entered_.get_future();
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  std::atomic<bool> releasedOnce_{false};
};

// How many of `events` have their record file in the queue's folder.
std::size_t recordFilesOf(const std::vector<BatchableEvent>& events) {
  namespace fs = std::filesystem;
  std::set<std::string> names;
  for (const auto& event : events) {
    names.insert(event.id.uuidString() + "." + kBatchEventFileExtension);
  }
  std::size_t found = 0;
  std::error_code error;
  const fs::path folder = platform::Sandbox::caches() / kBatchStorageDirectoryName;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (names.contains(it->path().filename().string())) ++found;
  }
  return found;
}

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

TEST_F(StopFlushTest, AnUploadTheSessionGateHoldsIsNotWaitedFor) {
  // An upload whose request reached the session gate after the stop began is held there: it cannot
  // go out while the stop holds the gate, so the flush reports without waiting for it.
  collector.answer(kBundles, ScriptedAnswer::reply(200));
  testing::OutcomeProbe upload;
  sender().send(queuedEvents(3), upload.done());
  makeFlush();
  run(1);
  ASSERT_TRUE(eventually([&] { return mainLines().size() == 2; }));
  EXPECT_TRUE(log.contains("Stop: the flush sent what it could"));
  EXPECT_EQ(upload.count(), 0u) << "still held at the gate";
  // The next stop hands it back; its records stay queued.
  stop = gate->noteStopRequested();
  EXPECT_EQ(upload.wait(), VernaloEventBatchOutcome::kept(false));
  EXPECT_EQ(collector.requestCount(), 0u);
  EXPECT_EQ(queueCount(), 3);
}

TEST_F(StopFlushTest, ABundleAnsweredBeforeTheCompletionIsOffTheDiskWhenItRuns) {
  // A host may end at the completion: a bundle answered before it must not be left on disk for the
  // next start to send again, whoever sent it and whenever the answer came.
  struct Row {
    const char* what;
    bool uploadUnderWay;      // sent by an upload before the stop, its answer held by the collector
    bool retried;             // that upload's first attempt answered 503, its retry under way
    bool boundWhileSettling;  // the bound is reached while the answer is being settled
  };
  const Row rows[] = {
      {"an upload under way when the stop began", true, false, false},
      {"an upload under way, the bound reached while its answer is settled", true, false, true},
      {"an upload's retry under way, the bound reached while its answer is settled", true, true,
       true},
      {"the flush's own bundle, the bound reached while its answer is settled", false, false, true},
  };
  const std::string boundLine =
      "Stop: the flush reached its 5 second bound; what it did not deliver stays queued for the "
      "next start";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    storage.removeAll();
    collector.clearRequests();
    log.clear();
    VernaloSessionGate& gate = *this->gate;
    gate.closeStopWindow(stop);
    gate.noteStartRequested();
    gate.settle(true, true);
    // The settle of a delivered bundle applies its common answer first: held there, it is an
    // answer read and its records not removed yet.
    auto settling = std::make_shared<HeldOnce>();
    uploadClient.commonResponseFields = [settling, hold = row.boundWhileSettling](
                                            const std::string&, std::uint64_t) {
      if (hold) settling->hold();
    };
    // The upload's own transport retries, as the API client's does.
    uploadClient.clientTransport = [this] {
      return RetryingTransport::make(transports->baseTransport(lanes, std::nullopt, nullptr),
                                     RetryPolicy::standard(5), this->gate->sendPermission());
    };
    const auto events = queuedEvents(3);

    testing::OutcomeProbe upload;
    if (row.uploadUnderWay) {
      const ScriptedAnswer held = ScriptedAnswer::reply(200).heldUntilReleased();
      if (row.retried) {
        collector.answerSequence(kBundles, {ScriptedAnswer::reply(503), held});
      } else {
        collector.answer(kBundles, held);
      }
      const std::size_t timers = clock->pendingCount();
      sender().send(events, upload.done());
      ASSERT_TRUE(collector.waitForRequests(1));
      if (row.retried) {
        ASSERT_TRUE(eventually([&] { return clock->pendingCount() > timers; }));
        clock->advance(*clock->nextDeadline() - clock->uptime());
        ASSERT_TRUE(collector.waitForRequests(2));
      }
    } else {
      collector.answer(kBundles, ScriptedAnswer::reply(200));
    }

    stop = gate.noteStopRequested();
    makeFlush();
    struct Completion {
      std::atomic<int> recordsOnDisk{-1};
      std::atomic<bool> ran{false};
    };
    auto completion = std::make_shared<Completion>();
    flush->join([completion, events] {
      completion->recordsOnDisk = static_cast<int>(recordFilesOf(events));
      completion->ran = true;
    });
    const auto completed = [completion] { return completion->ran.load(); };
    flush->run([] {});
    const auto boundAt = clock->uptime() + VernaloStopFlush::kBound;

    if (row.uploadUnderWay) {
      // The flush has nothing of its own to send: it waits for the upload.
      ASSERT_TRUE(eventually([&] {
        return completed() || log.contains(
                                  "Stop: the flush waits for the answers of 3 events in "
                                  "flight");
      }));
      collector.releaseHeld();
    }
    if (row.boundWhileSettling) {
      ASSERT_TRUE(settling->waitUntilHeld());
      clock->advance(boundAt - clock->uptime());
      ASSERT_TRUE(eventually([&] {
        return completed() ||
               log.contains("Stop: the completion waits for the removal of 3 answered events");
      }));
      settling->release();
    }
    ASSERT_TRUE(eventually(completed));
    EXPECT_EQ(completion->recordsOnDisk, 0)
        << "records of the answered bundle on disk at the completion";
    EXPECT_EQ(log.contains(boundLine), row.boundWhileSettling);
    if (row.uploadUnderWay) {
      EXPECT_EQ(upload.wait(), VernaloEventBatchOutcome::delivered(3));
    }
    EXPECT_EQ(collector.requestsTo(kBundles).size(), row.retried ? 2u : 1u);
    EXPECT_EQ(queueCount(), 0);
    EXPECT_TRUE(inFlight.ids().empty());
  }
}

}  // namespace
}  // namespace vernalo
