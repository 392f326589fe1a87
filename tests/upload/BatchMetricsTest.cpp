/*
 * Checks how uploads are counted and how the time of the last one is kept, mostly by driving a
 * real coordinator with a manual clock. Tests queue events, trigger an upload, wait until the work
 * is idle and then read the metrics dictionary, so nothing is asserted while an upload is still
 * out. The recovery reset is tested on a collector of its own, fed by hand. The last tests compare
 * two views of the upload time: the value the running storage answers at once, and the one in the
 * file, which follows after a delay or when uploads are stopped.
 */
#include "upload/BatchMetricsCollector.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/storage/Storage.hpp"
#include "platform/storage/KeyValueStore.hpp"
#include "upload/CoordinatorTestSupport.hpp"

namespace vernalo {
namespace {

using namespace std::chrono_literals;
using test::ScriptedAnswer;

// Seconds since 1970 as a double, the form the stored upload time has. The clock moves only when a
// test advances it, so times can be compared exactly.
double nowSince1970(const platform::ManualClock& clock) {
  return std::chrono::duration<double>(clock.now().time_since_epoch()).count();
}

// Made-up ids stand for the events: the collector counts them, so batchOf(4) adds four to the
// uploaded total without a queue.
BatchProcessor::ProcessedBatch batchOf(int events) {
  BatchProcessor::ProcessedBatch batch;
  batch.id = platform::Uuid::random();
  for (int i = 0; i < events; ++i) batch.eventIds.push_back(platform::Uuid::random());
  return batch;
}

// The delay is a number of seconds, and the clock advances by its own duration type, hence the
// cast through a double duration.
const auto kPersistDelay = std::chrono::duration_cast<platform::Clock::Duration>(
    std::chrono::duration<double>(BatchMetricsCollector::kPersistDelay));

// The time of the last upload as the next start reads it: from the store's file, opened again.
std::optional<double> lastUploadTimeInTheFile() {
  // A second store object over the same container sees only what has reached the file, not a value
  // still waiting to be written.
  platform::KeyValueStore reopened(kStorageName, Storage::containerUrl());
  const auto bytes = reopened.retrieve(rawValue(StorageKey::lastBatchUploadTime));
  if (!bytes) return std::nullopt;
  // A missing key, text that does not parse and a value that is no number all read as "no time in
  // the file".
  const auto parsed = json::parse(*bytes);
  if (!parsed || !parsed->is_number()) return std::nullopt;
  return parsed->get<double>();
}

class BatchMetricsTest : public testing::CoordinatorTest {
 protected:
  // A second on, two events queued and uploaded at once; the time of that upload.
  double uploadTwoASecondLater() {
    // The step comes first so that each upload has a time of its own; two uploads at one instant
    // could not be told apart in the file.
    clock->advance(1s);
    queueInOrder(2);
    coordinator().triggerUpload(UploadTrigger::manual());
    waitIdle();
    return nowSince1970(*clock);
  }
};

TEST_F(BatchMetricsTest, BeforeAnyUploadTheDictionaryHoldsZeros) {
  const json::Json metrics = coordinator().getCompleteBatchingMetrics();
  EXPECT_EQ(metrics["enabled"], true);
  const json::Json& uploads = metrics["uploads"];
  // Zero is an integer until something was uploaded; after a success the same key holds a
  // floating-point number.
  EXPECT_TRUE(uploads["lastUploadTime"].is_number_integer());
  EXPECT_EQ(uploads["lastUploadTime"], 0);
  EXPECT_TRUE(uploads["averageBatchSize"].is_number_float());
  EXPECT_EQ(uploads["averageBatchSize"], 0.0);
  for (const char* key : {"totalEventsStored", "totalEventsUploaded", "totalBatchesUploaded",
                          "totalUploadFailures"}) {
    EXPECT_EQ(uploads[key], 0) << key;
  }
  EXPECT_EQ(uploads["triggerCounts"], json::Json::object());
  const json::Json& storageSection = metrics["storage"];
  EXPECT_EQ(storageSection["eventCount"], 0);
  EXPECT_EQ(storageSection["totalStorageSize"], 0);
  EXPECT_EQ(storageSection["oldestEventAge"], 0.0);
  EXPECT_EQ(storageSection["newestEventAge"], 0.0);
  EXPECT_EQ(storageSection["typeBreakdown"], json::Json::object());
}

TEST_F(BatchMetricsTest, TheStorageSectionDescribesTheQueue) {
  queued(bodyOfSize(64));
  // Ten seconds between the first event and the other two give an oldest age of 10.0 and a newest
  // of 0.0.
  clock->advance(10s);
  queued(R"({"state":{"sessionId":"S1"}})", APIEndpoint::Location());
  queued(R"({"state":{"sessionId":"S1"}})");
  const json::Json storageSection = coordinator().getCompleteBatchingMetrics()["storage"];
  EXPECT_EQ(storageSection["eventCount"], 3);
  EXPECT_GT(storageSection["totalStorageSize"].get<std::int64_t>(), 0);
  EXPECT_EQ(storageSection["oldestEventAge"], 10.0);
  EXPECT_EQ(storageSection["newestEventAge"], 0.0);
  EXPECT_EQ(storageSection["typeBreakdown"]["event"], 2);
  EXPECT_EQ(storageSection["typeBreakdown"]["location"], 1);
}

TEST_F(BatchMetricsTest, UploadsOf50And25Average37Point5) {
  queueInOrder(50);
  coordinator().triggerUpload(UploadTrigger::manual());
  waitIdle();
  clock->advance(5s);
  // Two batches of different size make the average a fraction: (50 + 25) / 2 = 37.5.
  queueInOrder(25);
  coordinator().triggerUpload(UploadTrigger::manual());
  waitIdle();
  EXPECT_TRUE(
      log.contains("Batch metrics: Uploaded: 25 events, Total uploaded: 75, Average batch size: "
                   "37.5"));
  const json::Json uploads = coordinator().getCompleteBatchingMetrics()["uploads"];
  EXPECT_EQ(uploads["totalEventsUploaded"], 75);
  EXPECT_EQ(uploads["totalBatchesUploaded"], 2);
  EXPECT_EQ(uploads["averageBatchSize"], 37.5);
  EXPECT_TRUE(uploads["lastUploadTime"].is_number_float());
  EXPECT_EQ(uploads["lastUploadTime"], nowSince1970(*clock));
  EXPECT_EQ(Storage::get<double>(StorageKey::lastBatchUploadTime), nowSince1970(*clock))
      << "\"tremok_lastBatchUploadTime\" is written on success";
}

TEST_F(BatchMetricsTest, OnlyQueuedUploadsCountTheirTrigger) {
  // The slow answer keeps the first upload out while the second trigger arrives, which therefore
  // finds the gate taken.
  collector.answer("/sdk/ingest/bundles", ScriptedAnswer::reply(200, "{}").withDelay(200ms));
  queueInOrder(2);
  coordinator().triggerUpload(UploadTrigger::manual());
  coordinator().triggerUpload(UploadTrigger::appBackground());  // gate busy: skipped
  waitIdle();
  closeSession();
  coordinator().triggerUpload(UploadTrigger::manual());  // no session: skipped
  // With the token back in the keychain the timer's upload can go out again.
  KeychainWrapper::shared().set(testing::kAccessTokenItem, testing::kToken);
  queueInOrder(1);
  clock->advance(std::chrono::hours(1));  // the timer, an hour after the last success
  waitIdle();
  const json::Json counts = coordinator().getCompleteBatchingMetrics()["uploads"]["triggerCounts"];
  // Of the four triggers made by hand or by the timer, the two skipped ones leave no trace: no
  // entry for the background, and one manual upload instead of two.
  EXPECT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts["timer"], 1);
  EXPECT_EQ(counts["manual"], 1);
}

TEST_F(BatchMetricsTest, TheRecoveryResetClearsOnlyTriggerCountsAndFailures) {
  BatchMetricsCollector metrics;
  metrics.recordEventStored();
  metrics.recordUploadTriggered(UploadTrigger::timer());
  metrics.recordUploadTriggered(UploadTrigger::eventCount(50));
  metrics.recordUploadSuccess(batchOf(4));
  metrics.recordUploadFailure(BatchUploadError::kept);
  const BatchMetricsCollector::Metrics before = metrics.metrics();
  EXPECT_EQ(before.triggerCounts.size(), 2u);
  EXPECT_EQ(before.totalUploadFailures, 1);
  EXPECT_TRUE(log.contains("Upload failure recorded: The batch stays queued for the next trigger"));

  metrics.resetMetricsAfterNetworkRecovery();
  const BatchMetricsCollector::Metrics after = metrics.metrics();
  EXPECT_TRUE(after.triggerCounts.empty());
  EXPECT_EQ(after.totalUploadFailures, 0);
  EXPECT_EQ(after.totalEventsStored, 1);
  EXPECT_EQ(after.totalEventsUploaded, 4);
  EXPECT_EQ(after.totalBatchesUploaded, 1);
  EXPECT_EQ(after.averageBatchSize, 4.0);
  EXPECT_EQ(after.lastUploadTime, before.lastUploadTime);
  EXPECT_TRUE(log.contains("Reset batch metrics counters after network recovery"));
}

TEST_F(BatchMetricsTest, TheLastUploadTimeReachesTheFileOnceAShortWhileAfterABurstOfUploads) {
  double last = 0;
  for (int upload = 0; upload < 3; ++upload) last = uploadTwoASecondLater();
  EXPECT_EQ(Storage::get<double>(StorageKey::lastBatchUploadTime), last) << "read back at once";
  // The clock has moved two seconds since the first of the three uploads, and no write has fallen
  // due.
  EXPECT_EQ(lastUploadTimeInTheFile(), std::nullopt) << "no file write per upload";

  clock->advance(kPersistDelay);
  waitIdle();
  EXPECT_EQ(lastUploadTimeInTheFile(), last);

  // A later upload asks for a write of its own.
  const double later = uploadTwoASecondLater();
  // Until the delay has passed again the file keeps the time of the earlier burst.
  EXPECT_EQ(lastUploadTimeInTheFile(), last);
  clock->advance(kPersistDelay);
  waitIdle();
  EXPECT_EQ(lastUploadTimeInTheFile(), later);
}

TEST_F(BatchMetricsTest, StoppingAndEnteringBackgroundWriteTheLastUploadTimeAtOnce) {
  const std::pair<const char*, std::function<void(BatchUploadCoordinator&)>> ways[] = {
      {"stop", [](BatchUploadCoordinator& c) { c.stopAutomaticUploads(); }},
      {"background", [](BatchUploadCoordinator& c) { c.applicationDidEnterBackground(); }},
  };
  for (const auto& [what, way] : ways) {
    SCOPED_TRACE(what);
    const double last = uploadTwoASecondLater();
    // In the first round the file has no time yet, in the second it has the first round's; either
    // way the write seen below is the work of this way of stopping.
    EXPECT_NE(lastUploadTimeInTheFile(), last);
    way(coordinator());
    waitIdle();
    EXPECT_EQ(lastUploadTimeInTheFile(), last);
  }
}

}  // namespace
}  // namespace vernalo
