/*
 * Drives passes over old lanes and checks what they send, in which order, and whether a lane stays
 * registered afterwards. A trigger starts passes; a pass may first ask for a refresh, then has the
 * lane's crash reports sent, then uploads its bundles, and retires a lane that holds nothing more.
 * The fakes share the fixture's journal, switches and one mutex, so a test reads the order of
 * events from the journal. Tests keep a pass under way by holding a completion or by leaving the
 * manual clock alone, and the later ones use this to observe rounds, which limit how many lanes
 * run at once and in total.
 */
#include "upload/VernaloOldLanePasses.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/config/BatchingConfiguration.hpp"
#include "core/config/ConfigurationInForce.hpp"
#include "core/log/SdkLogger.hpp"
#include "events/lanes/LaneRefresherPort.hpp"
#include "support/common/FaultyFileSystem.hpp"
#include "upload/UploadTestSupport.hpp"

namespace vernalo {
namespace {

using namespace std::chrono_literals;
using test::ScriptedAnswer;
using testing::eventually;

constexpr const char* kOldBundles = "/old/sdk/ingest/bundles";

class OldLanePassesTest : public testing::UploadTest {
 protected:
  // The crash reporter's side: each send noted, then `send` (by default: completes at once).
  class Reports final : public StoredCrashReports {
   public:
    explicit Reports(OldLanePassesTest& test) : test_(test) {}
    void sendStoredReports(const VernaloLane& lane, std::optional<std::uint64_t> /*stop*/,
                           std::function<void()> completion) override {
      // A test's own `send` replaces the default fully: it has to note the lane itself and run the
      // completion at some point, or the pass stays under way.
      if (send) {
        send(lane, std::move(completion));
        return;
      }
      test_.note("crash " + lane.appKey);
      completion();
    }
    bool holdsReports(const std::string& laneId) override {
      // The entry is the kind, a space and the lane's id, as the tests put it into `holds`. Screen
      // recordings use "records " in the same way.
      return test_.holding("reports " + laneId);
    }
    // Empty by default. A test sets it before the first trigger to take over the completions.
    std::function<void(const VernaloLane&, std::function<void()>)> send;

   private:
    OldLanePassesTest& test_;
  };
  // Screen recording's side: only whether a lane holds records matters to the passes.
  class Records final : public VernaloScreenRecordingLifecycle {
   public:
    explicit Records(OldLanePassesTest& test) : test_(test) {}
    bool holdsRecords(const std::string& laneId) override {
      return test_.holding("records " + laneId);
    }
    void flushForStop(const VernaloLane& /*lane*/, bool /*isCurrent*/, std::uint64_t /*stop*/,
                      std::function<void()> completion) override {
      completion();
    }
    void endStopFlush() override {}

   private:
    OldLanePassesTest& test_;
  };

  // The lane refresher: each refresh noted, then answered `refreshAnswer`.
  class Refresher final : public LaneRefresherPort {
   public:
    explicit Refresher(OldLanePassesTest& test) : test_(test) {}
    void refresh(Refresh ask, std::function<void(bool)> done) override {
      // Noted before the lock below is taken, since note() locks the same mutex and std::mutex
      // cannot be locked twice by one thread.
      test_.note("refresh " + ask.appKey + " session '" + ask.sessionId + "'");
      {
        std::lock_guard lock(test_.mutex);
        if (test_.holdRefreshes) {
          test_.heldRefreshes.push_back(std::move(done));
          return;
        }
      }
      // Called with the mutex released: the pass goes on from here and may note its next step,
      // which needs the mutex.
      done(test_.refreshAnswer);
    }

   private:
    OldLanePassesTest& test_;
  };

  OldLanePassesTest() { ln.setLogLevel(LogLevel::verbose); }
  ~OldLanePassesTest() override { ln.setLogLevel(LogLevel::info); }

  void note(std::string line) {
    std::lock_guard lock(mutex);
    journal.push_back(std::move(line));
  }
  bool holding(const std::string& what) {
    std::lock_guard lock(mutex);
    return holds.contains(what);
  }
  // Returns a copy, so a test can compare it while passes go on writing. Do not call it with the
  // mutex held.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex);
    return journal;
  }

