#pragma once
// The in-memory counters of the batch upload machinery: events queued, uploads and their sizes,
// failures, the time of the last successful upload and how often each trigger queued an upload.
// The upload coordinator owns the one collector of the process and feeds it. Only the time of the
// last successful upload outlives the process: it is kept under "tremok_lastBatchUploadTime"
// (seconds since 1970), which the start-up check of the next start reads.
//
// That time is set in the store's memory at each success (read back at once) and written to the
// store's file at most once per kPersistDelay, by persistLastUploadTime(): a burst of uploads costs
// one file write, not one each. It is a hint for the next start's check, not an acknowledgement of
// anything: a crash loses at most the last few seconds of it, and with them no event.
//
// One lock guards the counters; it is held only for each short update or copy, never while
// logging or writing the key-value store. Messages are logged from the copy taken under the lock.
// Any thread.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "events/storage/BatchEventStorage.hpp"
#include "json/Json.hpp"
#include "platform/dispatch/Clock.hpp"
#include "upload/BatchUploadCoordinatorTrigger.hpp"
#include "upload/BatchUploadError.hpp"

namespace vernalo {

class BatchMetricsCollector {
 public:
  // The longest the time of the last successful upload stays in memory only (seconds).
  static constexpr double kPersistDelay = 5.0;

  struct Metrics {
    std::int64_t totalEventsStored = 0;     // events queued while the process runs
    std::int64_t totalEventsUploaded = 0;   // events of successful uploads
    std::int64_t totalBatchesUploaded = 0;  // successful uploads
    std::int64_t totalUploadFailures = 0;   // since the start or the last reset after recovery
    double averageBatchSize = 0;            // uploaded / batches; 0 while none succeeded
    std::optional<platform::Clock::WallTime> lastUploadTime;
    std::map<std::string, std::int64_t> triggerCounts;  // queued uploads per trigger description
  };

  // One more queued event.
  void recordEventStored();
  // One more upload queued for `reason`. No message.
  void recordUploadTriggered(const UploadTrigger& reason);
  // Counts the batch's events and the batch, notes the time (the clock's now), then sets it under
  // "tremok_lastBatchUploadTime" in the store's memory and logs (level 0) "Batch metrics:
  // Uploaded: " + n + " events, Total uploaded: " + total + ", Average batch size: " + average
  // ("%.1f"). True when this success asks for a write of the time: the caller then runs
  // persistLastUploadTime() kPersistDelay later (false while an earlier success's write is due).
  bool recordUploadSuccess(const BatchProcessor::ProcessedBatch& batch);
  // Writes the time of the last successful upload to the store's file when a success asked for it;
  // nothing otherwise. The owner runs it kPersistDelay after such a success, when the automatic
  // uploads stop, when the app enters background and when it goes away. Blocks on the file write.
  void persistLastUploadTime();
  // One more failure; logs (level 1) "Upload failure recorded: " + the error's text.
  void recordUploadFailure(BatchUploadError error);
  // Empties the trigger counts and the failure count; the other counters keep their values. Logs
  // (level 0) "Reset batch metrics counters after network recovery".
  void resetMetricsAfterNetworkRecovery();

  // A copy taken under the lock.
  Metrics metrics() const;

  // The complete batching dictionary: {"enabled": true, "storage": {…}, "uploads": {…}} made of the
  // queue's metrics and a copy of the counters ("lastUploadTime" the integer 0 when there is none;
  // the queue's ages 0 when it is empty).
  static json::Json completeBatchingMetrics(const BatchEventStorage::StorageMetrics& storage,
                                            const Metrics& uploads);

 private:
  mutable std::mutex lock_;
  Metrics metrics_;
  // A success set the time in memory and its write is due.
  std::atomic<bool> persistAsked_{false};
};

}  // namespace vernalo
