// The event store's group commit: records handed in wait in memory, in order; a commit block
// admits and accounts a bounded group of them, the write queue writes its files, the sync queue
// makes the group durable (the files' syncs together, then one folder sync), and a settling block
// acknowledges each.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>

#include "core/log/SdkLogger.hpp"
#include "events/storage/BatchEventStorage.hpp"
#include "events/storage/BatchEventStorageBlocks.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/DispatchWorkItem.hpp"
#include "platform/foundation/FileSystem.hpp"

namespace vernalo {

using platform::FileSystem;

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
  // The next group is taken once the last one is written: records coming meanwhile join it.
  if (groupWriting_) return false;
  // The commits whose syncs are still on their way bound how far the writes run ahead of them.
  if (commitsInFlight_ >= kMaxCommitsInFlight) return false;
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
  if (holdRanOut_) return false;
  if (now - lastProgress_ >= kHoldWithoutProgress) {
    // No removal for that long: the uploads are not making room. The next group must not wait
    // another kHoldWithoutProgress; only a removal lets records wait again.
    holdRanOut_ = true;
    return false;
  }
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
  // The time records may wait at the cap runs from when holding began, or from the last removal
  // since; once it ran out it starts again only with a removal, not with the next group.
  if (!wasHeld && !holdRanOut_) lastProgress_ = now;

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

  // The group is accounted here and its files written on the write queue; their syncs, the folder
  // sync and the acknowledgements follow on the sync queue (writeCommit(), syncCommit(),
  // settleCommit()) while later blocks run. Until then the records are kept from selections,
  // eviction and expiry (unsynced_), and a block that needs their files writes them first
  // (writeOutstanding()).
  CommitInFlight flight;
  auto write = std::make_shared<GroupWrite>();
  write->paths.reserve(admitted.size());
  write->replace.reserve(admitted.size());
  write->encoded.reserve(admitted.size());
  for (Admitted& record : admitted) {
    const platform::Uuid id = record.event.id;
    write->paths.push_back(fileFor(id));
    write->replace.push_back(index_.find(id) != nullptr);
    ++unsynced_[id];
    noteStored(record.event, record.encoded.size());
    recent_.keep(nameFor(id), record.encoded, record.event);
    flight.written.push_back(CommitInFlight::Written{record.ack, id, write->paths.size() - 1});
    write->encoded.push_back(std::move(record.encoded));
    acks[record.ack].second = std::move(record.event);
  }
  admitted.clear();

  bool queue = false;
  {
    std::lock_guard lock(pendingMutex_);
    for (std::size_t i = group.size(); i > taken; --i) pending_.push_front(std::move(group[i - 1]));
    pendingBytes_ -= doneBytes;
    commitQueued_ = false;
    heldAtCap_ = held;
    if (!acks.empty()) {
      ++commitsInFlight_;
      groupWriting_ = true;
    }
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
    // Every group goes through the write and sync queues, even one with nothing to write, so that
    // the acknowledgements keep the order the records were handed in.
    flight.acks = std::move(acks);
    flight.write = write;
    writing_.push_back(std::move(write));
    writeQueue_->async([self = shared_from_this(), flight = std::move(flight)]() mutable {
      self->writeCommit(std::move(flight));
    });
  }
  if (queue) queueCommit();
}

void BatchEventStorage::writeGroup(GroupWrite& write) const {
  std::lock_guard lock(write.mutex);
  if (write.done) return;
  std::vector<FileToWrite> files;
  files.reserve(write.paths.size());
  for (std::size_t i = 0; i < write.paths.size(); ++i) {
    files.push_back(FileToWrite{&write.paths[i], write.encoded[i], write.replace[i]});
  }
  std::vector<std::size_t> syncLater;
  write.results = writeFiles(files, &syncLater);
  write.needsSync.assign(write.paths.size(), false);
  for (const std::size_t i : syncLater) write.needsSync[i] = true;
  write.encoded = {};  // on disk now (and in recent_)
  write.done = true;
}

void BatchEventStorage::writeOutstanding() {
  for (const auto& write : writing_) writeGroup(*write);
}

void BatchEventStorage::writeCommit(CommitInFlight flight) {
  writeGroup(*flight.write);
  bool queue = false;
  {
    std::lock_guard lock(pendingMutex_);
    groupWriting_ = false;
    queue = needsCommitLocked();
  }
  syncQueue_->async([self = shared_from_this(), flight = std::move(flight)]() mutable {
    self->syncCommit(std::move(flight));
  });
  if (queue) queueCommit();
}