  // An old lane at the collector's "/old" with the record's credentials.
  VernaloLane addOldLane(const std::optional<std::string>& token,
                         const std::optional<std::string>& lastSessionId,
                         const std::string& appKey = "old-key") {
    // The "/old" path separates this lane's bundles from the current lane's at the same collector.
    // Lanes with different app keys count as different lanes even at one address.
    VernaloLane lane{collector.baseUrl() + "/old", appKey};
    // The record has to exist before its token and last session can be set, so the lane is
    // registered first.
    lanes.ensureOldLane(lane, this->lane());
    lanes.updateOldLane(lane.id(), token, lastSessionId);
    return lane;
  }
  void queueOn(const VernaloLane& lane, const std::string& body) {
    EXPECT_TRUE(storage
                    .store(EventConverter::createBatchableEvent(APIEndpoint::Event(), body,
                                                                lane.id(), batching->maxEventAge()))
                    .has_value());
  }
  bool isRegistered(const VernaloLane& lane) { return lanes.oldLane(lane.id()).has_value(); }
  // Triggers and waits until the lane's pass has ended.
  void pass(const VernaloLane& lane, const std::string& reason = "timer") {
    // The wait relies on trigger() having started the pass by the time it returns; a pass begun
    // later would let the wait end too soon.
    passes->trigger(reason);
    ASSERT_TRUE(eventually([&] { return !passes->isRunning(lane.id()); }));
  }

