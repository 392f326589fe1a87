// Moving the own buffer out again: flush, the two releases after the host session became known,
// the retirement at teardown, and the gate's drop. Each is an ordered task; the bodies run on io.
#include <algorithm>

#include "core/log/SdkLogger.hpp"
#include "recording/store/VernaloRecordStoreLog.hpp"
#include "recording/store/VernaloRecordStoreNames.hpp"
#include "recording/store/VernaloScreenRecordingRecordStore.hpp"

namespace vernalo {

using namespace recordstore;

// Wraps a body that needs no host state as an ordered task; the sampled state the task list hands
// over is ignored. survivesErasure decides whether discardWaitingTasks still runs the body or
// throws it away, and passesWaitingRecords whether enqueue may place it ahead of the record writes
// at the end of the list.
void VernaloScreenRecordingRecordStore::enqueueBody(bool survivesErasure, bool passesWaitingRecords,
                                                    std::function<void()> body) {
  enqueue(
      std::make_shared<OrderedTask>(
          survivesErasure, [body = std::move(body)](const std::optional<std::string>&) { body(); }),
      passesWaitingRecords);
}

// Stays behind the record writes already listed, so a record buffered before the flush is on disk
// when flushBody looks.
void VernaloScreenRecordingRecordStore::flushBufferToQueue() {
  enqueueBody(false, false, [self = shared_from_this()] { self->flushBody(); });
}

// Goes ahead of record writes waiting at the end of the list, so the release does not have to wait
// for their host state.
void VernaloScreenRecordingRecordStore::noteHostSessionWriteObserved() {
  enqueueBody(false, true, [self = shared_from_this()] { self->releaseHold(); });
}

void VernaloScreenRecordingRecordStore::releaseWithStampedIds() {
  enqueueBody(false, true, [self = shared_from_this()] { self->releaseKeepingStampedIds(); });
}

// closing_ is set at the call and not in the task: bufferRecord refuses new records at once, while
// writes already listed still run ahead of the retirement. The task survives an erasure because
// the own buffer has to be unregistered and released even then.
void VernaloScreenRecordingRecordStore::close() {
  {
    std::lock_guard lock(orderLock_);
    closing_ = true;
  }
  enqueueBody(true, false, [self = shared_from_this()] { self->retire(); });
}

void VernaloScreenRecordingRecordStore::dropBuffer(std::optional<std::string> openRecordingId) {
  enqueueBody(false, false,
              [self = shared_from_this(), id = std::move(openRecordingId)] { self->dropBody(id); });
}

void VernaloScreenRecordingRecordStore::flushBody() {
  if (retired_) return;
  const auto session = hostSession_();
  // An inherited session means no host session write was observed yet, so its id is not used to
  // fill records and they stay in the buffer. heldFlush_ remembers that a flush was asked for: the
  // next release then moves the open recording too.
  if (!session.inherited) {
    migrateForFlush(session.hostSessionId);
    return;
  }
  if (!heldFlush_) {
    heldFlush_ = true;
    logProgress([] {
      return "Screen recording flush held: no host session write observed yet (REQ-SHR-SES-001e)";
    });
  }
  // Called at each held flush, not just the first one that logs, since nothing has left the
  // buffer.
  onCapsDue_();
}

std::vector<VernaloScreenRecordingRecordStore::Path>
VernaloScreenRecordingRecordStore::ownBufferFiles() {
  auto entries = entriesBelow(baseURL_, bufferURL_);
  // Records are settled in capture order; the stable sort leaves entries with equal keys in the
  // order they were listed.
  std::ranges::stable_sort(entries, {},
                           [](const auto& entry) { return captureOrderKey(entry.name); });
  std::vector<Path> files;
  files.reserve(entries.size());
  for (const auto& entry : entries) files.push_back(bufferURL_ / entry.name);
  return files;
}

// Applies the rule to each readable record of the own buffer and counts those for which settle
// returned a destination. Files readBuffered gives nothing for are passed over and not counted.
int VernaloScreenRecordingRecordStore::settleOwnBuffer(
    const std::function<BufferedFate(const BufferedRecord&)>& rule) {
  int moved = 0;
  for (const auto& file : ownBufferFiles()) {
    std::optional<Path> destination;
    {
      // Held from the read to the end of the settling, so no other holder of this lock removes the
      // record in between. It is taken anew for each file, which lets an erasure in between two
      // files instead of after the whole buffer.
      std::lock_guard sweep(registry_.bufferSweepLock());
      const auto record = readBuffered(file);
      if (!record) continue;
      destination = settle(file, *record, rule(*record));
    }
    if (destination) ++moved;
  }
  return moved;
}

// Moves everything, the open recording included, and gives the sweep of dead buffers the same
// observed id. The callback at the end runs only when at least one record moved.
void VernaloScreenRecordingRecordStore::migrateForFlush(const std::string& observed) {
  heldFlush_ = false;
  const int moved = settleOwnBuffer(
      [&](const BufferedRecord&) { return BufferedFate::into(queueURL_, observed); });
  const int total = moved + sweepDeadBuffers(observed, false);
  if (total <= 0) return;
  logProgress([&] {
    return "Screen recording committed " + std::to_string(total) + " buffered records to the queue";
  });
  onRecordsQueued_(total);
}

void VernaloScreenRecordingRecordStore::releaseHold() {
  if (retired_) return;
  const auto session = hostSession_();
  // Leaves before heldFlush_ is cleared, so a held flush is still owed when the session is not
  // known after all.
  if (session.inherited) return;
  const bool wasHeld = heldFlush_;
  heldFlush_ = false;
  const auto open = openRecordingId_ ? openRecordingId_() : std::nullopt;
  // With recording A open and no flush held, B's records go to the queue, A's unresolved ones get
  // the id in place and A's others are left alone. After a held flush, or with nothing open, A's
  // go as well.
  const bool all = wasHeld || !open;
  const auto& id = session.hostSessionId;
  const int moved = settleOwnBuffer([&](const BufferedRecord& record) {
    // all is true whenever open is empty, so *open is read only when it holds an id.
    if (all || record.recordingId != *open) return BufferedFate::into(queueURL_, id);
    return record.unresolved ? BufferedFate::fillInPlace(id) : BufferedFate::leave();
  });
  const int total = moved + sweepDeadBuffers(id, false);
  if (total <= 0) return;
  logProgress([&] {
    return "Screen recording released " + std::to_string(total) +
           " buffered records to the queue (host session observed)";
  });
  onRecordsQueued_(total);
}

// The same split between open and finished recordings as in releaseHold, but without asking for
// the host session: unresolved records go on with the id they were stamped with, and the dead
// buffers are swept without an observed id.
void VernaloScreenRecordingRecordStore::releaseKeepingStampedIds() {
  if (retired_) return;
  const bool wasHeld = heldFlush_;
  heldFlush_ = false;
  const auto open = openRecordingId_ ? openRecordingId_() : std::nullopt;
  const bool all = wasHeld || !open;
  const int moved = settleOwnBuffer([&](const BufferedRecord& record) {
    if (all || record.recordingId != *open) {
      return record.unresolved ? BufferedFate::intoWithItsId(queueURL_, BufferedFate::leave())
                               : BufferedFate::into(queueURL_, std::nullopt);
    }
    return record.unresolved ? BufferedFate::fillInPlaceWithItsId() : BufferedFate::leave();
  });
  const int total = moved + sweepDeadBuffers(std::nullopt, true);
  if (total <= 0) return;
  logProgress([&] {
    return "Screen recording released " + std::to_string(total) +
           " buffered records with their own ids (window closed unanswered)";
  });
  onRecordsQueued_(total);
}

void VernaloScreenRecordingRecordStore::retire() {
  if (!retired_) {
    // Set before anything moves, so a flush, release or drop that runs later returns without
    // touching the folders. A second retirement skips this block and only repeats the
    // unregistering and releasing below.
    retired_ = true;
    heldFlush_ = false;
    const auto session = hostSession_();
    const auto fill = session.inherited ? std::nullopt : std::optional(session.hostSessionId);
    const int moved = settleOwnBuffer([&](const BufferedRecord& record) {
      if (!record.unresolved) return BufferedFate::into(queueURL_, std::nullopt);
      // With an inherited session there is no id to fill in, so unresolved records stay in the
      // buffer for a later sweep of dead buffers, while resolved ones still go to the queue.
      return fill ? BufferedFate::into(queueURL_, fill) : BufferedFate::leave();
    });
    if (moved > 0) {
      logProgress([&] {
        return "Screen recording committed " + std::to_string(moved) +
               " buffered records of a torn-down install to its lane";
      });
      onRecordsQueued_(moved);
    }
    std::lock_guard sweep(registry_.bufferSweepLock());
    // Removed only when empty: records left behind above keep their folder.
    removeIfEmpty(bufferURL_);
    removeIfEmpty(waitingFolderURL_);
  }
  // Comes after the moves, because deleteEverything leaves the folders of live buffers standing.
  registry_.unregisterBuffer(this);
  // From here on what stayed in the buffer is dead to every store, of this process or another.
  releaseOwnBuffer();
}

// Deletes the records of the given recording and whatever does not carry a record name; records of
// other recordings stay. Without an id only the litter goes.
void VernaloScreenRecordingRecordStore::dropBody(const std::optional<std::string>& recordingId) {
  heldFlush_ = false;
  if (retired_) return;
  int count = 0;
  for (const auto& entry : entriesBelow(baseURL_, bufferURL_)) {
    const auto parsed = isQueueRecordName(entry.name) ? parseName(entry.name) : std::nullopt;
    const bool litter = !parsed;
    if (!litter && !(recordingId && parsed->first == *recordingId)) continue;
    std::lock_guard sweep(registry_.bufferSweepLock());
    if (removeEntry(bufferURL_ / entry.name, entry.kind)) {
      // Litter was never a frame, so it is left out of the count that goes to telemetry.
      if (!litter) ++count;
    } else {
      lr.error("Screen recording buffered record survived the kill switch: " + entry.name);
    }
  }
  if (count <= 0) return;
  // The mode is the one in force at the drop, not read from the deleted records; without a mode
  // callback they count as screenshots.
  telemetry_->count(
      VernaloScreenRecordingTelemetry::Metric::framesDropped,
      {{"mode",
        mode_ && mode_() == VernaloScreenRecordingMode::wireframe ? "wireframe" : "screenshot"},
       {"reason", "gate"}},
      count);
  logProgress([&] {
    return "Screen recording dropped " + std::to_string(count) + " buffered records (gate)";
  });
}

}  // namespace vernalo
