// The send side of a drain controller's send pass: declared modes read for planning, the plan and
// its evictions, then batch by batch: build from the stored files, drop what cannot be sent, hand
// one upload to the sender and apply the fate of its answer.
#include <algorithm>
#include <utility>

#include "core/log/SdkLogger.hpp"
#include "platform/foundation/Uuid.hpp"
#include "recording/upload/VernaloScreenRecordingDrainController.hpp"
#include "recording/upload/VernaloUploadItemBuilder.hpp"

namespace vernalo {

namespace {

using Telemetry = VernaloScreenRecordingTelemetry;
using Batch = VernaloUploadBatchPlanner::Batch;
using QueueEntry = VernaloUploadBatchPlanner::QueueEntry;

// An answer without a status code, such as a transport failure, is no success. The range is closed
// at both ends: 200 and 299 count, 199 and 300 do not.
bool isSuccess(const VernaloShotsAnswer& answer) {
  const auto status = answer.statusCode();
  return status && *status >= 200 && *status <= 299;
}

}  // namespace

// Asked anew for each batch, so a change of the setting takes effect from the next batch on, even
// inside a running pass. The path then travels with the batch as an argument, which keeps its
// counters and its fate on the path it was sent by.
VernaloUploadPath VernaloScreenRecordingDrainController::choosePath() {
  return VernaloUploadPath::chosen(batchingEnabled_());
}

void VernaloScreenRecordingDrainController::countAll(
    const std::vector<VernaloUploadCounter>& counters) {
  for (const auto& counter : counters) {
    telemetry_->count(counter.metric, counter.dimensions, counter.count);
  }
}

void VernaloScreenRecordingDrainController::countBatch(Telemetry::UploadResult result,
                                                       VernaloUploadPath path, std::int64_t by) {
  telemetry_->count(Telemetry::Metric::uploadBatchTotal,
                    {{"result", rawValue(result)}, {"path", rawValue(path)}}, by);
}

void VernaloScreenRecordingDrainController::countUnreadable(std::int64_t records) {
  telemetry_->count(Telemetry::Metric::recordsDropped,
                    {{"reason", rawValue(Telemetry::RecordDropReason::unreadable)}}, records);
}

// The token check keeps a late step of a superseded pass from wiping the choice of the pass that
// replaced it. Once the choice is cleared, its files no longer count as chosen, and an eviction
// beside the pass may take them.
void VernaloScreenRecordingDrainController::clearChosenBatch(Token token) {
  std::lock_guard guard(lock_);
  if (chosenBatch_ && chosenBatch_->token == token) chosenBatch_.reset();
}

// Edits `batch` in place: with files a, b, c and b evicted beside the pass, it becomes a, c and is
// chosen. A batch that arrives without files is not taken for an evicted one; it is chosen as it
// is, and `dispatch` later passes over it.
bool VernaloScreenRecordingDrainController::chooseBatchLocked(Batch& batch, VernaloUploadPath path,
                                                              Token token) {
  if (!evictedBeside_.empty() && !batch.filenames.empty()) {
    std::erase_if(batch.filenames,
                  [&](const std::string& name) { return evictedBeside_.contains(name); });
    if (batch.filenames.empty()) return false;
  }
  chosenBatch_ = ChosenBatch{token, path, {batch.filenames.begin(), batch.filenames.end()}};
  return true;
}

// ---- reading declared modes and planning ----

void VernaloScreenRecordingDrainController::prepare(
    std::shared_ptr<const std::vector<VernaloQueuedRecord>> records, std::size_t from,
    std::shared_ptr<PreparedListing> listing, Token token) {
  // Records that need no read are appended in one go; the first that needs one is read, and the
  // chain continues from its completion on the store's io queue.
  for (; from < records->size(); ++from) {
    const auto& record = (*records)[from];
    // These records get an entry without a mode and without a read. They still have to be listed,
    // because the planner weighs their size and sees their `waiting` flag and lane.
    if (listing->settled.contains(record.filename) || record.waiting || !belongsHere(record)) {
      listing->entries.push_back({record.filename, record.byteSize, std::nullopt, std::nullopt,
                                  false, record.waiting, record.lane});
      continue;
    }
    if (const auto mode = knownMode(record.filename)) {
      listing->entries.push_back(
          {record.filename, record.byteSize, mode, std::nullopt, false, false, record.lane});
      listing->settled.insert(record.filename);
      continue;
    }
    std::weak_ptr weak = weak_from_this();
    // At most one read is outstanding per pass. The loop ends here, and the completion resumes it
    // at `from + 1`, so entries keep the order of the listing. `records` and `listing` are shared
    // pointers, which keeps them alive between the steps.
    store_->readQueuedRecord(
        record.filename, [weak, records, from, listing, token](std::optional<std::string> data) {
          auto self = weak.lock();
          // A superseded pass drops its chain here without calling `finishPass`, since the guard
          // by now belongs to a newer pass or was cleared.
          if (!self || !self->isCurrent(token)) return;
          // A record whose read yields nothing gets no entry at all, so this plan neither sends
          // nor evicts it.
          if (data) {
            const auto& record = (*records)[from];
            // The store's read accepted the bytes as a record: the mode is found without a parse.
            const auto mode = VernaloUploadItemBuilder::declaredMode(*data);
            listing->entries.push_back(
                {record.filename, record.byteSize, mode, std::nullopt, false, false, record.lane});
            // Only a mode that was found is remembered. A record without one is still planned,
            // with an empty mode, and a later pass reads it again.
            if (mode) {
              listing->settled.insert(record.filename);
              self->rememberMode(record.filename, *mode);
            }
          }
          self->prepare(records, from + 1, listing, token);
        });
    return;
  }
  plan(listing->entries, token);
}

// Evictions go first: the first batch is started from the completion of their deletion, so the
// pass does not send while files it has dropped are still being removed. Without drops it starts
// at once.
void VernaloScreenRecordingDrainController::plan(const std::vector<QueueEntry>& entries,
                                                 Token token) {
  auto planned = planQueue(entries);
  countAll(planned.counters);
  if (planned.dropped.empty()) {
    sendBatch(std::move(planned.batches), 0, token);
    return;
  }
  Names names;
  for (const auto& drop : planned.dropped) names.push_back(drop.filename);
  deleteThen(std::move(names), [batches = std::move(planned.batches), token](
                                   auto& self, const VernaloQueueDeleteOutcome& outcome) mutable {
    // A failed eviction is logged and does not stop the pass; the planned batches do not depend on
    // it.
    if (!outcome.failed.empty()) {
      lr.error("Screen recording: " + std::to_string(outcome.failed.size()) +
               " evicted records could not be deleted and stay queued");
    }
    self.sendBatch(std::move(batches), 0, token);
  });
}

// ---- one batch ----

void VernaloScreenRecordingDrainController::sendBatch(Batches batches, std::size_t index,
                                                      Token token) {
  // Entry point for each next batch of the pass, reached from `plan`, `dispatch` and
  // `afterSettledDeletion`. It either moves one batch on or ends the pass, and a superseded pass
  // does neither.
  if (!isCurrent(token)) return;
  if (index >= batches.size()) {
    // Running out of batches does not prove the queue empty: files in flight were left to their
    // pending answers, so the pass reports a non-empty queue while there are such files.
    finishPass(token, !inFlightFilenames().empty());
    return;
  }
  {
    std::unique_lock guard(lock_);
    if (isStopFlush_ && stopFlushEnded_) {
      guard.unlock();
      finishPass(token, true);
      return;
    }
  }
  // Must stay outside the locked blocks around it, because it calls the `batchingEnabled` closure.
  const auto path = choosePath();
  bool stopFlush = false;
  {
    std::lock_guard guard(lock_);
    // The token is compared again because the lock was free while the path was chosen. A pass
    // superseded in between must not overwrite the newer pass's chosen batch.
    if (token == passGeneration_) {
      // A batch whose every file was evicted beside the pass is passed over.
      while (index < batches.size() && !chooseBatchLocked(batches[index], path, token)) ++index;
    }
    stopFlush = isStopFlush_;
  }
  if (index >= batches.size()) {
    finishPass(token, !inFlightFilenames().empty());
    return;
  }
  // A copy, because `batches` is moved into the completion in the same call that takes the batch.
  const Batch batch = batches[index];
  // `isMetered_() != false` also holds for an empty optional, so an undetermined network counts as
  // metered. The stop flush skips this test, having made it before it started. Nothing is deleted
  // here: the batch is counted as deferred with 0 sends and its files stay queued.
  if (!stopFlush && settings_().wifiOnly && isMetered_() != false) {
    const auto fate = VernaloUploadOutcomePolicy::deferred(batch.filenames, 0, path);
    countAll(fate.counters);
    clearChosenBatch(token);
    finishPass(token, true);
    return;
  }
  // `buildItems` reads `filenames[0]` without a check, so a batch without files has to go around
  // it.
  if (batch.filenames.empty()) {
    dispatch(std::move(batches), index, {}, path, token);
    return;
  }
  std::weak_ptr weak = weak_from_this();
  buildItems(batch, 0, {}, {}, token,
             [weak, batches = std::move(batches), index, path, token](BuiltRecords built,
                                                                      Names unreadable) mutable {
               if (auto self = weak.lock()) {
                 self->onBuilt(std::move(batches), index, path, std::move(built),
                               std::move(unreadable), token);
               }
             });
}

// Reads one file per call and passes the growing lists on to the next call, so `built` ends up in
// the order of `batch.filenames`. Needs `index` below the number of files. `done` runs once, after
// the last file, and not at all when the controller is gone or the pass is superseded.
void VernaloScreenRecordingDrainController::buildItems(Batch batch, std::size_t index,
                                                       BuiltRecords built, Names unreadable,
                                                       Token token, BuildDone done) {
  std::weak_ptr weak = weak_from_this();
  // Copied out first, since the completion below takes `batch` by move.
  const auto filename = batch.filenames[index];
  store_->readQueuedRecord(filename, [weak, batch = std::move(batch), index,
                                      built = std::move(built), unreadable = std::move(unreadable),
                                      token, done = std::move(done)](
                                         std::optional<std::string> data) mutable {
    auto self = weak.lock();
    if (!self || !self->isCurrent(token)) return;
    if (data) {
      auto outcome = VernaloUploadItemBuilder::build(*data);
      // A record is sendable only with a session id of its own that is not empty, because
      // `onBuilt` cuts uploads by comparing these ids. Others are counted as unreadable and handed
      // on for deletion.
      if (auto* made = std::get_if<VernaloUploadItemBuilder::Built>(&outcome);
          made && !made->state.sessionInherited && !made->state.sessionId.empty()) {
        built.push_back({batch.filenames[index], std::move(made->item), std::move(made->state)});
      } else {
        self->countUnreadable(1);
        unreadable.push_back(batch.filenames[index]);
      }
    }
    if (index + 1 < batch.filenames.size()) {
      self->buildItems(std::move(batch), index + 1, std::move(built), std::move(unreadable), token,
                       std::move(done));
    } else {
      done(std::move(built), std::move(unreadable));
    }
  });
}

// The order of the steps matters. Foreign records leave first, so that none of them can supply the
// session id that decides the cut; the cut then shortens the batch; and the unreadable files are
// deleted before the upload is made.
void VernaloScreenRecordingDrainController::onBuilt(Batches batches, std::size_t index,
                                                    VernaloUploadPath path, BuiltRecords built,
                                                    Names unreadable, Token token) {
  // One POST carries exactly one recording. A record whose content names another recording than
  // its file name contradicts itself: it can never be sent, and keeping it queued would stop this
  // batch, planned the same way every pass, for good. It is dropped as unreadable; the rest of the
  // batch goes on.
  const auto& recordingId = batches[index].recordingId;
  // Stable: the batch keeps capture order, so its state and timestamp stay its last record's and
  // the session cut below falls where the sessions change.
  const auto foreign = std::ranges::stable_partition(
      built, [&](const BuiltRecord& record) { return record.item.id == recordingId; });
  if (!foreign.empty()) {
    // `foreign` is the tail of `built`, and the distance to its start is the number of records
    // that stay. With 5 built and 2 foreign, the log says 2 of 5.
    const auto count = static_cast<std::int64_t>(foreign.size());
    lr.error("Screen recording: " + std::to_string(count) + " of " +
             std::to_string(count + static_cast<std::int64_t>(foreign.begin() - built.begin())) +
             " records of a planned batch carried another recording id than their file names; "
             "they are dropped as unreadable and the rest of the batch is sent");
    countUnreadable(count);
    // The names must be copied before the erase, since `foreign` is only a view into `built`.
    for (const auto& record : foreign) unreadable.push_back(record.filename);
    built.erase(foreign.begin(), foreign.end());
  }
  // Session cut: one upload carries the records of one host session.
  if (!built.empty()) {
    const auto& first = built.front().state.sessionId;
    const auto other = std::ranges::find_if(
        built, [&](const BuiltRecord& record) { return record.state.sessionId != first; });
    // With sessions S1, S1, S2, S1 the cut falls at the third record and the first two are sent;
    // the fourth is not pulled forward. The plan is cut at the same file name because `dispatch`
    // and the settlement take the upload's file names from `batches[index]`, which must match
    // `built`.
    if (other != built.end()) {
      batches = VernaloUploadBatchPlanner::cut(batches, index, other->filename);
      built.erase(other, built.end());
    }
  }
  if (unreadable.empty()) {
    dispatch(std::move(batches), index, std::move(built), path, token);
    return;
  }
  // The outcome is ignored: a file that could not be deleted does not hold back the rest of the
  // batch.
  deleteThen(std::move(unreadable), [batches = std::move(batches), index, built = std::move(built),
                                     path, token](auto& self, const auto&) mutable {
    self.dispatch(std::move(batches), index, std::move(built), path, token);
  });
}

void VernaloScreenRecordingDrainController::dispatch(Batches batches, std::size_t index,
                                                     BuiltRecords built, VernaloUploadPath path,
                                                     Token token) {
  if (!isCurrent(token)) return;
  const Batch batch = batches[index];
  // Nothing sendable is left, so the batch counts as abandoned and the pass goes on with the next
  // one instead of ending.
  if (built.empty()) {
    countBatch(Telemetry::UploadResult::abandoned, path);
    clearChosenBatch(token);
    sendBatch(std::move(batches), index + 1, token);
    return;
  }
  // Taken before the items are moved out. The loop below moves only `item`, so `last.state` is
  // still intact when the state bytes and the timestamp are read from it.
  const auto& last = built.back();
  VernaloShotsUpload upload;
  upload.recordingId = batch.recordingId;
  // Both ids are made anew for each upload, so the parts of a split batch do not reuse those of
  // the upload that was split.
  upload.requestId = platform::Uuid::randomString();
  upload.items.reserve(built.size());
  for (auto& record : built) upload.items.push_back(std::move(record.item));
  upload.state = last.state.bytes;
  upload.path = path;
  upload.bundleId = platform::Uuid::random().lowercaseString();
  upload.messageTimestampMs = last.state.timestampMs.value_or(last.state.endDateMs);
  handOff(std::move(batches), index, batch, std::move(upload), token);
}

void VernaloScreenRecordingDrainController::handOff(Batches batches, std::size_t index,
                                                    const Batch& batch, VernaloShotsUpload upload,
                                                    Token token) {
  // The lock is held from the token check through `send`, so no erasure, teardown or eviction can
  // slip in between the last check and the entry in `inFlight_`.
  std::unique_lock guard(lock_);
  if (token != passGeneration_) return;
  // The stop window may have closed, or the controller been torn down, while the files were read.
  // The batch is then given up unsent, and the pass is ended from the work queue instead of inside
  // this call.
  if (torn_ || (isStopFlush_ && stopFlushEnded_)) {
    chosenBatch_.reset();
    guard.unlock();
    std::weak_ptr weak = weak_from_this();
    workQueue_.async([weak, token] {
      if (auto self = weak.lock()) self->finishPass(token, true);
    });
    return;
  }
  pruneInFlight();
  // The hold runs on uptime, so wall clock changes do not shift it: a batch handed off at uptime
  // 1000 is held until 1600.
  InFlightBatch entry{{batch.filenames.begin(), batch.filenames.end()},
                      uptime_() + kInFlightHoldSeconds,
                      upload.path,
                      false};
  // One slot per token is enough, because a pass goes on to its next batch only after
  // `releaseInFlight` has removed this one.
  inFlight_[token] = std::move(entry);
  // A stop flush ends with the teardown of its controller, so its files are entered in the shared
  // table at once, where other controllers see them too.
  if (isStopFlush_) recordingsInFlight_.add(batch.filenames);
  if (chosenBatch_ && chosenBatch_->token == token) chosenBatch_.reset();
  std::weak_ptr weak = weak_from_this();
  auto self = shared_from_this();
  const auto path = upload.path;
  sender_->send(
      std::move(upload),
      [weak, token] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard guard(self->lock_);
        // Renews the deadline to 120 s from now, for example from uptime 500 to 620, so a pass
        // whose sender is still at work does not run past it. A superseded or ended pass is left
        // alone.
        if (token == self->passGeneration_ && self->passGuard_.running) {
          self->passGuard_.deadline = self->uptime_() + kPassDeadlineSeconds;
        }
      },
      [self, batches = std::move(batches), index, path,
       token](VernaloShotsSettlement settlement) mutable {
        self->onSettled(std::move(batches), index, std::move(settlement), path, token);
      });
}