  std::mutex mutex;
  std::vector<std::string> journal;
  std::set<std::string> holds;
  bool refreshAnswer = true;
  // While set, refreshes are noted and their answers held here.
  bool holdRefreshes = false;
  std::vector<std::function<void(bool)>> heldRefreshes;
  Reports reports{*this};
  Refresher refresher{*this};
  // The configuration in force whose networking switch the passes read.
  std::shared_ptr<ConfigurationInForce> configuration = std::make_shared<ConfigurationInForce>();
  // The batching limits the passes read at each selection.
  std::shared_ptr<BatchingConfiguration> batching = std::make_shared<BatchingConfiguration>();
  // The function owns its two configurations through copied pointers, so it does not depend on the
  // fixture's members being alive when it is called.
  std::function<UploadLimits()> limits = [batching = batching, configuration = configuration] {
    return UploadLimits::of(*batching, *configuration);
  };
  // Members are initialised in the order they are declared, so this one has to come after the
  // fakes, the limits and the configuration it is built from.
  std::shared_ptr<VernaloOldLanePasses> passes =
      VernaloOldLanePasses::create(gate, lanes, storage, inFlight, reports, refresher, {}, limits,
                                   configuration, std::make_shared<Records>(*this), &uploadClient);
};

// No event is queued in any row, so what the fakes say about recordings and crash reports alone
// decides whether the lane may go.
TEST_F(OldLanePassesTest, ALaneHoldingNothingIsRetiredWithoutARequest) {
  struct Row {
    const char* what;
    const char* held;  // "" none, "records" or "reports"
    bool retired;
  };
  const Row rows[] = {
      {"nothing left", "", true},
      {"recordings left", "records", false},
      {"crash reports left", "reports", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    log.clear();
    const VernaloLane old = addOldLane("tok-old", "S-old");
    {
      std::lock_guard lock(mutex);
      holds.clear();
      journal.clear();
      // Built from the lane's id, which is why the entry can be added just after the lane exists
      // and before its pass.
      if (*row.held) holds.insert(std::string(row.held) + " " + old.id());
    }
    pass(old);
    EXPECT_EQ(isRegistered(old), !row.retired);
    EXPECT_EQ(log.contains("Lane retired: it holds no event, recording or crash report"),
              row.retired);
    EXPECT_EQ(collector.requestCount(), 0u);
    // Crash lines may be present. What must not happen is a refresh, since a lane without events
    // has no use for a token.
    for (const auto& line : lines()) EXPECT_FALSE(line.starts_with("refresh")) << line;
    // The rows that hold something leave their lane registered; retiring it lets the next row
    // start from a new record.
    lanes.retire(old.id());
  }
}

TEST_F(OldLanePassesTest, AUsableLaneSendsItsCrashReportsFirstThenItsBundlesWithItsOwnToken) {
  collector.answer(kOldBundles, ScriptedAnswer::reply(200));
  const VernaloLane old = addOldLane("tok-old", "S-old");
  for (int i = 0; i < 3; ++i) queueOn(old, R"({"name":"o","state":{"sessionId":"S-old"}})");
  // An event of the current lane lies in the same storage. The pass must leave it there, which the
  // final count of 1 checks.
  queueOn(lane(), R"({"name":"c","state":{"sessionId":"S1"}})");

  // The reason is passed on unchanged and comes back as the trigger header of the bundle.
  pass(old, "storageSize(40000)");
  // No refresh line either: the token in the record was used as it is.
  EXPECT_EQ(lines(), (std::vector<std::string>{"crash old-key"}));
  const auto requests = collector.requests();
  ASSERT_EQ(requests.size(), 1u) << "the current lane is not an old lane";
  EXPECT_EQ(requests[0].path, kOldBundles);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-old");
  EXPECT_EQ(requests[0].header("x-tremok-upload-trigger"), "storageSize(40000)");
  EXPECT_EQ(requests[0].header("x-tremok-batch-count"), "3");
  EXPECT_FALSE(isRegistered(old)) << "emptied, then retired";
  EXPECT_EQ(queueCount(), 1);
}

TEST_F(OldLanePassesTest, WaitingEventsGetTheRecordsSessionOrAskARefreshFirst) {
  struct Row {
    const char* what;
    std::optional<std::string> token;
    std::optional<std::string> lastSessionId;
    bool refreshSucceeds;
    std::vector<std::string> journal;
    std::size_t requests;
  };
  // The refresh names the record's last session if there is one ('S-old' in the last row) and
  // otherwise the session of a queued event ('S-first' in the second). It comes before the crash
  // reports, so when it fails the journal has no crash line and no request is made.
  const Row rows[] = {
      {"the record fills them", "tok-old", "S-old", true, {"crash old-key"}, 2},
      {"no session to fill them: a refresh first",
       "tok-old",
       std::nullopt,
       true,
       {"refresh old-key session 'S-first'", "crash old-key"},
       1},
      {"no token: a refresh that fails ends the pass",
       std::nullopt,
       "S-old",
       false,
       {"refresh old-key session 'S-old'"},
       0},
  };
  collector.answer(kOldBundles, ScriptedAnswer::reply(200));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The failing row leaves both events behind, and a leftover from any row would change the next
    // one's request count.
    storage.removeAll();
    collector.clearRequests();
    log.clear();
    {
      std::lock_guard lock(mutex);
      journal.clear();
    }
    refreshAnswer = row.refreshSucceeds;
    const VernaloLane old = addOldLane(row.token, row.lastSessionId);
    queueOn(old, R"({"name":"first","state":{"sessionId":"S-first"}})");
    // This event has no session id in its state, so it cannot go out until one is known.
    queueOn(old, R"({"name":"waiting","state":{}})");
    pass(old);
    EXPECT_EQ(lines(), row.journal);
    EXPECT_EQ(collector.requestCount(), row.requests);
    if (!row.refreshSucceeds) {
      EXPECT_TRUE(log.contains("Old lane at 127.0.0.1 has no usable token; its data stays queued"));
      // The log may name the lane's host but must not contain its app key, hence the search
      // through the recorded lines.
      for (const auto& line : log.lines()) EXPECT_EQ(line.find("old-key"), std::string::npos);
      EXPECT_EQ(storage.eventCount(old.id()).value().all, 2);
      EXPECT_TRUE(isRegistered(old));
    }
    lanes.retire(old.id());
  }
}

TEST_F(OldLanePassesTest, AKeptBatchEndsThePassAndTheNextTriggerResumes) {
  // The first request is answered 300, which keeps its batch, and the following ones 200.
  collector.answerSequence(kOldBundles, {ScriptedAnswer::reply(300), ScriptedAnswer::reply(200)});
  // The second value sets one event per batch, so the number of requests shows how far a pass got.
  batching->updateFromConnectivitySettings(
      BatchingConfiguration::ConnectivityLimits{72, 1, 32768, 60});
  const VernaloLane old = addOldLane("tok-old", "S-old");
  queueOn(old, R"({"name":"a","state":{"sessionId":"S-old"}})");
  queueOn(old, R"({"name":"b","state":{"sessionId":"S-old"}})");

  pass(old);
  // The second event was not tried after the first was kept, and both are still stored.
  EXPECT_EQ(collector.requestCount(), 1u);
  EXPECT_EQ(storage.eventCount(old.id()).value().all, 2);
  EXPECT_TRUE(isRegistered(old));

  pass(old);
  // One request from the first pass and two from the second, which starts again with the event
  // that was kept.
  EXPECT_EQ(collector.requestCount(), 3u) << "one event per batch";
  EXPECT_FALSE(isRegistered(old));
}

TEST_F(OldLanePassesTest, NothingRunsWithoutAnOpenSession) {
  const VernaloLane old = addOldLane("tok-old", "S-old");
  VernaloSessionGate& gate = *this->gate;
  // A requested stop closes the session for the passes. The returned number is needed to close
  // this very window below.
  const auto stop = gate.noteStopRequested();
  passes->trigger("timer");
  EXPECT_FALSE(passes->isRunning(old.id()));
  // The lane holds nothing, so a pass would have retired it; finding it registered shows that none
  // ran.
  EXPECT_TRUE(isRegistered(old));
  gate.closeStopWindow(stop);
  gate.noteStartRequested();
  gate.settle(true, true);
}

TEST_F(OldLanePassesTest, ACountThatFailsLeavesTheLaneRegistered) {
  const VernaloLane old = addOldLane("tok-old", "S-old");
  auto disk = std::make_shared<testing::FaultyFileSystem>();
  testing::ScopedFileSystem installed{disk};
  // Listing a directory fails with a permission error, which makes counting the stored events
  // fail.
  disk->failAlways(platform::FileOperation::list, EACCES);
  // A storage of its own, created on top of the failing file system, with separate passes over it.
  // The gate, the registry and the fakes are the fixture's.
  BatchStorageRouter unreadable{[] {
    return BatchEventStorage::create(BatchStorageConfiguration{}, platform::Sandbox::caches());
  }};
  auto overUnreadable = VernaloOldLanePasses::create(gate, lanes, unreadable, inFlight, reports,
                                                     refresher, {}, limits, configuration);
  overUnreadable->trigger("timer");
  ASSERT_TRUE(eventually([&] { return !overUnreadable->isRunning(old.id()); }));
  // A count that failed is not a count of zero. Reading it as zero would retire a lane that may
  // still have events.
  EXPECT_TRUE(isRegistered(old));
  EXPECT_TRUE(log.contains("Could not count the events of lane " + old.id()));
  EXPECT_EQ(collector.requestCount(), 0u);
  for (const auto& line : lines()) EXPECT_FALSE(line.starts_with("refresh")) << line;
}

TEST_F(OldLanePassesTest, OneLaneHasOnePassAtATimeAndALaneAddedMeanwhileGetsItsOwn) {
  std::vector<std::function<void()>> held;
  // Holding the completions keeps each pass at its crash-report step, so the test can trigger
  // again while it is under way.
  reports.send = [&](const VernaloLane& lane, std::function<void()> completion) {
    // Noted and held together: the test releases what it has seen noted.
    std::lock_guard lock(mutex);
    journal.push_back("crash " + lane.appKey);
    held.push_back(std::move(completion));
  };
  // Serves both lanes, whose bundles go to different paths.
  collector.answerOtherwise(ScriptedAnswer::reply(200));
  const VernaloLane first = addOldLane("tok-1", "S-1", "key-1");
  queueOn(first, R"({"name":"a","state":{"sessionId":"S-1"}})");
  passes->trigger("timer");
  ASSERT_TRUE(eventually([&] { return lines().size() == 1; }));
  // The first lane's pass is still held, so this trigger must not start another one for it.
  passes->trigger("manual");

  // Set up by hand and not through addOldLane(), which would put it under "/old".
  VernaloLane second{collector.baseUrl() + "/second", "key-2"};
  lanes.ensureOldLane(second, lane());
  lanes.updateOldLane(second.id(), "tok-2", "S-2");
  queueOn(second, R"({"name":"b","state":{"sessionId":"S-2"}})");
  // Reaches the second lane although the first is not done: a pass under way blocks its own lane
  // and not the others.
  passes->trigger("manual");
  ASSERT_TRUE(eventually([&] { return lines().size() == 2; }));
  EXPECT_EQ(lines(), (std::vector<std::string>{"crash key-1", "crash key-2"}))
      << "no second pass of the first lane";
  EXPECT_TRUE(passes->isRunning(first.id()));

  std::vector<std::function<void()>> release;
  {
    std::lock_guard lock(mutex);
    // Taken out under the lock and called after it is released, because a completion continues its
    // pass and that may need the mutex again.
    release.swap(held);
  }
  for (auto& completion : release) completion();
  ASSERT_TRUE(eventually(
      [&] { return !passes->isRunning(first.id()) && !passes->isRunning(second.id()); }));
  // One bundle for each lane, which also shows that the trigger during the first pass did not lead
  // to a second upload.
  EXPECT_EQ(collector.requestCount(), 2u);
  EXPECT_FALSE(isRegistered(first));
  EXPECT_FALSE(isRegistered(second));
}

// Unreachable old lanes (a port nobody listens on): their sends wait between attempts on the
// manual clock, so their passes stay under way as long as the test leaves the clock alone.
TEST_F(OldLanePassesTest, UnreachableOldLanesTakeAFewPassesAndLeaveTheCurrentLaneItsUpload) {
  constexpr std::size_t kAtOnce = VernaloOldLanePasses::kLanesAtOnce;
  std::vector<VernaloLane> old;
  for (int k = 0; k < 30; ++k) {
    // The address is the same for the 30 lanes; the app key makes them different.
    VernaloLane lane{"http://127.0.0.1:9", "unreachable-" + std::to_string(k)};
    lanes.ensureOldLane(lane, this->lane());
    lanes.updateOldLane(lane.id(), "tok", "S");
    queueOn(lane, R"({"name":"o","state":{"sessionId":"S"}})");
    old.push_back(lane);
  }
  const auto running = [&] {
    return static_cast<std::size_t>(std::count_if(
        old.begin(), old.end(), [&](const auto& lane) { return passes->isRunning(lane.id()); }));
  };
  passes->trigger("startupCheck");
  // Read straight after the trigger, with no wait: the passes count as running once trigger()
  // returns.
  EXPECT_EQ(running(), kAtOnce);

  collector.answer("/sdk/ingest/bundles", ScriptedAnswer::reply(200));
  testing::OutcomeProbe probe;
  // The current lane's upload must get through while the old lanes occupy their places.
  sender().send(queuedEvents(3), probe.done());
  EXPECT_EQ(probe.wait(), VernaloEventBatchOutcome::delivered(3));
  EXPECT_EQ(queueCount(), 0);
  EXPECT_EQ(running(), kAtOnce) << "the old lanes' sends still wait for their next attempt";

  // Their attempts run out on the clock: the passes end, and the round, its budget spent, starts
  // no other lane. Every old lane keeps its event.
  ASSERT_TRUE(eventually([&] {
    // Each poll moves the clock one second, so waiting sends reach their next attempt and finally
    // give up.
    clock->advance(1s);
    return running() == 0;
  }));
  passes->trigger("timer");
  EXPECT_EQ(running(), kAtOnce) << "a later round takes the next lanes";
  ASSERT_TRUE(eventually([&] {
    clock->advance(1s);
    return running() == 0;
  }));
  for (const auto& lane : old) EXPECT_EQ(storage.eventCount(lane.id()).value().all, 1);
}

// A refresh is a whole start request: lanes without a token must not ask theirs all at once.
TEST_F(OldLanePassesTest, LanesWithoutATokenAskTheirRefreshesAFewAtATime) {
  constexpr std::size_t kAtOnce = VernaloOldLanePasses::kLanesAtOnce;
  {
    std::lock_guard lock(mutex);
    // Set under the mutex because the refresher reads it under the same mutex.
    holdRefreshes = true;
  }
  // A failed refresh ends its pass before any crash report, so in this test one journal line
  // stands for one lane that asked.
  refreshAnswer = false;
  std::vector<VernaloLane> old;
  for (int k = 0; k < 30; ++k) {
    old.push_back(addOldLane(std::nullopt, "S", "tokenless-" + std::to_string(k)));
    queueOn(old.back(), R"({"name":"o","state":{"sessionId":"S"}})");
  }
  passes->trigger("startupCheck");
  ASSERT_TRUE(eventually([&] { return lines().size() == kAtOnce; }));
  EXPECT_EQ(std::count_if(old.begin(), old.end(),
                          [&](const auto& lane) { return passes->isRunning(lane.id()); }),
            static_cast<std::ptrdiff_t>(kAtOnce));

  std::vector<std::function<void(bool)>> answers;
  {
    std::lock_guard lock(mutex);
    // The answers are moved out first, so the refreshes that these answers set off collect in an
    // empty list.
    answers.swap(heldRefreshes);
  }
  for (auto& answer : answers) answer(refreshAnswer);
  // Places come free as passes end, and the open round fills them without another trigger.
  ASSERT_TRUE(eventually([&] { return lines().size() == 2 * kAtOnce; }))
      << "the next lanes of the round ask once the first ones ended";
  EXPECT_EQ(collector.requestCount(), 0u);
  {
    std::lock_guard lock(mutex);
    answers.swap(heldRefreshes);
    // From here on a refresh is answered at once, so the rest of the round runs through with no
    // further help from the test.
    holdRefreshes = false;
  }
  for (auto& answer : answers) answer(refreshAnswer);
  ASSERT_TRUE(eventually([&] {
    // The journal has one line for each lane the round visited, so its length shows that the round
    // stopped at its limit.
    return lines().size() == VernaloOldLanePasses::kLanesPerRound &&
           std::none_of(old.begin(), old.end(),
                        [&](const auto& lane) { return passes->isRunning(lane.id()); });
  })) << "the rest of the round, then nothing until a later round";
}

// Many old lanes: every crash-report send is held, so a pass under way stays under way until the
// test lets its lanes go on; every bundle is kept (300), so the lanes stay registered.
class OldLaneRoundsTest : public OldLanePassesTest {
 protected:
  OldLaneRoundsTest() {
    reports.send = [this](const VernaloLane& lane, std::function<void()> completion) {
      std::lock_guard lock(mutex);
      // Just the app key is noted, without the "crash " of the default, so the journal can be
      // compared with keys() directly. Both lists change under one lock, as settle() compares
      // their sizes.
      journal.push_back(lane.appKey);
      held.push_back(std::move(completion));
    };
    collector.answerOtherwise(ScriptedAnswer::reply(300));
  }

