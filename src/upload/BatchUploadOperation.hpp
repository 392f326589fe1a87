#pragma once
// One upload run of the current lane's event queue, started by the upload coordinator for one
// trigger and run on its operation queue. It checks that a session exists, selects a batch of one
// session that no other sender has in flight, hands it to a VernaloEventBatchSender and reports,
// once, the events that were settled (delivered or refused alike) or why nothing was.
//
// With batching on (the app's networking configuration) a run sends exactly one bundle. With
// batching off every selection holds one event, sent as the request it was queued from, one after
// the other until none is left or one is kept.
//
// Threads: start() and the first selection run on the operation queue; later selections (batching
// off) and the report run on the thread the lane pipeline answers on. Storage calls block the
// calling thread. The answer of a send holds the operation weakly; a send still pending when the
// operation is gone settles its batch all the same.

#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/config/BatchingConfiguration.hpp"
#include "core/config/ConfigurationInForce.hpp"
#include "events/storage/BatchStorage.hpp"
#include "platform/dispatch/OperationQueue.hpp"
#include "upload/BatchUploadCoordinatorTrigger.hpp"
#include "upload/BatchUploadError.hpp"
#include "upload/VernaloEventsInFlight.hpp"
#include "upload/VernaloLaneChannel.hpp"

namespace vernalo {

// The limits an upload reads, afresh at each use.
struct UploadLimits {
  std::int64_t maxEventsPerBatch = kDefaultMaxEventsPerBatch;
  std::int64_t maxBatchBytes = kDefaultMaxBatchBytes;
  double maxTimeInQueue = kDefaultMaxTimeInQueue;  // seconds; also the upload timer's interval
  bool jitterEnabled = false;
  bool batchingEnabled = true;  // the app's networking configuration

  // `batching`'s limits and `configuration`'s networking switch, as they are at this call. Any
  // thread.
  static UploadLimits of(const BatchingConfiguration& batching,
                         const ConfigurationInForce& configuration);

  // The byte cap of a selection: maxBatchBytes when above 0, else none (the largest value).
  std::int64_t byteCap() const {
    return maxBatchBytes > 0 ? maxBatchBytes : std::numeric_limits<std::int64_t>::max();
  }
  // The count cap of the look-ahead: maxEventsPerBatch, at least 1.
  std::int64_t lookAheadCountCap() const { return maxEventsPerBatch < 1 ? 1 : maxEventsPerBatch; }
  // The count cap of a run's selection: 1 with batching off or maxEventsPerBatch below 2.
  std::int64_t selectionCountCap() const {
    return !batchingEnabled || maxEventsPerBatch < 2 ? 1 : maxEventsPerBatch;
  }
};

class BatchUploadOperation final : public platform::Operation,
                                   public std::enable_shared_from_this<BatchUploadOperation> {
 public:
  using Result = std::expected<BatchProcessor::ProcessedBatch, BatchUploadError>;
  using Completion = std::function<void(Result)>;

  struct Fields {
    VernaloLaneChannel channel;  // the current lane, no stop number, the session gate
    UploadTrigger reason;        // its description is the sender's trigger text
    BatchStorageProtocol& storage;
    VernaloEventsInFlight& inFlight;  // excluded from each selection, shared by the senders
    // Called once per run that passes the cancellation check: when the first batch went to the
    // sender, or when the run ended without sending.
    std::function<void()> onDispatched;
    // The run's report, at most once, right before the operation marks itself finished.
    Completion completion;
    // The limits in force, read afresh at each use; empty: the defaults (UploadLimits{}).
    std::function<UploadLimits()> limits;
  };

  explicit BatchUploadOperation(Fields fields) : fields_(std::move(fields)) {}

  // An operation cancelled before it starts reports nothing. Otherwise: no open session token:
  // failure(noToken), logged at level 1; no lane: failure(noEvents); else the selections above.
  void start() override;

 private:
  void sendNext(const std::string& lane, std::uint64_t sentInEpoch,
                std::optional<std::vector<BatchableEvent>> settled);
  void finish(Result result);
  void dispatched();

  Fields fields_;
};

}  // namespace vernalo