// ---- settlement ----

VernaloUploadOutcomePolicy::Fate VernaloScreenRecordingDrainController::stopFlushFate(
    const Names& filenames, const VernaloShotsSettlement& settlement, VernaloUploadPath path) {
  // The stop flush made at most one attempt per sequence and has no later pass of its own: every
  // settled batch is followed by the next one until the stop window closes.
  using Policy = VernaloUploadOutcomePolicy;
  const auto& answer = settlement.answer;
  auto fate = [&] {
    switch (answer.kind()) {
      case VernaloShotsAnswer::Case::overBundleCap:
        return Policy::fate(filenames, answer, 0, path);
      case VernaloShotsAnswer::Case::transportFailure:
        // Being offline says nothing against the records, so they are deferred with the real
        // number of sends, which may be 0.
        if (answer.offline()) return Policy::deferred(filenames, settlement.sends, path);
        break;
      case VernaloShotsAnswer::Case::status:
        break;
    }
    // Other answers are judged as if at least one send was made: 0 sends become 1, while 2 stay 2.
    return Policy::fate(filenames, answer, std::max(settlement.sends, 1), path);
  }();
  fate.continueDraining = true;
  fate.holdsSizeTriggeredSends = false;
  return fate;
}

// Whether the pass is still current is decided once, under the lock, and that decides how the
// answer is used: in full, or through `settleStale`. The deadline is renewed as well, since the
// deletion that may follow still belongs to the pass.
void VernaloScreenRecordingDrainController::onSettled(Batches batches, std::size_t index,
                                                      VernaloShotsSettlement settlement,
                                                      VernaloUploadPath path, Token token) {
  bool current = false;
  bool stopFlush = false;
  {
    std::lock_guard guard(lock_);
    current = token == passGeneration_;
    if (current) {
      if (passGuard_.running) passGuard_.deadline = uptime_() + kPassDeadlineSeconds;
      if (const auto found = inFlight_.find(token); found != inFlight_.end()) {
        found->second.settled = true;
      }
      stopFlush = isStopFlush_;
    }
  }
  if (!current) {
    settleStale(batches[index], settlement, token);
    return;
  }
  const auto& batch = batches[index];
  auto fate = stopFlush ? stopFlushFate(batch.filenames, settlement, path)
                        : VernaloUploadOutcomePolicy::fate(batch.filenames, settlement.answer,
                                                           settlement.sends, path);
  countAll(fate.counters);
  // Set before the batch is released and the pass ends, so that a size trigger arriving right
  // after the pass already finds the hold.
  if (fate.holdsSizeTriggeredSends) {
    std::lock_guard guard(lock_);
    passGuard_.sizeTriggeredSendsHeld = true;
  }
  if (fate.attempts > 0) {
    telemetry_->record(Telemetry::Metric::uploadAttempts, static_cast<double>(fate.attempts),
                       {{"path", rawValue(path)}});
  }
  if (fate.deleted.empty()) {
    afterSettledDeletion(std::move(batches), index, fate, token);
    return;
  }
  // The settlement callback held the controller until here; the deletion's completion must not
  // lose it, or delivered records would stay in flight with no one to end the pass.
  auto self = shared_from_this();
  // The files stay in flight until the deletion has completed. Released earlier, a delivered file
  // still on disk could be planned and sent a second time.
  store_->deleteQueuedRecords(fate.deleted, [self, batches = std::move(batches), index, fate,
                                             token](VernaloQueueDeleteOutcome outcome) mutable {
    if (!outcome.failed.empty()) {
      lr.error("Screen recording: " + std::to_string(outcome.failed.size()) +
               " delivered records could not be deleted and will be sent again");
    }
    self->afterSettledDeletion(std::move(batches), index, fate, token);
  });
}

