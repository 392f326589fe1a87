/*
 * Keeps running totals of queued events, uploads, failures and triggers, and turns them into a
 * JSON report. The record calls change the counters under one lock; a success also puts its time
 * in the key-value store and tells its caller whether to schedule a file write.
 * persistLastUploadTime() later performs that write, with an atomic flag joining the two so that
 * successes close together share it. The report is built from copies, so it takes no lock.
 */
#include "upload/BatchMetricsCollector.hpp"

#include <chrono>

#include "core/log/SdkLogger.hpp"
#include "core/storage/Storage.hpp"
#include "upload/UploadSchedulingSupport.hpp"

namespace vernalo {
namespace {

double secondsSince1970(platform::Clock::WallTime time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

}  // namespace

void BatchMetricsCollector::recordEventStored() {
  std::lock_guard lock(lock_);
  ++metrics_.totalEventsStored;
}

void BatchMetricsCollector::recordUploadTriggered(const UploadTrigger& reason) {
  std::lock_guard lock(lock_);
  ++metrics_.triggerCounts[reason.description()];
}

bool BatchMetricsCollector::recordUploadSuccess(const BatchProcessor::ProcessedBatch& batch) {
  const platform::Clock::WallTime now = platform::Clock::shared()->now();
  const auto uploaded = static_cast<std::int64_t>(batch.eventIds.size());
  Metrics copy;
  {
    std::lock_guard lock(lock_);
    metrics_.totalEventsUploaded += uploaded;
    metrics_.totalBatchesUploaded += 1;
    metrics_.lastUploadTime = now;
    // Total over total, not a mean of means: batches of 10 and 25 events give 35 / 2 = 17.5. The
    // batch was counted just above, so the first success divides by 1, not 0.
    metrics_.averageBatchSize = metrics_.totalBatchesUploaded < 1
                                    ? 0
                                    : static_cast<double>(metrics_.totalEventsUploaded) /
                                          static_cast<double>(metrics_.totalBatchesUploaded);
    // Copied while locked, so the log line shows totals that belong together even when another
    // success is counted right after.
    copy = metrics_;
  }
  Storage::setDeferred(StorageKey::lastBatchUploadTime, secondsSince1970(now));
  la.verbose([&] {
    return "Batch metrics: Uploaded: " + std::to_string(uploaded) +
           " events, Total uploaded: " + std::to_string(copy.totalEventsUploaded) +
           ", Average batch size: " + upload_detail::oneDecimal(copy.averageBatchSize);
  });
  // Only the success that turns the flag from false to true returns true. Of three successes
  // before the write, the first asks for it and the other two get false; that one write covers the
  // latest time set.
  return !persistAsked_.exchange(true);
}

void BatchMetricsCollector::persistLastUploadTime() {
  // Cleared first: a success while the file is written asks for a write of its own.
  if (persistAsked_.exchange(false)) Storage::flush();
}

void BatchMetricsCollector::recordUploadFailure(BatchUploadError error) {
  {
    std::lock_guard lock(lock_);
    ++metrics_.totalUploadFailures;
  }
  la.debug([&] { return "Upload failure recorded: " + errorDescription(error); });
}

void BatchMetricsCollector::resetMetricsAfterNetworkRecovery() {
  {
    std::lock_guard lock(lock_);
    metrics_.triggerCounts.clear();
    metrics_.totalUploadFailures = 0;
  }
  la.verbose("Reset batch metrics counters after network recovery");
}

BatchMetricsCollector::Metrics BatchMetricsCollector::metrics() const {
  std::lock_guard lock(lock_);
  // The returned copy is made before the lock is released, so the caller never sees a half-updated
  // set of counters.
  return metrics_;
}

json::Json BatchMetricsCollector::completeBatchingMetrics(
    const BatchEventStorage::StorageMetrics& storage, const Metrics& uploads) {
  // Started as an object so that an empty queue reports {} here; a default-made value would be
  // null.
  json::Json typeBreakdown = json::Json::object();
  for (const auto& [type, count] : storage.typeBreakdown) typeBreakdown[type] = count;
  json::Json storageSection = json::Json::object();
  storageSection["totalStorageSize"] = storage.totalStorageSize;
  storageSection["eventCount"] = storage.eventCount;
  storageSection["oldestEventAge"] = storage.oldestEventAge.value_or(0.0);
  storageSection["newestEventAge"] = storage.newestEventAge.value_or(0.0);
  storageSection["typeBreakdown"] = std::move(typeBreakdown);

  json::Json triggerCounts = json::Json::object();
  for (const auto& [trigger, count] : uploads.triggerCounts) triggerCounts[trigger] = count;
  json::Json uploadsSection = json::Json::object();
  uploadsSection["totalEventsStored"] = uploads.totalEventsStored;
  uploadsSection["totalEventsUploaded"] = uploads.totalEventsUploaded;
  uploadsSection["totalBatchesUploaded"] = uploads.totalBatchesUploaded;
  uploadsSection["totalUploadFailures"] = uploads.totalUploadFailures;
  uploadsSection["averageBatchSize"] = uploads.averageBatchSize;
  if (uploads.lastUploadTime) {
    uploadsSection["lastUploadTime"] = secondsSince1970(*uploads.lastUploadTime);
  } else {
    uploadsSection["lastUploadTime"] = 0;
  }
  uploadsSection["triggerCounts"] = std::move(triggerCounts);

  json::Json answer = json::Json::object();
  answer["enabled"] = true;
  answer["storage"] = std::move(storageSection);
  answer["uploads"] = std::move(uploadsSection);
  return answer;
}

}  // namespace vernalo