  // `count` old lanes "key-00", "key-01" … opened in that order, each holding one event.
  void addLanes(int count) {
    for (int k = 0; k < count; ++k) {
      // Two digits make the alphabetical order equal to the order of creation ("key-09" before
      // "key-10"), which the sorting in turns() depends on. This holds up to 100 lanes.
      const std::string key = (k < 10 ? "key-0" : "key-") + std::to_string(k);
      old.push_back(addOldLane("tok-" + key, "S-" + key, key));
      queueOn(old.back(), R"({"name":"o","state":{"sessionId":"S"}})");
    }
  }
  std::size_t running() {
    return static_cast<std::size_t>(
        std::count_if(old.begin(), old.end(),
                      [&](const VernaloLane& lane) { return passes->isRunning(lane.id()); }));
  }
  // Lets every held pass go on.
  void releaseAll() {
    std::vector<std::function<void()>> release;
    {
      std::lock_guard lock(mutex);
      // Emptying the list before the completions run keeps passes they start apart: those are
      // added to the new list and stay held.
      release.swap(held);
    }
    for (auto& completion : release) completion();
  }
  // Waits until `lines` lanes were noted and every pass that runs is held (or none runs).
  void settle(std::size_t lines) {
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(mutex);
      // The journal size alone is not enough. After a release, finished crash-report steps have
      // left `held` while their passes may still run, so equal numbers mean that none is between
      // two steps.
      return journal.size() == lines && held.size() == running();
    }));
  }
  // The lanes noted, in the order of their turns: passes that run side by side may note in
  // either order, so each group of kLanesAtOnce is sorted.
  std::vector<std::string> turns() {
    auto noted = lines();
    const auto group = static_cast<std::ptrdiff_t>(VernaloOldLanePasses::kLanesAtOnce);
    // Were a group two lanes, "01, 00, 03, 02" would become "00, 01, 02, 03", while a lane that
    // came a whole group early would still show. A shorter rest at the end is left as noted.
    for (auto at = noted.begin(); noted.end() - at >= group; at += group) {
      std::sort(at, at + group);
    }
    return noted;
  }
  // The keys of the first `count` lanes.
  std::vector<std::string> keys(std::size_t count) {
    std::vector<std::string> out;
    for (std::size_t k = 0; k < count; ++k) out.push_back(old[k].appKey);
    return out;
  }

  // Guarded by the mutex, like the journal.
  std::vector<std::function<void()>> held;
  std::vector<VernaloLane> old;
};

