// The drain controller's view of the upload queue: listing, reading one record, deleting by name.
// Each operation is posted to io and completes there exactly once.
#include <algorithm>

#include "core/log/SdkLogger.hpp"
#include "recording/store/VernaloRecordStoreLog.hpp"
#include "recording/store/VernaloRecordStoreNames.hpp"
#include "recording/store/VernaloScreenRecordingRecordStore.hpp"

namespace vernalo {

using namespace recordstore;
using platform::FileSystem;

void VernaloScreenRecordingRecordStore::listQueue(ListCompletion completion) {
  // While a judgement of the stored records waits, a listing waits behind it: no pass sees a record
  // it is to delete.
  bool behindJudgement = false;
  {
    std::lock_guard lock(orderLock_);
    behindJudgement = judgementsPending_ > 0;
  }
  if (behindJudgement) {
    listQueueAfterPendingTasks(std::move(completion));
    return;
  }
  io_->async([self = shared_from_this(), completion = std::move(completion)] {
    completion(self->listQueueOnIO());
  });
}

void VernaloScreenRecordingRecordStore::listQueueAfterPendingTasks(ListCompletion completion) {
  enqueueBody(true, false, [self = shared_from_this(), completion = std::move(completion)] {
    completion(self->listQueueOnIO());
  });
}

void VernaloScreenRecordingRecordStore::readQueuedRecord(std::string name,
                                                         ReadCompletion completion) {
  io_->async(
      [self = shared_from_this(), name = std::move(name), completion = std::move(completion)] {
        self->readQueuedRecordOnIO(name, completion);
      });
}

void VernaloScreenRecordingRecordStore::deleteQueuedRecords(std::vector<std::string> names,
                                                            DeleteCompletion completion) {
  io_->async(
      [self = shared_from_this(), names = std::move(names), completion = std::move(completion)] {
        completion(self->deleteQueuedRecordsOnIO(names));
      });
}

std::vector<VernaloQueuedRecord> VernaloScreenRecordingRecordStore::listQueueOnIO() {
  // What processes that are gone left becomes this process's first: their queues, and the
  // resolved records of buffers that died since (unresolved ones stay, and are listed as held back
  // below).
  (void)takeOverQueues();
  (void)sweepDeadBuffers(std::nullopt, false, true);
  std::vector<VernaloQueuedRecord> entries;
  std::vector<Path> foreign;
  const auto append = [&](const Path& folder, const std::vector<platform::DirectoryEntry>& listed,
                          bool waiting, const std::optional<std::string>& lane,
                          const std::optional<std::string>& bufferLane) {
    for (auto& record : parsedEntries(folder, listed, waiting, lane, foreign)) {
      record.bufferLane = bufferLane;
      entries.push_back(std::move(record));
    }
  };
  for (const auto& queue : queueDirectories(ownQueuesURL_, homeLaneId_)) {
    append(queue.url, entriesOf(queue.url), false, queue.lane, std::nullopt);
  }
  if (!retired_ && hostSession_().inherited) {
    append(bufferURL_, entriesBelow(baseURL_, bufferURL_), true, std::nullopt, laneId_);
  }
  forEachDeadBuffer([&](const Path& buffer) {
    append(buffer, entriesOf(buffer), true, std::nullopt,
           parseBufferName(buffer.filename().string())->laneId);
    return false;
  });
  // What is named like a record but can never be one is removed where it was found, once.
  for (const auto& path : foreign) {
    std::lock_guard sweep(registry_.bufferSweepLock());
    if (removeForeignEntry(path))
      countDropped(VernaloScreenRecordingTelemetry::RecordDropReason::unreadable);
  }
  std::ranges::stable_sort(entries, [](const auto& a, const auto& b) {
    return a.uuidv7 != b.uuidv7 ? a.uuidv7 < b.uuidv7 : a.filename < b.filename;
  });
  return entries;
}

std::optional<VernaloScreenRecordingRecordStore::Path>
VernaloScreenRecordingRecordStore::queueFileURL(const std::string& name) {
  if (!isRecordName(name)) return std::nullopt;
  if (isPresent(queueURL_ / name)) return queueURL_ / name;
  for (const auto& queue : queueDirectories(ownQueuesURL_, homeLaneId_)) {
    if (isPresent(queue.url / name)) return queue.url / name;
  }
  return queueURL_ / name;
}

void VernaloScreenRecordingRecordStore::readQueuedRecordOnIO(const std::string& name,
                                                             const ReadCompletion& completion) {
  const auto url = queueFileURL(name);
  const auto status = url ? statusOf(*url) : std::nullopt;
  if (!status) {
    completion(std::nullopt);
    return;
  }
  if (!isRecordFile(*status)) {
    if (removeForeignEntry(*url)) {
      countDropped(VernaloScreenRecordingTelemetry::RecordDropReason::unreadable);
    }
    completion(std::nullopt);
    return;
  }
  auto bytes = FileSystem::shared()->readFile(*url, kMaxRecordBytes);
  if (!bytes && isReadRefused(bytes.error())) {
    logProgress([&] { return "Screen recording queued record not readable yet, kept: " + name; });
    completion(std::nullopt);
    return;
  }
  if (bytes && readRecordObject(*bytes)) {
    if (deleteIfJudgedLooser(*url, *bytes)) {
      completion(std::nullopt);
      return;
    }
    completion(std::move(*bytes));
    return;
  }
  lr.error("Screen recording queued record unreadable, dropping: " + name);
  (void)FileSystem::shared()->remove(*url);
  countDropped(VernaloScreenRecordingTelemetry::RecordDropReason::unreadable);
  completion(std::nullopt);
}

VernaloQueueDeleteOutcome VernaloScreenRecordingRecordStore::deleteQueuedRecordsOnIO(
    const std::vector<std::string>& names) {
  VernaloQueueDeleteOutcome outcome;
  for (const auto& name : names) {
    std::lock_guard sweep(registry_.bufferSweepLock());
    const auto url = queueFileURL(name);
    if (!url) {
      lr.error("Screen recording delete ignored a name that is not a queue record: " + name);
      outcome.failed.push_back(name);
      continue;
    }
    // Removed as itself: a folder named like a record goes with its content, a link as the link.
    const auto removed = [](const Path& target) {
      const auto status = statusOf(target);
      return !status || removeEntry(target, status->kind) || !isPresent(target);
    };
    bool gone = false;
    if (isPresent(*url)) {
      gone = removed(*url);
    } else if (isPresent(bufferURL_ / name)) {
      gone = removed(bufferURL_ / name);
    } else {
      // In a dead buffer, while its lock is held; nowhere at all counts as deleted.
      gone = true;
      forEachDeadBuffer([&](const Path& buffer) {
        if (!isPresent(buffer / name)) return false;
        gone = removed(buffer / name);
        return true;
      });
    }
    if (gone) {
      ++outcome.deleted;
    } else {
      lr.error("Screen recording queued record could not be deleted, it stays in the queue: " +
               name);
      outcome.failed.push_back(name);
    }
  }
  return outcome;
}

}  // namespace vernalo