// A token without an entry is fine, for instance after an erasure has cleared it; then only the
// pruning takes place.
void VernaloScreenRecordingDrainController::releaseInFlight(Token token) {
  if (const auto found = inFlight_.find(token); found != inFlight_.end()) {
    recordingsInFlight_.remove(found->second.filenames);
    inFlight_.erase(found);
  }
  pruneInFlight();
}

void VernaloScreenRecordingDrainController::afterSettledDeletion(
    Batches batches, std::size_t index, const VernaloUploadOutcomePolicy::Fate& fate, Token token) {
  {
    std::unique_lock guard(lock_);
    releaseInFlight(token);
    // A torn controller sends nothing more. A stop flush is let through, because `sendBatch` makes
    // its own check of whether the stop window has closed.
    if (torn_ && !isStopFlush_) {
      guard.unlock();
      finishPass(token, true);
      return;
    }
  }
  // The parts take the place of the batch and the pass resumes at the same index. With A, B, C and
  // B split at index 1, the list becomes A, B1, B2, C and B1 goes next. Recording id and mode
  // carry over to each part.
  if (!fate.split.empty()) {
    const Batch& batch = batches[index];
    Batches parts;
    for (const auto& names : fate.split) parts.push_back({batch.recordingId, names, batch.mode});
    Batches next;
    next.reserve(batches.size() + parts.size());
    next.insert(next.end(), batches.begin(), batches.begin() + static_cast<std::ptrdiff_t>(index));
    next.insert(next.end(), parts.begin(), parts.end());
    next.insert(next.end(), batches.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                batches.end());
    sendBatch(std::move(next), index, token);
    return;
  }
  if (fate.continueDraining) {
    sendBatch(std::move(batches), index + 1, token);
    return;
  }
  // Reached when the fate stops the draining. The queue counts as non-empty if this batch kept
  // files or later batches were not tried: index 0 of 3 gives true, index 0 of 1 with nothing kept
  // gives false.
  finishPass(token, !fate.kept.empty() || index + 1 < batches.size());
}

void VernaloScreenRecordingDrainController::settleStale(const Batch& batch,
                                                        const VernaloShotsSettlement& settlement,
                                                        Token token) {
  // A superseded pass's answer applies no fate, except that records the service has taken are
  // not sent again: their files are deleted and released from flight.
  if (!isSuccess(settlement.answer)) return;
  auto self = shared_from_this();
  // As in `onSettled`, the release waits for the deletion. No counters are touched and no next
  // batch follows, since the pass no longer owns the guard.
  store_->deleteQueuedRecords(batch.filenames, [self, token](VernaloQueueDeleteOutcome outcome) {
    if (!outcome.failed.empty()) {
      lr.error("Screen recording: " + std::to_string(outcome.failed.size()) +
               " delivered records could not be deleted and will be sent again");
    }
    std::lock_guard guard(self->lock_);
    self->releaseInFlight(token);
  });
}

}  // namespace vernalo