TEST_F(OldLaneRoundsTest, ARoundTakesAFewLanesAtATimeAndLaterRoundsVisitEveryLaneInTurn) {
  constexpr std::size_t kAtOnce = VernaloOldLanePasses::kLanesAtOnce;
  constexpr std::size_t kPerRound = VernaloOldLanePasses::kLanesPerRound;
  // Two full rounds and one more group, so that the third round has to finish the cycle and begin
  // a new one.
  addLanes(static_cast<int>(2 * kPerRound + kAtOnce));
  // One round: its lanes a few at a time, each next one once one of them ended.
  const auto round = [&](std::size_t before, std::size_t lanes) {
    // `before` is the number of lanes noted by earlier rounds, since the journal is not cleared
    // between them.
    passes->trigger("timer");
    EXPECT_EQ(running(), std::min(kAtOnce, lanes)) << "a trigger starts a few lanes, not all";
    // The expected number grows by one group after each release and is capped at the size of the
    // round.
    for (std::size_t noted = std::min(kAtOnce, lanes);; noted = std::min(noted + kAtOnce, lanes)) {
      ASSERT_NO_FATAL_FAILURE(settle(before + noted));
      passes->trigger("manual");  // tops the open round up to its lanes, no further
      releaseAll();
      if (noted == lanes) break;
    }
    // With everything released, an unchanged journal shows that the round started no lane beyond
    // its share.
    ASSERT_NO_FATAL_FAILURE(settle(before + lanes));
    EXPECT_EQ(running(), 0u);
    // Uses up the round's budget, so the next trigger opens a new round and does not continue this
    // one.
    clock->advance(VernaloOldLanePasses::kRoundBudget);
  };

  ASSERT_NO_FATAL_FAILURE(round(0, kPerRound));
  EXPECT_EQ(turns(), keys(kPerRound));
  // Later rounds go on where the last one stopped; a new cycle begins with the first lane.
  ASSERT_NO_FATAL_FAILURE(round(kPerRound, kPerRound));
  ASSERT_NO_FATAL_FAILURE(round(2 * kPerRound, kPerRound));
  auto expected = keys(2 * kPerRound + kAtOnce);
  // The third round takes the last group of the cycle first. That leaves kPerRound minus kAtOnce
  // places, which go to the first lanes again.
  const auto again = keys(kPerRound - kAtOnce);
  expected.insert(expected.end(), again.begin(), again.end());
  EXPECT_EQ(turns(), expected);
  for (const auto& lane : old) EXPECT_TRUE(isRegistered(lane));
}