void BatchEventStorage::syncCommit(CommitInFlight flight) {
  const auto fileSystem = FileSystem::shared();
  const GroupWrite& write = *flight.write;
  std::vector<FileSystem::Result<void>> outcomes;
  std::vector<bool> needsSync;
  {
    std::lock_guard lock(flight.write->mutex);  // written already: by the write queue or a block
    outcomes = write.results;
    needsSync = write.needsSync;
  }
  std::vector<Path> syncPaths;
  std::vector<std::size_t> syncOf;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (!outcomes[i] || !needsSync[i]) continue;
    syncOf.push_back(i);
    syncPaths.push_back(write.paths[i]);
  }
  auto synced = fileSystem->syncFiles(syncPaths);
  for (std::size_t k = 0; k < syncOf.size(); ++k) {
    if (synced[k]) continue;
    // Removed before the folder sync, so that its name never becomes durable with content that
    // is not. A record whose name cannot be removed stays written: a failure reported for a record
    // still in place would have the caller store it a second time, and a later load drops the file
    // if a power cut tears it.
    if (auto removed = fileSystem->remove(syncPaths[k]);
        !removed && removed.error().code != ENOENT) {
      la.error("Could not remove the unsynced event file " + syncPaths[k].filename().string() +
               ": " + removed.error().message);
      continue;
    }
    outcomes[syncOf[k]] = std::move(synced[k]);
  }
  // Replaced files are durable already (synced, renamed); new ones once synced. Their names are
  // durable with the folder.
  const bool anyDurable =
      std::any_of(outcomes.begin(), outcomes.end(),
                  [](const FileSystem::Result<void>& outcome) { return outcome.has_value(); });
  Result names;
  if (anyDurable) names = syncRecordNames();
  queue_->asyncBarrier([self = shared_from_this(), flight = std::move(flight),
                        outcomes = std::move(outcomes), names = std::move(names)]() mutable {
    detail::StoreBlockMark mark(self.get());
    self->settleCommit(std::move(flight), outcomes, names);
  });
}

void BatchEventStorage::settleCommit(CommitInFlight flight,
                                     const std::vector<FileSystem::Result<void>>& outcomes,
                                     const Result& names) {
  for (const auto& record : flight.written) {
    releaseUnsynced(record.id);
    Stored& ack = flight.acks[record.ack].second;
    if (const auto& outcome = outcomes[record.file]; !outcome) {
      // Its file is gone (the failed write or syncCommit() removed it): it leaves the counter and
      // the index.
      const bool known = index_.find(record.id) != nullptr;
      if (known) {
        addToCounter(-index_.find(record.id)->fileBytes);
        index_.erase(record.id);
      }
      recent_.forget(nameFor(record.id));
      const platform::FileError& error = outcome.error();
      const bool full = error.code == ENOSPC || error.code == EDQUOT;
      // A record the store removed itself meanwhile (removeAll()) is not a drop of the disk's.
      const bool removedMeanwhile = error.code == ENOENT && !known;
      if (!removedMeanwhile) reportDropped(full ? "disk_full" : "write_failed", 1, "");
      ack = std::unexpected(
          BatchStorageError{BatchStorageError::Kind::fileWriteFailed, error.message, error});
      continue;
    }
    // The file is in place and counted; it is stored once its name is durable too.
    if (!names) ack = std::unexpected(names.error());
  }
  std::erase(writing_, flight.write);
  bool queue = false;
  std::vector<std::string> due;
  {
    std::lock_guard lock(pendingMutex_);
    --commitsInFlight_;
    queue = needsCommitLocked();
    due = takeRetiredLocked();
  }
  if (!due.empty()) deleteRetired(std::move(due));
  ackQueue_->async([acks = std::move(flight.acks)]() mutable {
    for (auto& [done, result] : acks) done(std::move(result));
  });
  if (queue) queueCommit();
}

void BatchEventStorage::releaseUnsynced(const platform::Uuid& id) {
  const auto found = unsynced_.find(id);
  if (found == unsynced_.end()) return;
  if (--found->second > 0) return;
  unsynced_.erase(found);
  index_.setHeld(id, isHeld(id));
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
  if (progress) {
    lastProgress_ = detail::nowSeconds();
    holdRanOut_ = false;
  }
  bool queue = false;
  {
    std::lock_guard lock(pendingMutex_);
    queue = heldAtCap_ && !commitQueued_ && !pending_.empty();
    if (queue) commitQueued_ = true;
  }
  if (queue) queueCommit();
}

}  // namespace vernalo
