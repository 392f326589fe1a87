// The store's file work on its own buffer and waiting folder: writing a released record with its
// host state, parking a record in the waiting folder and reading it back, reading a buffered record
// and carrying out the fate chosen for it. Runs on io.
#include <cstring>

#include "core/log/SdkLogger.hpp"
#include "recording/store/VernaloRecordStoreLog.hpp"
#include "recording/store/VernaloRecordStoreNames.hpp"
#include "recording/store/VernaloScreenRecordingRecordStore.hpp"

namespace vernalo {

using namespace recordstore;
using platform::FileSystem;
using DropReason = VernaloScreenRecordingTelemetry::RecordDropReason;

namespace {

// The file name and record object of a captured record, or none when its recording id is unusable.
std::optional<std::string> nameOf(const BuiltRecord& built, VernaloUUIDv7& ids) {
  // A session id override in the envelope wins over the id in the stamp.
  const auto& recordingId = built.envelope.screenRecordingSessionIdOverride.value_or(
      built.stamp.screenRecordingSessionId);
  // The new id is generated for the capture time, not for the time of this call, so a record that
  // waited before being written is still named by when it was captured.
  return queueFileName(recordingId, ids.generate(built.envelope.captureTimestampMs()));
}

}  // namespace

void VernaloScreenRecordingRecordStore::countDropped(DropReason reason) {
  telemetry_->count(VernaloScreenRecordingTelemetry::Metric::recordsDropped,
                    {{"reason", rawValue(reason)}}, 1);
}

// Turns either form of pending record into one JSON object and writes it to the store's own
// buffer. The record is taken by value and no copy is kept here, so each way of failing counts it
// as dropped.
void VernaloScreenRecordingRecordStore::write(PendingRecord record,
                                              const std::optional<std::string>& sampledState) {
  // Asked once, so that the session id put into the state and the inherited flag written beside it
  // come from the same answer.
  const auto session = hostSession_();
  auto state = storedState(sampledState, session.hostSessionId);
  std::string name;
  json::Json object;
  if (auto* built = std::get_if<BuiltRecord>(&record)) {
    auto named = nameOf(*built, registry_.ids());
    if (!named) {
      lr.error("Screen recording record refused: no usable recording id");
      countDropped(DropReason::writeFailed);
      return;
    }
    name = std::move(*named);
    object = built->envelope.recordJSON(built->stamp, state, session.inherited);
    if (built->privacy) object[kPrivacyKey] = *built->privacy;
  } else {
    // A record read back from the waiting folder keeps its other entries, privacy included. Only
    // the placeholders that spill() wrote, an empty state and an inherited flag of true, are
    // replaced here.
    auto& readBack = std::get<ReadBackRecord>(record);
    object = std::move(readBack.object);
    object["state"] = std::move(state);
    object["sessionInherited"] = session.inherited;
    name = std::move(readBack.name);
  }
  auto data = json::encode(object);
  if (!data) {
    lr.error("Screen recording record serialization failed");
    countDropped(DropReason::writeFailed);
    return;
  }
  if (!ensureOwnBuffer()) {
    // Nothing is written through whatever stands in the buffer's place.
    lr.error("Screen recording record write failed: its buffer is not a real folder");
    countDropped(DropReason::writeFailed);
    return;
  }
  // Held across the write so that it cannot interleave with spill() or readWaiting(), which take
  // the same lock.
  std::lock_guard sweep(registry_.bufferSweepLock());
  writeAtomically(*data, bufferURL_ / name, true);
}

// Moves the captured record of a waiting task from memory to disk in three steps: copy it under
// the order lock, write the file without that lock, then swap the record for the file's path if
// nothing changed meanwhile. Until the swap the task still owns its record, so giving up early
// loses nothing.
void VernaloScreenRecordingRecordStore::spill(const std::shared_ptr<OrderedTask>& task) {
  std::uint64_t erasuresAtSpill = 0;
  std::optional<BuiltRecord> copy;
  {
    std::lock_guard lock(orderLock_);
    // Read under the same lock as the copy, so any erasure after the copy shows up as a different
    // count.
    erasuresAtSpill = erasures_;
    if (task->waitsForAnyFullState && !task->ready && !task->discarded && task->record) {
      if (const auto* built = std::get_if<BuiltRecord>(&*task->record)) copy = *built;
    }
  }
  if (!copy) return;
  const auto name = nameOf(*copy, registry_.ids());
  if (!name) return;  // stays in memory; its write refuses it
  // The empty state and the inherited flag of true are placeholders until write() sets the real
  // values. They also leave the file in a form that fillIfUnresolved() accepts.
  auto object = copy->envelope.recordJSON(copy->stamp, json::Json::object(), true);
  if (copy->privacy) object[kPrivacyKey] = *copy->privacy;
  auto data = json::encode(object);
  if (!data) return;

  std::lock_guard sweep(registry_.bufferSweepLock());
  {
    // The order lock is taken inside the sweep lock, here and below. Taking the two in the
    // opposite order elsewhere could deadlock.
    std::lock_guard lock(orderLock_);
    // Writing after an erasure would put erased data back on disk.
    if (erasures_ != erasuresAtSpill) return;
  }
  holdOwnBuffer();
  if (!makeRealFolders(baseURL_, waitingFolderURL_)) return;  // stays in memory
  const auto file = waitingFolderURL_ / *name;
  // A failure is not counted as a drop, because the record is still in memory.
  if (!writeAtomically(*data, file, false)) return;  // stays in memory
  bool keep = false;
  {
    std::lock_guard lock(orderLock_);
    // Checked again because the task may have become ready or been discarded, or an erasure may
    // have run, during the write. With 2 erasures noted at the start and 3 now, the file is not
    // kept.
    keep = erasures_ == erasuresAtSpill && !task->ready && !task->discarded && task->record;
    if (keep) {
      // Both changes happen under one lock, so whoever holds it finds the record either in memory
      // or on disk.
      task->spilled = file;
      task->record.reset();
    }
  }
  // The sweep lock is still held, so readWaiting() cannot pick up the unwanted file before it is
  // removed.
  if (!keep) (void)FileSystem::shared()->remove(file);
}

// Reading consumes the file: it is removed whether or not its bytes turn out to be a record, and
// afterwards the returned object is the only copy. A file that is already missing also ends as an
// unreadable drop.
std::optional<json::Json> VernaloScreenRecordingRecordStore::readWaiting(const Path& file) {
  std::lock_guard sweep(registry_.bufferSweepLock());
  auto bytes = FileSystem::shared()->readFile(file, kMaxRecordBytes);
  if (const auto status = statusOf(file)) removeEntry(file, status->kind);  // whatever it is
  std::optional<json::Json> object;
  if (bytes) object = readRecordObject(*bytes);
  if (!object) {
    lr.error("Screen recording waiting record unreadable, dropping: " + file.filename().string());
    countDropped(DropReason::unreadable);
  }
  return object;
}

// Reads one buffer entry and clears away what cannot be a record. An empty result does not tell
// the caller whether the entry was removed, was kept for later or had already gone.
std::optional<VernaloScreenRecordingRecordStore::BufferedRecord>
VernaloScreenRecordingRecordStore::readBuffered(const Path& file) {
  const auto status = statusOf(file);
  if (!status) return std::nullopt;
  const auto name = file.filename().string();
  if (!isRecordName(name)) {
    // Not counted, since an entry without a record name is not taken for a lost record.
    removeEntry(file, status->kind);
    return std::nullopt;
  }
  if (!isRecordFile(*status)) {
    if (removeForeignEntry(file)) countDropped(DropReason::unreadable);
    return std::nullopt;
  }
  auto bytes = FileSystem::shared()->readFile(file, kMaxRecordBytes);
  // A refused read says nothing about the content, so the file stays for another try instead of
  // being dropped as unreadable.
  if (!bytes && isReadRefused(bytes.error())) {
    logProgress([&] { return "Screen recording buffered record not readable yet, kept: " + name; });
    return std::nullopt;
  }
  std::optional<json::Json> object;
  if (bytes) object = readRecordObject(*bytes);
  if (!object) {
    // Looked up again because the file may have vanished since the first check. In that case
    // nothing is dropped here, so nothing is logged or counted.
    if (const auto now = statusOf(file)) {
      lr.error("Screen recording buffered record unreadable, dropping: " + name);
      removeEntry(file, now->kind);
      countDropped(DropReason::unreadable);
    }
    return std::nullopt;
  }
  const auto inherited = object->find("sessionInherited");
  // A missing or non-boolean flag means resolved, which matches fillIfUnresolved(), where such a
  // record is left alone.
  const bool unresolved =
      inherited != object->end() && inherited->is_boolean() && inherited->get<bool>();
  // Dereferencing the parsed name relies on the isRecordName() check above; the bytes are present
  // because an object was read from them.
  return BufferedRecord{parseName(name)->first, std::move(*bytes), unresolved};
}

// Returns the folder the record was moved into, or none when the fate asks for no move or the move
// did not succeed.
std::optional<VernaloScreenRecordingRecordStore::Path> VernaloScreenRecordingRecordStore::settle(
    const Path& file, const BufferedRecord& record, const BufferedFate& fate) {
  using Kind = BufferedFate::Kind;
  switch (fate.kind) {
    case Kind::leave:
      return std::nullopt;
    case Kind::fillInPlace:
      // A fate of this kind must carry a fill. A record that is already resolved yields nothing to
      // write, so its file is not touched.
      if (auto filled = fillIfUnresolved(record.data, *fate.fill)) {
        writeAtomically(*filled, file, true);
      }
      return std::nullopt;
    case Kind::fillInPlaceWithItsId: {
      // The record's own id is confirmed rather than changed: an id of "s1" with the inherited
      // flag true becomes "s1" with the flag false.
      const auto own = stateSessionId(record.data);
      if (own && !own->empty()) {
        if (auto filled = fillIfUnresolved(record.data, *own)) writeAtomically(*filled, file, true);
      }
      return std::nullopt;
    }
    case Kind::into:
      return settleInto(file, record, fate.folder, fate.fill);
    case Kind::intoWithItsId: {
      const auto own = stateSessionId(record.data);
      // Without an id of its own the record takes the fallback fate, which must be set. The chain
      // of fallbacks has to end in a fate that needs no such id.
      if (!own || own->empty()) return settle(file, record, *fate.otherwise);
      return settleInto(file, record, fate.folder, own);
    }
  }
  return std::nullopt;
}

// Fills before moving, so the rewrite is finished by the time the file arrives in the target
// folder. A record with nothing to fill is moved as it is.
std::optional<VernaloScreenRecordingRecordStore::Path>
VernaloScreenRecordingRecordStore::settleInto(const Path& file, const BufferedRecord& record,
                                              const Path& folder,
                                              const std::optional<std::string>& fill) {
  Path current = file;
  if (fill) {
    if (auto filled = fillIfUnresolved(record.data, *fill)) {
      // A record of another buffer is resolved in this store's own buffer first, so a failed
      // rewrite never leaves a half-settled file in someone else's folder.
      if (normalizedPath(file.parent_path()) != normalizedPath(bufferURL_)) {
        if (!ensureOwnBuffer() || !moveFile(file, bufferURL_)) return std::nullopt;
        current = bufferURL_ / file.filename();
      }
      if (!writeAtomically(*filled, current, true)) return std::nullopt;
    }
  }
  if (!moveFile(current, folder)) return std::nullopt;
  return folder;
}

// Logs every failure, but counts a drop only when the caller asks, since spill() still has its
// record in memory.
bool VernaloScreenRecordingRecordStore::writeAtomically(const std::string& data, const Path& file,
                                                        bool countsFailure) {
  auto written = FileSystem::shared()->writeAtomically(file, data, platform::kOwnerOnlyFileMode);
  if (written) return true;
  lr.error("Screen recording record write failed: " + written.error().message);
  if (countsFailure) countDropped(DropReason::writeFailed);
  return false;
}

// Does nothing once the lock is held or the store is retired; otherwise each call tries again.
// Only the first failure is logged, so retries do not flood the log.
void VernaloScreenRecordingRecordStore::holdOwnBuffer() {
  if (bufferLock_.held() || retired_) return;
  std::string failure = "buffers/ is not a real folder";
  if (makeRealFolders(baseURL_, baseURL_ / "buffers")) {
    auto taken = takeFolderLock(bufferURL_);
    if (taken) {
      bufferLock_ = std::move(*taken);
      return;
    }
    failure = taken.error().message;
  }
  if (bufferLockFailureLogged_) return;
  bufferLockFailureLogged_ = true;
  lr.error("Screen recording cannot hold its buffer's lock (" + failure +
           "); another process may take its buffered records over");
}

void VernaloScreenRecordingRecordStore::releaseOwnBuffer() {
  releaseFolderLock(bufferLock_, bufferURL_, {bufferURL_, waitingFolderURL_});
}

bool VernaloScreenRecordingRecordStore::ensureOwnBuffer() {
  // The lock is tried before the folder is made, so a new buffer does not normally appear without
  // its holder. Failing to get the lock does not fail this call.
  holdOwnBuffer();
  if (makeRealFolders(baseURL_, bufferURL_)) return true;
  lr.error("Screen recording could not make its buffer: " +
           bufferURL_.lexically_relative(baseURL_).string() + " is not a real folder");
  return false;
}

bool VernaloScreenRecordingRecordStore::moveFile(const Path& file, const Path& folder) {
  // A queue folder of this process's tree is made only under the tree's lock.
  (void)registry_.holdOwner(baseURL_);
  if (!makeRealFolders(baseURL_, folder)) {
    // A record is never moved through a link or into anything but a folder: it stays where it is
    // (nothing is lost, so nothing is counted) and a later flush, release or sweep tries again.
    lr.error("Screen recording record move refused, its folder is not a real folder: " +
             file.filename().string());
    return false;
  }
  // The file name is kept, so parseName() gives the same result in the new folder.
  auto moved = FileSystem::shared()->rename(file, folder / file.filename());
  if (moved) return true;
  lr.error(std::string("Screen recording record move failed: ") +
           std::strerror(moved.error().code));
  countDropped(DropReason::writeFailed);
  return false;
}

}  // namespace vernalo
