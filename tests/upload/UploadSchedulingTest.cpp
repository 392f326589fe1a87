/*
 * Checks when the batch upload coordinator starts an upload by itself: at start-up, on its timer,
 * on entering background, on a reachability change and when draining after recovery. The tests
 * queue events, fire one cause and move a manual clock, so that delays and ages come out as exact
 * numbers. Results are read from several sides: the log lines, the trigger counts in the metrics,
 * the triggers of the bundles, and the reasons recorded for passes. Work has to settle through
 * waitIdle before anything is asserted, because a trigger's effects are not complete when the call
 * returns.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/storage/Storage.hpp"
#include "upload/BatchUploadCoordinator.hpp"
#include "upload/CoordinatorTestSupport.hpp"

namespace vernalo {
namespace {

using namespace std::chrono_literals;
using test::ScriptedAnswer;

constexpr const char* kBundles = "/sdk/ingest/bundles";

// Reads the manual clock, not the system one, so a stored upload time of this value minus 120 is
// exactly 120.0 s old when the coordinator logs its age.
double nowSince1970(const platform::ManualClock& clock) {
  return std::chrono::duration<double>(clock.now().time_since_epoch()).count();
}

class UploadSchedulingTest : public testing::CoordinatorTest {
 protected:
  // Counts triggers, not uploads: a trigger that finds the queue empty is counted although no
  // bundle follows. A trigger that never occurred has no entry in the map and reads as 0.
  std::int64_t triggerCount(const std::string& trigger) {
    const auto counts = coordinator().metricsCollector().metrics().triggerCounts;
    auto it = counts.find(trigger);
    return it == counts.end() ? 0 : it->second;
  }
  // Waiting after the step lets the work that came due finish, so a following assertion of
  // "nothing happened" is not merely too early.
  void advance(platform::Clock::Duration step) {
    clock->advance(step);
    waitIdle();
  }
};

TEST_F(UploadSchedulingTest, TheStartUpCheckUploadsWhatIsOverdueOrWaits) {
  struct Case {
    const char* name;
    bool session;
    int events;
    std::optional<double> lastUploadAgo;  // seconds; none: no stored time
    bool uploads;
    const char* line;
  };
  // Events are 200 bytes each, so 10 make 2000 bytes. At 120 s since the last upload neither
  // threshold nor the 3600 s minimum is met, which leaves 3600 - 120 = 3480 s to wait. An age of
  // 3601 s is enough for two events, and 50 events are enough after only 1 s. The first expected
  // line stops at "timeSinceLast=" because no stored time exists to fix a number.
  const Case cases[] = {
      {"no stored upload time, one event", true, 1, std::nullopt, true,
       "Pending=1 bytes=200 (countTrigger=false sizeTrigger=false timeSinceLast="},
      {"10 events, 2000 bytes, last upload 120 s ago", true, 10, 120.0, false,
       "Pending=10 below thresholds and last upload 120.0s (< min 3600.0s) \u2013 waiting "
       "3480.0s"},
      {"last upload over an hour ago", true, 2, 3601.0, true,
       "Pending=2 bytes=400 (countTrigger=false sizeTrigger=false timeSinceLast=3601.0s) \u2192 "
       "triggering upload"},
      {"50 events", true, 50, 1.0, true,
       "Pending=50 bytes=10000 (countTrigger=true sizeTrigger=false timeSinceLast=1.0s)"},
      {"an empty lane", true, 0, std::nullopt, false,
       "No pending events of the current lane found after startup"},
      {"no session", false, 3, std::nullopt, false,
       "Pending-events check deferred: no session yet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one coordinator set-up, so requests and log lines of the previous case are
    // dropped here. The recorded passes are not cleared; they are compared against passesBefore
    // instead.
    collector.clearRequests();
    log.clear();
    queueInOrder(c.events, 200);
    if (c.lastUploadAgo) {
      Storage::set(StorageKey::lastBatchUploadTime, nowSince1970(*clock) - *c.lastUploadAgo);
    } else {
      Storage::remove(StorageKey::lastBatchUploadTime);
    }
    if (!c.session) closeSession();
    const std::size_t passesBefore = passes.reasons().size();
    coordinator().checkPendingEventsAfterStartup();
    waitIdle();
    EXPECT_TRUE(log.contains(c.line)) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(bundleTriggers(),
              c.uploads ? std::vector<std::string>{"startupCheck"} : std::vector<std::string>{});
    const std::vector<std::string> reasons = passes.reasons();
    if (c.session) {
      // This has to be an ASSERT: with no new pass, the index on the next line would lie past the
      // end of the vector.
      ASSERT_GT(reasons.size(), passesBefore);
      EXPECT_EQ(reasons[passesBefore], "startupCheck");
    } else {
      EXPECT_EQ(reasons.size(), passesBefore) << "no pass without a session";
    }
    // Undoes what a case leaves behind. Without emptying the queue, the ten events of the waiting
    // case would make the next one report 12 pending instead of 2.
    KeychainWrapper::shared().set(testing::kAccessTokenItem, testing::kToken);
    ASSERT_TRUE(storage.removeAll().has_value());
  }
}

TEST_F(UploadSchedulingTest, TheTimerFiresMaxTimeInQueueAfterTheLastSuccess) {
  coordinator();  // starts the timer: 3600 s
  advance(1800s);
  queueInOrder(2);
  coordinator().triggerUpload(UploadTrigger::manual());
  waitIdle();
  ASSERT_EQ(bundleTriggers(), std::vector<std::string>{"manual"});
  // The success restarted the timer: nothing at 3600 s after the start.
  queueInOrder(1);
  advance(1800s);
  EXPECT_EQ(triggerCount("timer"), 0);
  // The success at 1800 s moved the next firing to 1800 + 3600 = 5400 s. This step reaches 5399 s,
  // the last second without a firing, and the next step reaches 5400 s.
  advance(1799s);
  EXPECT_EQ(triggerCount("timer"), 0);
  advance(1s);
  EXPECT_EQ(triggerCount("timer"), 1);
  EXPECT_EQ(bundleTriggers(), (std::vector<std::string>{"manual", "timer"}));
  // And the timer repeats from that success on.
  advance(3600s);
  // Due at 5400 + 3600 = 9000 s. The queue is empty by then, but the firing still counts as a
  // trigger.
  EXPECT_EQ(triggerCount("timer"), 2);
}

TEST_F(UploadSchedulingTest, NoTimerRunsForAnIntervalOfZeroOrLess) {
  for (double interval : {0.0, -5.0}) {
    SCOPED_TRACE(interval);
    UploadLimits limits;
    limits.maxTimeInQueue = interval;
    setLimits(limits);
    coordinator().restartUploadTimerIfNeeded();
    EXPECT_FALSE(coordinator().isUploadTimerRunning());
    // Long enough for 27 firings at the usual 3600 s, so a timer left running would show up in the
    // count.
    advance(100000s);
    EXPECT_EQ(triggerCount("timer"), 0);
  }
  // Other triggers keep working.
  queueInOrder(1);
  coordinator().triggerUpload(UploadTrigger::manual());
  waitIdle();
  EXPECT_EQ(bundleTriggers(), std::vector<std::string>{"manual"});
}

TEST_F(UploadSchedulingTest, StoppingEndsTheTimerAndARestartStartsItAgain) {
  EXPECT_TRUE(coordinator().isUploadTimerRunning());
  coordinator().stopAutomaticUploads();
  EXPECT_FALSE(coordinator().isUploadTimerRunning());
  EXPECT_TRUE(log.contains("Stopped automatic upload timer"));
  // Two full intervals pass while stopped. The restart below then counts a fresh 3600 s and does
  // not make up for the missed firings.
  advance(7200s);
  EXPECT_EQ(triggerCount("timer"), 0);
  coordinator().restartUploadTimerIfNeeded();
  EXPECT_TRUE(log.contains("Started automatic upload timer with interval: 3600.0s"));
  EXPECT_TRUE(log.contains("Restarted upload timer based on updated batching configuration"));
  advance(3600s);
  EXPECT_EQ(triggerCount("timer"), 1);
}

TEST_F(UploadSchedulingTest, EnteringBackgroundHoldsOneTaskForAtMost25Seconds) {
  queueInOrder(2);
  coordinator();
  center.post(platform::Application::kDidEnterBackgroundNotification);
  advance(10s);
  center.post(platform::Application::kDidEnterBackgroundNotification);
  waitIdle();
  EXPECT_EQ(backgroundNotes(), 2) << "the foreground window hears of every entry";
  EXPECT_EQ(application.backgroundTaskCounts().begun, 1u);
  EXPECT_EQ(bundleTriggers(), std::vector<std::string>{"appBackground"});
  EXPECT_EQ(application.backgroundTaskCounts().open, 1u);
  // 10 + 14 = 24 s after the first entry. The second entry, at 10 s, does not extend the task: it
  // ends at 25 s, not at 35 s.
  advance(14s);
  EXPECT_EQ(application.backgroundTaskCounts().open, 1u);
  advance(1s);
  EXPECT_EQ(application.backgroundTaskCounts().open, 0u) << "ended 25 s after the entry";
  EXPECT_EQ(application.backgroundTaskCounts().strayEnds, 0u);

  // After it ended, the next entry starts a new one, which ends at expiry if that comes first.
  center.post(platform::Application::kDidEnterBackgroundNotification);
  waitIdle();
  EXPECT_EQ(application.backgroundTaskCounts().begun, 2u);
  application.expireBackgroundTasks();
  EXPECT_EQ(application.backgroundTaskCounts().open, 0u);
  // A task begun after the expiry is not cut short by the earlier task's bound.
  advance(20s);
  center.post(platform::Application::kDidEnterBackgroundNotification);
  waitIdle();
  EXPECT_EQ(application.backgroundTaskCounts().begun, 3u);
  // The expired task began at 25 s on the test's clock, so its own bound falls at 50 s, which is
  // where this step arrives. The third task began at 45 s and must outlive that moment, ending at
  // 45 + 25 = 70 s.
  advance(5s);
  EXPECT_EQ(application.backgroundTaskCounts().open, 1u);
  advance(20s);
  EXPECT_EQ(application.backgroundTaskCounts().open, 0u);
  EXPECT_EQ(application.backgroundTaskCounts().strayEnds, 0u);
  // Four entries were posted but only three counted, matching the three tasks begun: an entry made
  // while a task is open starts no further upload.
  EXPECT_EQ(triggerCount("appBackground"), 3);
}

TEST_F(UploadSchedulingTest, AReachabilityChangeUploadsHalfASecondLater) {
  coordinator();
  center.post(BatchUploadCoordinator::kNetworkReachabilityChanged);
  advance(499ms);
  EXPECT_EQ(triggerCount("networkAvailable"), 0);
  advance(1ms);
  EXPECT_EQ(triggerCount("networkAvailable"), 1);
  // It tests no measure: the empty queue ends the run as a failed upload.
  EXPECT_EQ(coordinator().metricsCollector().metrics().totalUploadFailures, 1);
  EXPECT_TRUE(log.contains("Batch upload failed: No events available for upload"));
}

TEST_F(UploadSchedulingTest, RecoveryDrainsUploadOnceThenTheChainCarriesTheRest) {
  // The first upload holds the gate while the other drains and the final step run; the chained
  // ones are answered at once.
  collector.answerSequence(
      kBundles, {ScriptedAnswer::reply(200, "{}").withDelay(1s), ScriptedAnswer::reply(200, "{}")});
  // 120 events take three requests to send: one for the drain that got the gate and two chained
  // ones.
  queueInOrder(120);
  coordinator().scheduleJitteredDrain();
  waitIdle();
  EXPECT_TRUE(log.contains("Scheduling jittered drains: count=2, pendingEvents=120"));
  // The second drain and the final step find the first upload holding the gate.
  EXPECT_EQ(log.count("Upload gate busy, skipping trigger: networkAvailable"), 2);
  EXPECT_EQ(bundleTriggers(), (std::vector<std::string>{"networkAvailable", "chained", "chained"}));
  EXPECT_EQ(queueCount(), 0);
  // The two attempts that found the gate busy asked for a pass as well, while the chained uploads
  // asked for none.
  EXPECT_EQ(passes.reasons(),
            (std::vector<std::string>{"networkAvailable", "networkAvailable", "networkAvailable"}));
  EXPECT_FALSE(log.contains("Reset batch processing counters after network recovery"));
}

TEST_F(UploadSchedulingTest, RecoveryBelowTheThresholdsResetsTheCounters) {
  // A batch the collector did not take: one failure, one count; its 3 events stay queued.
  collector.answer(kBundles, ScriptedAnswer::reply(503));
  queueInOrder(3);
  coordinator().triggerUpload(UploadTrigger::manual());
  waitIdle();
  // Makes sure there is a failure on record, as the zero expected after the reset would otherwise
  // prove nothing.
  ASSERT_EQ(coordinator().metricsCollector().metrics().totalUploadFailures, 1);
  const std::size_t before = passes.reasons().size();
  coordinator().scheduleJitteredDrain();
  waitIdle();
  EXPECT_EQ(log.count("Skipping recovery-triggered upload: thresholds not met"), 2);
  EXPECT_EQ(passes.reasons().size(), before + 1) << "only the first drain asks";
  EXPECT_TRUE(log.contains("Reset batch processing counters after network recovery"));
  const auto metrics = coordinator().metricsCollector().metrics();
  // The reset also drops the count of the manual trigger made above, not just those of the
  // recovery.
  EXPECT_TRUE(metrics.triggerCounts.empty());
  EXPECT_EQ(metrics.totalUploadFailures, 0);
  // The one request is the manual upload answered with 503.
  EXPECT_EQ(collector.requestCount(), 1u) << "the drains sent nothing";
}

TEST_F(UploadSchedulingTest, RecoveryWithAnEmptyLaneAsksOnePass) {
  coordinator().scheduleJitteredDrain();
  waitIdle();
  EXPECT_TRUE(log.contains("No pending events of the current lane to drain after recovery"));
  // A single pass is asked even with nothing to drain, against three when the queue held 120
  // events.
  EXPECT_EQ(passes.reasons(), std::vector<std::string>{"networkAvailable"});
}

}  // namespace
}  // namespace vernalo
