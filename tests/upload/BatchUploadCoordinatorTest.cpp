#include "upload/BatchUploadCoordinator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "core/config/BatchingConfiguration.hpp"
#include "upload/CoordinatorTestSupport.hpp"

namespace vernalo {
namespace {

using namespace std::chrono_literals;
using test::ScriptedAnswer;
using testing::eventually;

constexpr const char* kBundles = "/sdk/ingest/bundles";

class BatchUploadCoordinatorTest : public testing::CoordinatorTest {
 protected:
  // Queues `count` events of `bytes` bytes each, telling the coordinator of the last one only.
  void queueAndTellLast(int count, std::size_t bytes) {
    coordinator().eventAdded(queueInOrder(count, bytes).back());
  }
};

struct ThresholdCase {
  const char* name;
  int events;
  std::size_t bytes;
  const char* trigger;  // "" when no upload is due
  int firstBundle;      // events of the bundle sent
};

TEST_F(BatchUploadCoordinatorTest, AQueuedEventTriggersByCountFirstThenBySize) {
  const ThresholdCase cases[] = {
      {"49 small events", 49, 100, "", 0},
      {"the 50th event", 50, 100, "eventCount(50)", 50},
      // 48 of them fill the byte cap of the bundle; the one left is too little for a chain.
      {"49 events of 32768 bytes or more", 49, 669, "storageSize(32781)", 48},
      // The bundle stops at the byte cap (46 × 700 bytes); the 4 left are too few for a chain.
      {"50 events over the byte threshold", 50, 700, "eventCount(50)", 46},
  };
  for (const ThresholdCase& c : cases) {
    SCOPED_TRACE(c.name);
    collector.clearRequests();
    log.clear();
    queueAndTellLast(c.events, c.bytes);
    waitIdle();
    if (*c.trigger == '\0') {
      EXPECT_TRUE(bundleTriggers().empty());
      EXPECT_TRUE(
          log.contains("No upload triggers met - event stored, waiting for more events or timer"));
    } else {
      EXPECT_TRUE(log.contains(std::string("Triggering upload: ") + c.trigger +
                               " reached the current lane's threshold"));
      EXPECT_EQ(bundleTriggers(), std::vector<std::string>{c.trigger});
      EXPECT_EQ(bundleCounts(), std::vector<std::string>{std::to_string(c.firstBundle)});
      EXPECT_EQ(queueCount(), c.events - c.firstBundle);
    }
    ASSERT_TRUE(storage.removeAll().has_value());
  }
  const auto metrics = coordinator().metricsCollector().metrics();
  EXPECT_EQ(metrics.totalEventsStored, 4);
  EXPECT_EQ(metrics.totalEventsUploaded, 50 + 48 + 46);
  EXPECT_EQ(metrics.totalBatchesUploaded, 3);
}

TEST_F(BatchUploadCoordinatorTest, ASuccessThatLeavesAFullBatchChainsAtOnce) {
  queueInOrder(120);
  coordinator().triggerUpload(UploadTrigger::manual());
  // No time passes: each chained upload follows the previous success at once.
  waitIdle();
  EXPECT_EQ(bundleTriggers(), (std::vector<std::string>{"manual", "chained", "chained"}));
  EXPECT_EQ(bundleCounts(), (std::vector<std::string>{"50", "50", "20"}));
  EXPECT_EQ(queueCount(), 0);
  EXPECT_EQ(passes.reasons(), std::vector<std::string>{"manual"}) << "a chain asks no pass";
}

TEST_F(BatchUploadCoordinatorTest, AChainWithoutJitterDoesNotWaitBehindTheTriggerQueue) {
  // During a burst the trigger queue is busy measuring the lane for each run of stores; a chained
  // upload starts as soon as the previous one reported, not behind those measures.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  coordinator().triggerQueue().async([released] { released.wait(); });
  queueInOrder(120);
  coordinator().triggerUpload(UploadTrigger::manual());
  const bool chainedMeanwhile = eventually([&] { return bundleTriggers().size() == 3; });
  release.set_value();
  waitIdle();
  EXPECT_TRUE(chainedMeanwhile) << "the chain waited for the trigger queue";
  EXPECT_EQ(bundleTriggers(), (std::vector<std::string>{"manual", "chained", "chained"}));
  EXPECT_EQ(queueCount(), 0);
}

TEST_F(BatchUploadCoordinatorTest, WithJitterAChainWaitsAtMostTwoSeconds) {
  UploadLimits limits;
  limits.jitterEnabled = true;
  setLimits(limits);
  queueInOrder(120);
  coordinator().triggerUpload(UploadTrigger::manual());
  waitIdle();
  EXPECT_EQ(bundleTriggers(), std::vector<std::string>{"manual"});
  for (std::size_t chains = 1; chains <= 2; ++chains) {
    clock->advance(std::chrono::seconds(2));
    waitIdle();
    EXPECT_EQ(bundleTriggers().size(), 1 + chains);
  }
  EXPECT_EQ(queueCount(), 0);
}

TEST_F(BatchUploadCoordinatorTest, AChainNeedsAFullCapTenEventsOrMostOfTheByteCap) {
  struct Case {
    const char* name;
    std::int64_t maxEventsPerBatch;
    int left;               // events left after the first upload
    std::size_t leftBytes;  // bytes of each of them
    bool chains;
  };
  const Case cases[] = {
      {"5 small events left", 50, 5, 100, false},
      {"5 events of 80 % of the byte cap", 50, 5, 5300, true},
      {"10 events left", 50, 10, 100, true},
      {"cap 8: 9 events left fill a cap", 8, 9, 100, true},
      {"cap 12: ten events are enough", 12, 10, 100, true},
      {"cap 9: eight events are not", 9, 8, 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UploadLimits limits;
    limits.maxEventsPerBatch = c.maxEventsPerBatch;
    setLimits(limits);
    collector.clearRequests();
    log.clear();
    queueInOrder(static_cast<int>(c.maxEventsPerBatch), 100);
    queueInOrder(c.left, c.leftBytes);
    coordinator().triggerUpload(UploadTrigger::manual());
    waitIdle();
    const std::vector<std::string> triggers = bundleTriggers();
    ASSERT_FALSE(triggers.empty());
    if (c.chains) {
      EXPECT_TRUE(triggers.size() > 1 && triggers[1] == "chained");
    } else {
      EXPECT_EQ(triggers.size(), 1u);
      EXPECT_TRUE(log.contains("Chain suppressed: thresholds not met or next selection too small"));
    }
    ASSERT_TRUE(storage.removeAll().has_value());
  }
  // The gate is free again after a suppressed chain.
  collector.clearRequests();
  queueInOrder(1);
  coordinator().triggerUpload(UploadTrigger::manual());
  waitIdle();
  EXPECT_EQ(bundleTriggers(), std::vector<std::string>{"manual"});
}

TEST_F(BatchUploadCoordinatorTest, WithoutASessionNothingStartsAndNoPassIsAsked) {
  queueInOrder(3);
  closeSession();
  coordinator().triggerUpload(UploadTrigger::manual());
  waitIdle();
  EXPECT_TRUE(log.contains("Skipping batch upload trigger manual: no session yet"));
  EXPECT_EQ(collector.requestCount(), 0u);
  EXPECT_TRUE(passes.reasons().empty());
  EXPECT_TRUE(coordinator().metricsCollector().metrics().triggerCounts.empty());
}

TEST_F(BatchUploadCoordinatorTest, ATriggerWhileAnUploadRunsIsSkippedAndAsksOnePass) {
  collector.answer(kBundles, ScriptedAnswer::reply(200, "{}").withDelay(300ms));
  queueInOrder(3);
  coordinator().triggerUpload(UploadTrigger::manual());
  // The gate is held from the trigger on, whatever the network does.
  coordinator().triggerUpload(UploadTrigger::timer());
  coordinator().triggerUpload(UploadTrigger::chained());
  EXPECT_TRUE(log.contains("Upload gate busy, skipping trigger: timer"));
  waitIdle();
  EXPECT_EQ(bundleTriggers(), std::vector<std::string>{"manual"});
  std::vector<std::string> reasons = passes.reasons();
  std::sort(reasons.begin(), reasons.end());
  EXPECT_EQ(reasons, (std::vector<std::string>{"manual", "timer"})) << "none for the chain";
  const auto counts = coordinator().metricsCollector().metrics().triggerCounts;
  EXPECT_EQ(counts, (std::map<std::string, std::int64_t>{{"manual", 1}}));
}

TEST_F(BatchUploadCoordinatorTest, AFlushDuringAnUploadIsFollowedByOneMoreUpload) {
  collector.answer(kBundles, ScriptedAnswer::reply(200, "{}").withDelay(300ms));
  queueInOrder(3);
  coordinator().triggerUpload(UploadTrigger::timer());
  // The running upload has selected its batch; two events come, and a flush for them.
  ASSERT_TRUE(eventually([&] { return collector.requestsTo(kBundles).size() == 1; }));
  queueInOrder(2);
  coordinator().flush();
  coordinator().flush();  // asked twice: still one more upload
  testing::drain(coordinator().triggerQueue());
  EXPECT_TRUE(log.contains("Upload gate busy, skipping trigger: manual"));
  waitIdle();
  EXPECT_EQ(bundleTriggers(), (std::vector<std::string>{"timer", "manual"}));
  EXPECT_EQ(bundleCounts(), (std::vector<std::string>{"3", "2"}));
  EXPECT_EQ(queueCount(), 0);
}

TEST_F(BatchUploadCoordinatorTest, AFlushSendsEveryEventOnTheLaneHoweverFewAreLeft) {
  // 50 + 50 + 7: the last seven are below every chain rule, and still go with the flush.
  queueInOrder(107);
  coordinator().flush();
  waitIdle();
  EXPECT_EQ(bundleTriggers(), (std::vector<std::string>{"manual", "chained", "chained"}));
  EXPECT_EQ(bundleCounts(), (std::vector<std::string>{"50", "50", "7"}));
  EXPECT_EQ(queueCount(), 0);
}

TEST_F(BatchUploadCoordinatorTest, EventsOfAnUploadInFlightDoNotCountTowardsAThreshold) {
  // 50 events another send holds, and 49 queued meanwhile.
  std::vector<platform::Uuid> held;
  for (const BatchableEvent& event : queueInOrder(50, 100)) held.push_back(event.id);
  inFlight.claim(held);
  coordinator().eventAdded(queueInOrder(49, 100).back());
  inFlight.release(held);
  EXPECT_TRUE(
      log.contains("Checking upload triggers: current lane count=49, size=4900, "
                   "maxEventsPerBatch=50"));
  waitIdle();
  EXPECT_TRUE(bundleTriggers().empty());
  // Once they are back, the next one reaches the threshold.
  coordinator().eventAdded(queueInOrder(1, 100).back());
  waitIdle();
  EXPECT_EQ(bundleTriggers(), (std::vector<std::string>{"eventCount(100)", "chained"}));
}

// Entries written at warning level or above (the system log keeps both as error entries).
std::vector<std::string> warningsOrWorse(const testing::LogCapture& log) {
  std::vector<std::string> lines;
  for (const platform::LogEntry& entry : log.entries()) {
    if (entry.type >= platform::LogType::error) lines.push_back(entry.message);
  }
  return lines;
}

// The entries whose message is `message`, with the level each was written at.
std::vector<std::string> levelsOf(const testing::LogCapture& log, const std::string& message) {
  std::vector<std::string> levels;
  for (const platform::LogEntry& entry : log.entries()) {
    if (entry.message.find(message) != std::string::npos) levels.push_back(entry.levelName);
  }
  return levels;
}

TEST_F(BatchUploadCoordinatorTest, ATriggerOnAnEmptyQueueIsCountedAndLoggedAsAFailedUpload) {
  // The triggers that test no measure before they start a run: each run finds nothing to send.
  const UploadTrigger triggers[] = {UploadTrigger::manual(), UploadTrigger::timer(),
                                    UploadTrigger::appBackground(),
                                    UploadTrigger::networkAvailable()};
  std::int64_t failures = 0;
  for (const UploadTrigger& trigger : triggers) {
    SCOPED_TRACE(trigger.description());
    log.clear();
    coordinator().triggerUpload(trigger);
    waitIdle();
    EXPECT_EQ(levelsOf(log, "Batch upload failed: No events available for upload"),
              std::vector<std::string>{"Error"});
    EXPECT_TRUE(log.contains("Upload failure recorded: No events available for upload"));
    EXPECT_EQ(warningsOrWorse(log).size(), 1u) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(coordinator().metricsCollector().metrics().totalUploadFailures, ++failures);
  }
  EXPECT_EQ(collector.requestCount(), 0u);
  // The count goes out in the health dictionary's uploads section.
  EXPECT_EQ(coordinator().getCompleteBatchingMetrics()["uploads"]["totalUploadFailures"], 4);
  EXPECT_EQ(coordinator().metricsCollector().metrics().triggerCounts.size(), 4u);
  EXPECT_EQ(passes.reasons(),
            (std::vector<std::string>{"manual", "timer", "appBackground", "networkAvailable"}));
  // The gate was left each time: the next trigger with something queued uploads.
  queueInOrder(2);
  coordinator().triggerUpload(UploadTrigger::manual());
  waitIdle();
  EXPECT_EQ(bundleTriggers(), std::vector<std::string>{"manual"});
  EXPECT_EQ(coordinator().metricsCollector().metrics().totalUploadFailures, 4);
}

TEST_F(BatchUploadCoordinatorTest, EachRunThatSendsNothingIsAFailedUploadWithItsOwnLine) {
  struct Case {
    const char* name;
    BatchUploadError error;
    const char* line;
    bool tokenLine;  // the extra debug line of a missing token
  };
  const Case cases[] = {
      {"an empty queue", BatchUploadError::noEvents,
       "Batch upload failed: No events available for upload", false},
      // A trigger that met an open gate, whose run then found it closed (a restart meanwhile).
      {"a gate closed since the trigger", BatchUploadError::noToken,
       "Batch upload failed: Authentication token not available", true},
  };
  std::int64_t failures = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    coordinator().handleUploadResult(std::unexpected(c.error), UploadTrigger::manual());
    EXPECT_EQ(levelsOf(log, c.line), std::vector<std::string>{"Error"});
    EXPECT_EQ(log.contains("Upload failed due to missing token, will retry later"), c.tokenLine);
    EXPECT_EQ(coordinator().metricsCollector().metrics().totalUploadFailures, ++failures);
  }
}

TEST_F(BatchUploadCoordinatorTest, ABatchTheCollectorDidNotTakeIsAFailedUpload) {
  collector.answer(kBundles, ScriptedAnswer::reply(503));
  queueInOrder(2);
  coordinator().triggerUpload(UploadTrigger::manual());
  waitIdle();
  EXPECT_EQ(coordinator().metricsCollector().metrics().totalUploadFailures, 1);
  EXPECT_EQ(warningsOrWorse(log).size(), 1u);
  EXPECT_TRUE(log.contains("Batch upload failed: The batch stays queued for the next trigger"));
  EXPECT_EQ(queueCount(), 2);
}

TEST_F(BatchUploadCoordinatorTest, TheLookAheadAddsSizesReadFromDiskAsTheQueueDoes) {
  struct Case {
    const char* name;
    std::int64_t size;  // the stored size of each of two records
    std::int64_t bytes;
  };
  const Case cases[] = {
      {"plain sizes", 100, 200},
      {"negative sizes count as 0", std::numeric_limits<std::int64_t>::min(), 0},
  };
  UploadLimits limits;
  limits.maxBatchBytes = 0;  // no byte cap
  setLimits(limits);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 2; ++i) {
      BatchableEvent event = EventConverter::createBatchableEvent(APIEndpoint::Event(),
                                                                  R"({"state":{"sessionId":"S1"}})",
                                                                  lane().id(), kDefaultMaxEventAge);
      event.metadata.sizeInBytes = c.size;
      ASSERT_TRUE(storage.store(event).has_value());
    }
    const auto next = coordinator().nextSelectionInfo();
    EXPECT_EQ(next.count, 2);
    EXPECT_EQ(next.bytes, c.bytes);
    ASSERT_TRUE(storage.removeAll().has_value());
  }
}

