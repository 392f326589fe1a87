/*
 * Carries out one upload run: start() checks cancellation, the session token and the lane, then
 * sendNext() selects a batch and hands it to the sender. The sender's answer either ends the run
 * through finish() or, with batching off, calls sendNext() again with the events settled so far.
 * Both callbacks are emptied before they are called, so each fires at most once.
 */
#include "upload/BatchUploadOperation.hpp"

#include <utility>

#include "core/config/ConfigurationInForce.hpp"
#include "core/log/SdkLogger.hpp"
#include "pipeline/VernaloSessionGate.hpp"
#include "upload/VernaloEventBatchSender.hpp"
#include "upload/VernaloEventsInFlight.hpp"

namespace vernalo {

UploadLimits UploadLimits::of(const BatchingConfiguration& configuration,
                              const ConfigurationInForce& inForce) {
  UploadLimits limits;
  limits.maxEventsPerBatch = configuration.maxEventsPerBatch();
  limits.maxBatchBytes = configuration.maxBatchBytes();
  limits.maxTimeInQueue = configuration.maxTimeInQueue();
  limits.jitterEnabled = configuration.jitterEnabled();
  limits.batchingEnabled = inForce.current()->networking.batchingEnabled;
  return limits;
}

void BatchUploadOperation::start() {
  if (isCancelled()) {
    markFinished();
    return;
  }
  VernaloSessionGate& gate = *fields_.channel.gate;
  // Read once, before the token check, so every selection of this run passes on the configuration
  // epoch the run began in.
  const std::uint64_t sentInEpoch = gate.configurationEpoch();
  markExecuting();
  if (!gate.tokenIfOpen()) {
    la.debug("Skipping batch upload: no session yet (the gate re-triggers this on open)");
    dispatched();
    finish(std::unexpected(BatchUploadError::noToken));
    return;
  }
  const std::optional<std::string> lane = fields_.channel.laneId();
  if (!lane) {
    dispatched();
    finish(std::unexpected(BatchUploadError::noEvents));
    return;
  }
  sendNext(*lane, sentInEpoch, std::nullopt);
}

// `settled` is absent for the run's first selection and present, with the events gathered so far,
// for later ones. Limits are read again each time, so a batching switch changed during a run takes
// effect at the next selection.
void BatchUploadOperation::sendNext(const std::string& lane, std::uint64_t sentInEpoch,
                                    std::optional<std::vector<BatchableEvent>> settled) {
  const UploadLimits limits = fields_.limits ? fields_.limits() : UploadLimits{};
  const bool first = !settled.has_value();
  std::vector<BatchableEvent> batch = fields_.storage.getEventsForBatch(
      lane, limits.selectionCountCap(), limits.byteCap(), fields_.inFlight.ids());
  if (batch.empty()) {
    if (first) {
      dispatched();
      finish(std::unexpected(BatchUploadError::noEvents));
    } else {
      // An empty selection after at least one settled batch means the lane is drained, which is
      // the successful end of a run with batching off.
      finish(BatchProcessor::ProcessedBatch::of(*settled));
    }
    return;
  }
  const std::string trigger = fields_.reason.description();
  la.debug([&] {
    return "Starting batch upload of " + std::to_string(batch.size()) +
           " events, trigger: " + trigger;
  });
  // What the report needs of the batch: ids and sizes, not the bodies.
  std::vector<BatchableEvent> sent = batch;
  for (BatchableEvent& event : sent) event.payload.clear();

  const VernaloEventBatchSender sender{fields_.channel, fields_.storage,         fields_.inFlight,
                                       trigger,         !limits.batchingEnabled, sentInEpoch};
  std::weak_ptr<BatchUploadOperation> weakSelf = weak_from_this();
  const bool direct = !limits.batchingEnabled;
  // Holds the operation while the send may settle (and finish it) on this thread.
  auto self = shared_from_this();
  sender.send(std::move(batch), [weakSelf, lane, sentInEpoch, direct, settled = std::move(settled),
                                 sent = std::move(sent)](VernaloEventBatchOutcome outcome) mutable {
    auto operation = weakSelf.lock();
    if (!operation) return;
    if (outcome.kind() == VernaloEventBatchOutcome::Kind::kept) {
      operation->finish(
          std::unexpected(outcome.offline() ? BatchUploadError::offline : BatchUploadError::kept));
      return;
    }
    // Adds this batch to those settled before it: with batching off, two events settled earlier
    // and the one just answered make a list of three for the next selection.
    std::vector<BatchableEvent> all = settled ? std::move(*settled) : std::vector<BatchableEvent>{};
    all.insert(all.end(), std::make_move_iterator(sent.begin()),
               std::make_move_iterator(sent.end()));
    if (direct) {
      operation->sendNext(lane, sentInEpoch, std::move(all));
      return;
    }
    operation->finish(BatchProcessor::ProcessedBatch::of(all));
  });
  // Later selections start from a sender's answer and must not signal again. If the first send
  // answers on this thread, the completion may already have run by now, so the completion can come
  // before onDispatched.
  if (first) dispatched();
}

void BatchUploadOperation::dispatched() {
  // Moving the callback out also releases whatever it captured as soon as the call returns.
  if (auto onDispatched = std::exchange(fields_.onDispatched, nullptr)) onDispatched();
}

void BatchUploadOperation::finish(Result result) {
  if (auto completion = std::exchange(fields_.completion, nullptr)) completion(std::move(result));
  markFinished();
}

}  // namespace vernalo
