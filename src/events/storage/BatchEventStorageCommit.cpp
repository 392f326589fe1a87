// The event store's group commit: records handed in wait in memory, in order, and one commit block
// at a time writes a bounded group of them with one folder sync, then acknowledges each.

#include <algorithm>
#include <chrono>
#include <limits>

#include "core/log/SdkLogger.hpp"
#include "events/storage/BatchEventStorage.hpp"
#include "events/storage/BatchEventStorageBlocks.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/DispatchWorkItem.hpp"
#include "platform/foundation/FileSystem.hpp"

namespace vernalo {

void BatchEventStorage::storeLater(BatchableEvent event, StoreDone done) {
  admit(PendingStore{WaitingRecord(std::move(event), std::nullopt, false), std::move(done)});
}

void BatchEventStorage::storeLater(BatchableEvent event, std::optional<std::string> stateId,
                                   StoreDone done) {
  admit(PendingStore{WaitingRecord(std::move(event), std::move(stateId), true), std::move(done)});
}

void BatchEventStorage::admit(PendingStore pending) {
  if (insideOwnBlock()) {
    // A hook of the store calling back: its record could only be acknowledged after the block that
    // waits for the hook, so it is refused as store() refuses it.
    la.error("Event queue operation storeLater called from inside the queue's own work; refused");
    ackQueue_->async(
        [done = std::move(pending.done), refusal = refused<Result>().error()]() mutable {
          done(std::unexpected(std::move(refusal)));
        });
    return;
  }
  const std::int64_t bytes = pending.record.payloadBytes();
  bool queue = false;
  std::shared_ptr<const std::function<bool()>> holdWhile;
  {
    std::lock_guard lock(pendingMutex_);
    pending_.push_back(std::move(pending));
    pendingBytes_ += bytes;
    queue = needsCommitLocked();
    if (!queue && heldAtCap_) holdWhile = holdAtCapWhile_;
  }
  // Held at the cap: each record that joins asks the hold condition again, so records that came to
  // fill what the condition allows are let in (evicting) without waiting for a removal.
  if (holdWhile && !(*holdWhile)()) {
    std::lock_guard lock(pendingMutex_);
    queue = heldAtCap_ && !commitQueued_;
    if (queue) commitQueued_ = true;
  }
  if (queue) queueCommit();
}

bool BatchEventStorage::needsCommitLocked() {
  if (commitQueued_ || pending_.empty()) return false;
  // Held at the cap, the next commit comes from a removal or the deadline, unless more is held than
  // the memory bound allows.
  if (heldAtCap_ && pendingBytes_ <= kMaxHeldBytes) return false;
  commitQueued_ = true;
  return true;
}

void BatchEventStorage::queueCommit() {
  // Holds the store strongly: records handed in are always answered.
  queue_->asyncBarrier([self = shared_from_this()] {
    detail::StoreBlockMark mark(self.get());
    self->commitWaiting();
  });
}

void BatchEventStorage::setHoldAtCapWhile(std::function<bool()> uploadsCanProgress) {
  std::lock_guard lock(pendingMutex_);
  holdAtCapWhile_ =
      uploadsCanProgress
          ? std::make_shared<const std::function<bool()>>(std::move(uploadsCanProgress))
          : nullptr;
}

std::int64_t BatchEventStorage::recordsWaitingForCommit() const {
  std::lock_guard lock(pendingMutex_);
  return static_cast<std::int64_t>(pending_.size());
}

bool BatchEventStorage::mayHoldAtCap(const std::function<bool()>* uploadsCanProgress,
                                     ReferenceSeconds now, std::int64_t doneBytes) {
  if (uploadsCanProgress == nullptr || !(*uploadsCanProgress)()) return false;
  if (now - lastProgress_ >= kHoldWithoutProgress) return false;
  std::lock_guard lock(pendingMutex_);
  return pendingBytes_ - doneBytes <= kMaxHeldBytes;
}

void BatchEventStorage::commitWaiting() {
  std::vector<PendingStore> group;
  bool wasHeld = false;
  std::shared_ptr<const std::function<bool()>> holdWhile;
  {
    std::lock_guard lock(pendingMutex_);
    const std::size_t count = std::min(pending_.size(), kMaxGroupRecords);
    group.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      group.push_back(std::move(pending_.front()));
      pending_.pop_front();
    }
    wasHeld = heldAtCap_;
    holdWhile = holdAtCapWhile_;
  }
  const ReferenceSeconds now = detail::nowSeconds();
  // The time records may wait at the cap runs from when holding began.
  if (!wasHeld) lastProgress_ = now;