TEST_F(BatchUploadCoordinatorTest, EventsOfAnEarlierProcessLeaveWithTheNextStartUpCheck) {
  std::vector<BatchableEvent> earlierEvents;
  {
    // The earlier process's queue over the same sandbox, gone before this one reads it.
    BatchStorageRouter earlier{[] {
      return BatchEventStorage::create(BatchStorageConfiguration{}, platform::Sandbox::caches());
    }};
    for (int i = 0; i < 3; ++i) {
      earlierEvents.push_back(EventConverter::createBatchableEvent(
          APIEndpoint::Event(), bodyOfSize(120), lane().id(), kDefaultMaxEventAge));
      ASSERT_TRUE(earlier.store(earlierEvents.back()).has_value());
    }
  }
  coordinator().checkPendingEventsAfterStartup();
  waitIdle();
  EXPECT_EQ(bundleTriggers(), std::vector<std::string>{"startupCheck"});
  EXPECT_EQ(bundleCounts(), std::vector<std::string>{"3"});
  EXPECT_EQ(queueCount(), 0);
}

TEST_F(BatchUploadCoordinatorTest, AnUploadRemovesOnlyWhatWasAnsweredOrRefused) {
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    std::int64_t left;
  };
  const Case cases[] = {
      {"200", ScriptedAnswer::reply(200, "{}"), 0},
      {"204", ScriptedAnswer::reply(204), 0},
      {"400, refused for good", ScriptedAnswer::reply(400), 0},
      {"422, refused for good", ScriptedAnswer::reply(422), 0},
      {"401", ScriptedAnswer::reply(401), 3},
      {"408", ScriptedAnswer::reply(408), 3},
      {"429", ScriptedAnswer::reply(429), 3},
      {"500", ScriptedAnswer::reply(500), 3},
      {"503", ScriptedAnswer::reply(503), 3},
      {"a dropped connection", ScriptedAnswer::droppingConnection(), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    collector.answer(kBundles, c.answer);
    queueInOrder(3);
    coordinator().triggerUpload(UploadTrigger::manual());
    waitIdle();
    EXPECT_EQ(queueCount(), c.left);
    ASSERT_TRUE(storage.removeAll().has_value());
  }
}

}  // namespace
}  // namespace vernalo