TEST_F(OldLaneRoundsTest, ASpentBudgetStartsNoBatchNorLaneAndTheLanesNotStartedComeFirstNextRound) {
  constexpr std::size_t kAtOnce = VernaloOldLanePasses::kLanesAtOnce;
  addLanes(static_cast<int>(2 * kAtOnce));

  passes->trigger("timer");
  ASSERT_NO_FATAL_FAILURE(settle(kAtOnce));
  // The budget runs out while the first group is held at its crash reports, before any of its
  // bundles.
  clock->advance(VernaloOldLanePasses::kRoundBudget);
  releaseAll();
  // The expected number is the same as before the release: the second group was not started,
  // although places were free.
  ASSERT_NO_FATAL_FAILURE(settle(kAtOnce));
  EXPECT_EQ(running(), 0u);
  EXPECT_EQ(collector.requestCount(), 0u) << "no batch after the budget";
  for (const auto& lane : old) EXPECT_EQ(storage.eventCount(lane.id()).value().all, 1);

  passes->trigger("timer");
  ASSERT_NO_FATAL_FAILURE(settle(2 * kAtOnce));
  // The new round begins with the second group and not with the lanes already visited, although
  // those still have their events.
  EXPECT_EQ(turns(), keys(2 * kAtOnce));
}

}  // namespace
}  // namespace vernalo