  // Admission, in order: each record joins its window, is encoded and finds room under the cap
  // (beside the group's records written before it), or waits there with all after it.
  struct Admitted {
    std::size_t ack;
    BatchableEvent event;
    std::string encoded;
  };
  std::vector<std::pair<StoreDone, Stored>> acks;
  acks.reserve(group.size());
  std::vector<Admitted> admitted;
  std::int64_t reserved = 0;
  std::int64_t doneBytes = 0;
  std::size_t taken = 0;
  bool held = false;
  for (; taken < group.size(); ++taken) {
    PendingStore& item = group[taken];
    BatchableEvent record = item.record.take();
    const std::optional<std::string> stateId = item.record.stateId();
    const bool wasMember = windowMembers_.contains(record.id);
    // Most records stay as they were handed in: those move on to the write, never copied.
    std::optional<BatchableEvent> filled =
        joiningItsForegroundWindow(record, item.record.stateIdKnown() ? &stateId : nullptr);
    const BatchableEvent& event = filled ? *filled : record;
    auto encoded = encodeRecord(event);
    if (encoded) {
      const auto bytes = static_cast<std::int64_t>(encoded->size());
      // Waiting at the cap is for room the uploads make; records of lanes whose uploads do not
      // move would never make it, so they go first, and the record waits only when that was not
      // enough.
      if (!fitsUnderCap(bytes, reserved) && bytes <= configuration_.maxStorageSize &&
          mayHoldAtCap(holdWhile.get(), now, doneBytes) &&
          !makeRoomOfStalledLanes(bytes, reserved, event.metadata.lane, now)) {
        // Not admitted yet: it and those after it wait, in order, for room.
        if (!wasMember) windowMembers_.erase(record.id);
        item.record.restore(std::move(record));
        held = true;
        break;
      }
      makeRoom(bytes, reserved);
      reserved += bytes;
    }
    doneBytes += static_cast<std::int64_t>(record.payload.size());
    if (!encoded) {
      acks.emplace_back(std::move(item.done), std::unexpected(encoded.error()));
      continue;
    }
    admitted.push_back(Admitted{acks.size(), filled ? std::move(*filled) : std::move(record),
                                std::move(*encoded)});
    acks.emplace_back(std::move(item.done), Stored(std::unexpected(BatchStorageFailure{})));
  }

  // The group's files, written in phases; then one folder sync makes all their names durable, and
  // only then is a record acknowledged.
  std::vector<RecordFile> files;
  files.reserve(admitted.size());
  for (const Admitted& record : admitted)
    files.push_back(RecordFile{&record.event, record.encoded});
  auto results = writeRecordFiles(files);
  std::vector<std::size_t> written;
  for (std::size_t i = 0; i < admitted.size(); ++i) {
    Admitted& record = admitted[i];
    Result result = settleWrite(record.event, record.encoded.size(), std::move(results[i]));
    if (result) {
      written.push_back(record.ack);
      recent_.keep(nameFor(record.event.id), record.encoded, record.event);
      acks[record.ack].second = std::move(record.event);
    } else {
      acks[record.ack].second = std::unexpected(result.error());
    }
  }
  if (!written.empty()) {
    if (auto synced = syncRecordNames(); !synced) {
      for (const std::size_t at : written) acks[at].second = std::unexpected(synced.error());
    }
  }

  bool queue = false;
  {
    std::lock_guard lock(pendingMutex_);
    for (std::size_t i = group.size(); i > taken; --i) pending_.push_front(std::move(group[i - 1]));
    pendingBytes_ -= doneBytes;
    commitQueued_ = false;
    heldAtCap_ = held;
    queue = needsCommitLocked();
  }
  if (held) {
    armHoldDeadline(now);
    askForRoom();
  }
  if (held && !wasHeld) {
    la.info([&] {
      return "Event queue at its cap of " + std::to_string(configuration_.maxStorageSize) +
             " bytes: new events wait in memory for uploads to make room";
    });
  }
  if (!acks.empty()) {
    ackQueue_->async([acks = std::move(acks)]() mutable {
      for (auto& [done, result] : acks) done(std::move(result));
    });
  }
  if (queue) queueCommit();
}

void BatchEventStorage::armHoldDeadline(ReferenceSeconds now) {
  const double left = std::max(kHoldWithoutProgress - (now - lastProgress_), 0.0);
  std::weak_ptr<BatchEventStorage> weak = weak_from_this();
  auto deadline = queue_->asyncAfter(
      std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(left)),
      [weak] {
        auto self = weak.lock();
        if (!self) return;
        bool queue = false;
        {
          std::lock_guard lock(self->pendingMutex_);
          queue = self->heldAtCap_ && !self->commitQueued_ && !self->pending_.empty();
          if (queue) self->commitQueued_ = true;
        }
        if (queue) self->queueCommit();
      });
  std::shared_ptr<platform::DispatchWorkItem> previous;
  {
    std::lock_guard lock(pendingMutex_);
    previous = std::exchange(holdDeadline_, std::move(deadline));
  }
  if (previous) previous->cancel();
}

void BatchEventStorage::askForRoom() {
  if (!neighbours_.roomWanted) return;
  {
    std::lock_guard lock(pendingMutex_);
    if (reminding_) return;  // the reminder due asks soon enough
    reminding_ = true;
  }
  ackQueue_->async([roomWanted = neighbours_.roomWanted] { roomWanted(); });
  std::weak_ptr<BatchEventStorage> weak = weak_from_this();
  (void)ackQueue_->asyncAfter(std::chrono::duration_cast<platform::Clock::Duration>(
                                  std::chrono::duration<double>(kNudgeWhileHeld)),
                              [weak] {
                                auto self = weak.lock();
                                if (!self) return;
                                bool held = false;
                                {
                                  std::lock_guard lock(self->pendingMutex_);
                                  self->reminding_ = false;
                                  held = self->heldAtCap_ && !self->pending_.empty();
                                }
                                if (held) self->askForRoom();
                              });
}

void BatchEventStorage::reconsiderHold() { noteRemoval(false); }

void BatchEventStorage::noteRemoval(bool progress) {
  if (progress) lastProgress_ = detail::nowSeconds();
  bool queue = false;
  {
    std::lock_guard lock(pendingMutex_);
    queue = heldAtCap_ && !commitQueued_ && !pending_.empty();
    if (queue) commitQueued_ = true;
  }
  if (queue) queueCommit();
}

}  // namespace vernalo
