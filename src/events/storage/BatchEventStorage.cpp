#include "events/storage/BatchEventStorage.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <limits>
#include <map>
#include <string>

#include "core/log/SdkLogger.hpp"
#include "events/storage/BatchEventStorageBlocks.hpp"
#include "events/storage/EventConverter.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/DispatchTimer.hpp"
#include "platform/dispatch/DispatchWorkItem.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/Sandbox.hpp"
#include "platform/net/HttpHeaders.hpp"

namespace vernalo {

using platform::FileKind;
using platform::FileOperation;
using platform::FileSystem;

namespace detail {

const BatchEventStorage*& storeInBlockOnThisThread() {
  thread_local const BatchEventStorage* store = nullptr;
  return store;
}

}  // namespace detail

namespace {

constexpr const char* kQueueLabel = "qx.vernalo.batch.storage";
constexpr const char* kAckQueueLabel = "qx.vernalo.batch.storage.acks";
constexpr const char* kWriteQueueLabel = "qx.vernalo.batch.storage.write";
constexpr const char* kSyncQueueLabel = "qx.vernalo.batch.storage.sync";
constexpr const char* kRemovedQueueLabel = "qx.vernalo.batch.storage.removed";

// The folder of removed records' files beside the store's folder `folder`: ".<name>.removed".
std::filesystem::path removedFolderOf(const std::filesystem::path& folder) {
  return folder.parent_path() / ("." + folder.filename().string() + ".removed");
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::min()
                 : std::numeric_limits<std::int64_t>::max();
  }
  return sum;
}

std::int64_t clampedSize(std::uint64_t size) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(size, kMax));
}

}  // namespace

// ---- construction ----

std::shared_ptr<BatchEventStorage> BatchEventStorage::create(
    const BatchStorageConfiguration& configuration, const Path& cachesDirectory,
    Neighbours neighbours) {
  const Path folder = cachesDirectory / configuration.storageDirectoryName;
  std::shared_ptr<BatchEventStorage> store(
      new BatchEventStorage(configuration, folder, std::move(neighbours)));
  store->setupStorage();
  store->calculateInitialStorageSize();
  store->schedulePeriodicCleanup();
  return store;
}

BatchEventStorage::BatchEventStorage(BatchStorageConfiguration configuration, Path storageURL,
                                     Neighbours neighbours)
    : configuration_(std::move(configuration)),
      storageURL_(std::move(storageURL)),
      removedURL_(removedFolderOf(storageURL_)),
      neighbours_(std::move(neighbours)),
      queue_(platform::DispatchQueue::create(kQueueLabel, platform::QueueKind::concurrent)),
      ackQueue_(platform::DispatchQueue::create(kAckQueueLabel, platform::QueueKind::serial,
                                                platform::Qos::utility)),
      writeQueue_(platform::DispatchQueue::create(kWriteQueueLabel, platform::QueueKind::serial,
                                                  platform::Qos::utility)),
      syncQueue_(platform::DispatchQueue::create(kSyncQueueLabel, platform::QueueKind::serial,
                                                 platform::Qos::utility)),
      removedQueue_(platform::DispatchQueue::create(kRemovedQueueLabel, platform::QueueKind::serial,
                                                    platform::Qos::background)),
      evictions_(configuration_.maxStorageSize,
                 [this](double delaySeconds) { scheduleEvictionLines(delaySeconds); }) {}

BatchEventStorage::~BatchEventStorage() {
  if (cleanupTimer_) cleanupTimer_->cancel();
  if (holdDeadline_) holdDeadline_->cancel();
}

void BatchEventStorage::setupStorage() {
  // An existing folder is tightened to owner-only too; a link in its place is refused, never
  // followed.
  auto created = platform::Sandbox::makeFolder(storageURL_, /*enforceMode=*/true);
  if (created) {
    la.verbose([&] { return "Storage directory created at: " + storageURL_.string(); });
  } else {
    la.error("Failed to create storage directory: " + created.error().message);
  }
  // Files a removal left there before the process ended are deleted now; without the folder, each
  // removal deletes its files in place.
  auto removed = platform::Sandbox::makeFolder(removedURL_, /*enforceMode=*/true);
  removedFolderMade_ = removed.has_value();
  if (removedFolderMade_) {
    emptyRemoved();
  } else {
    la.warning("Could not create the folder of removed event files; removals delete in place: " +
               removed.error().message);
  }
}

void BatchEventStorage::calculateInitialStorageSize() {
  std::weak_ptr<BatchEventStorage> weak = weak_from_this();
  queue_->asyncBarrier([weak] {
    auto self = weak.lock();
    if (!self) return;
    detail::StoreBlockMark mark(self.get());
    // What a writer killed or cut off left under a hidden temporary name never was a record:
    // removed quietly, whatever its age (no write of this store is on its way yet, and one process
    // serves a queue folder).
    (void)FileSystem::shared()->sweepLeftoverWrites(self->storageURL_);
    // The folder's records are read once here; later operations decide from the index. The
    // counter starts as the bytes of the records loaded.
    auto loaded = self->loadEachEvent({});
    if (!loaded) {
      la.error("Failed to calculate initial storage size: " + loaded.error().message);
      return;
    }
    la.verbose([&] {
      return "Initial storage size calculated: " + std::to_string(self->getCurrentStorageSize()) +
             " bytes";
    });
  });
}

void BatchEventStorage::schedulePeriodicCleanup() {
  // The timer only posts; the clean-up itself runs as a barrier block on the store's own queue, so
  // it never overlaps another operation. Both hold the store weakly.
  std::weak_ptr<BatchEventStorage> weak = weak_from_this();
  const auto interval = std::chrono::duration_cast<platform::Clock::Duration>(
      std::chrono::duration<double>(kBatchStorageCleanupInterval));
  cleanupTimer_ = platform::DispatchTimer::create(
      platform::DispatchQueue::global(platform::Qos::utility), interval, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->queue_->asyncBarrier([weak] {
          auto store = weak.lock();
          if (!store) return;
          detail::StoreBlockMark mark(store.get());
          (void)store->loadEachEvent({});
          store->deleteExpired(detail::nowSeconds());
        });
      });
  cleanupTimer_->resume();
}

// ---- helpers ----

bool BatchEventStorage::insideOwnBlock() const {
  return detail::storeInBlockOnThisThread() == this || queue_->isCurrent();
}

BatchEventStorage::Path BatchEventStorage::fileFor(const platform::Uuid& id) const {
  return storageURL_ / nameFor(id);
}

std::string BatchEventStorage::nameFor(const platform::Uuid& id) const {
  std::string name = id.uuidString();
  name += '.';
  name += configuration_.eventFileExtension;
  return name;
}

void BatchEventStorage::addToCounter(std::int64_t delta) {
  std::int64_t current = currentStorageSize_.load(std::memory_order_relaxed);
  std::int64_t next = 0;
  do {
    next = std::max<std::int64_t>(saturatingAdd(current, delta), 0);
  } while (!currentStorageSize_.compare_exchange_weak(current, next, std::memory_order_relaxed));
}

void BatchEventStorage::setCounter(std::int64_t value) {
  currentStorageSize_.store(std::max<std::int64_t>(value, 0), std::memory_order_relaxed);
}

std::int64_t BatchEventStorage::getCurrentStorageSize() const {
  return currentStorageSize_.load(std::memory_order_relaxed);
}

void BatchEventStorage::account(const BatchableEvent& event, std::int64_t bytes) {
  addToCounter(bytes);
  index_.put(event, bytes);
  if (isHeld(event.id)) index_.setHeld(event.id, true);
}

void BatchEventStorage::noteStored(const BatchableEvent& event, std::size_t bytes) {
  account(event, static_cast<std::int64_t>(bytes));
  la.verbose([&] {
    return "Stored batch event: " + event.type + " with ID: " + event.id.uuidString() +
           ", size: " + std::to_string(bytes) + " bytes";
  });
}

void BatchEventStorage::waitUntilIdle() {
  if (insideOwnBlock()) return;
  // The blocks queued so far, the writes and syncs their commits handed on, and the blocks that
  // settle those.
  queue_->syncBarrier([] {});
  writeQueue_->sync([] {});
  syncQueue_->sync([] {});
  queue_->syncBarrier([] {});
  removedQueue_->sync([] {});
}

void BatchEventStorage::ensureIndex() {
  if (!indexBuilt_) (void)loadEachEvent({});
}

std::expected<std::vector<BatchEventStorage::Path>, platform::FileError>
BatchEventStorage::getEventFiles() const {
  // Temporary files of record writes that a crash interrupted: never counted, swept once old.
  (void)FileSystem::shared()->sweepInterruptedWrites(storageURL_, platform::Clock::shared()->now());
  auto entries = FileSystem::shared()->list(storageURL_);
  if (!entries) return std::unexpected(entries.error());
  const std::string extension = "." + configuration_.eventFileExtension;
  std::vector<Path> files;
  files.reserve(entries->size());
  for (const auto& entry : *entries) {
    if (entry.name.empty() || entry.name.front() == '.') continue;  // hidden
    Path file = storageURL_ / entry.name;
    if (file.extension().string() != extension) continue;
    // Only regular files are records. A link (wherever it points), a folder, a pipe or a device
    // that carries the extension is not ours: never opened, counted or deleted.
    if (entry.kind != FileKind::regular) {
      la.warning("Skipped queue folder entry " + entry.name + ": not a regular file");
      continue;
    }
    files.push_back(std::move(file));
  }
  return files;
}

// ---- admission ----

std::expected<std::string, BatchStorageFailure> BatchEventStorage::encodeRecord(
    const BatchableEvent& event) const {
  auto encoded = event.encode();
  if (!encoded) {
    return std::unexpected(BatchStorageError{BatchStorageError::Kind::eventEncodingFailed,
                                             encoded.error().describe(), std::nullopt});
  }
  if (encoded->size() > kMaxEventFileSize) {
    // Stored, it would be deleted as unreadable at the next load.
    return std::unexpected(BatchStorageError{
        BatchStorageError::Kind::eventEncodingFailed,
        "the record's " + std::to_string(encoded->size()) + " bytes exceed the largest " +
            std::to_string(kMaxEventFileSize) + " bytes the queue reads back",
        std::nullopt});
  }
  // Its write would fail at the process's file-size limit: refused now, so nothing is evicted or
  // held at the cap for a record that can never be stored.
  if (auto beyond = FileSystem::beyondFileSizeLimit(fileFor(event.id), encoded->size())) {
    reportDropped("write_failed", 1, "");
    return std::unexpected(
        BatchStorageError{BatchStorageError::Kind::fileWriteFailed, beyond->message, *beyond});
  }
  return std::move(*encoded);
}

BatchEventStorage::Result BatchEventStorage::writeRecord(const BatchableEvent& event,
                                                         const std::string& encoded) {
  // A commit may still be writing the id's file.
  if (unsynced_.contains(event.id)) writeOutstanding();
  const Path path = fileFor(event.id);
  auto written =
      writeFiles({FileToWrite{&path, encoded, index_.find(event.id) != nullptr}}, nullptr);
  return settleWrite(event, encoded.size(), std::move(written.front()));
}

std::vector<FileSystem::Result<void>> BatchEventStorage::writeFiles(
    const std::vector<FileToWrite>& records, std::vector<std::size_t>* syncLater) const {
  // The folder is made again (through the sandbox's checks) when a cleaner removed it, so records
  // are taken again; where it may not be, nothing is written.
  if (auto folder = platform::Sandbox::makeFolder(storageURL_, /*enforceMode=*/true); !folder) {
    return std::vector<FileSystem::Result<void>>(records.size(), std::unexpected(folder.error()));
  }
  const auto fileSystem = FileSystem::shared();
  std::vector<FileSystem::Result<void>> results(records.size());
  std::vector<std::size_t> replaced;
  std::vector<std::size_t> created;
  std::vector<FileSystem::NewFile> newFiles;
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Synced here: temporary file, sync, rename, as a replacement goes (in phases, so the lot pays
    // about one journal commit).
    if (syncLater == nullptr || records[i].replace) {
      replaced.push_back(i);
      continue;
    }
    created.push_back(i);
    newFiles.push_back(FileSystem::NewFile{*records[i].path, records[i].encoded});
  }
  // Synced later by their own names, which only ever hold the whole record (a kill leaves no
  // name, or a hidden one the next open sweeps) and never overwrite a file found there; content
  // and names are durable with the group's syncs, the files' before the folder's.
  auto outcomes = fileSystem->writeWholeNewFilesForSync(newFiles, platform::kOwnerOnlyFileMode);
  for (std::size_t k = 0; k < created.size(); ++k) {
    const std::size_t i = created[k];
    auto& written = outcomes[k];
    if (written) {
      syncLater->push_back(i);
    } else if (written.error().operation == FileOperation::link && written.error().code == EEXIST) {
      replaced.push_back(i);  // a file the index did not know of: replaced atomically
    } else {
      results[i] = std::move(written);
    }
  }
  if (!replaced.empty()) {
    std::sort(replaced.begin(), replaced.end());  // in the records' order
    std::vector<FileSystem::Replacement> replacements;
    replacements.reserve(replaced.size());
    for (const std::size_t i : replaced) {
      replacements.push_back(FileSystem::Replacement{*records[i].path, records[i].encoded});
    }
    auto replacedOutcomes =
        fileSystem->replaceAllAtomically(replacements, platform::kOwnerOnlyFileMode);
    for (std::size_t k = 0; k < replaced.size(); ++k) {
      results[replaced[k]] = std::move(replacedOutcomes[k]);
    }
  }
  return results;
}

BatchEventStorage::Result BatchEventStorage::settleWrite(const BatchableEvent& event,
                                                         std::size_t bytes,
                                                         FileSystem::Result<void> written) {
  if (!written) {
    const platform::FileError& error = written.error();
    const bool full = error.code == ENOSPC || error.code == EDQUOT;
    reportDropped(full ? "disk_full" : "write_failed", 1, "");
    return std::unexpected(
        BatchStorageError{BatchStorageError::Kind::fileWriteFailed, error.message, error});
  }
  // In place and read back from now on (its request may be sent twice), though its name is durable
  // only after the folder sync that acknowledges it.
  noteStored(event, bytes);
  return {};
}

BatchEventStorage::Result BatchEventStorage::syncRecordNames() {
  auto synced = FileSystem::shared()->syncFolder(storageURL_);
  if (synced) return {};
  // The files are in place and counted, but may not survive a power cut: not stored.
  return std::unexpected(BatchStorageError{BatchStorageError::Kind::fileWriteFailed,
                                           synced.error().message, synced.error()});
}

BatchEventStorage::Result BatchEventStorage::store(const BatchableEvent& input) {
  return exclusive("store", [&]() -> Result {
    const std::optional<BatchableEvent> filled = joiningItsForegroundWindow(input);
    const BatchableEvent& event = filled ? *filled : input;
    auto encoded = encodeRecord(event);
    if (!encoded) return std::unexpected(encoded.error());
    makeRoom(static_cast<std::int64_t>(encoded->size()));
    if (auto written = writeRecord(event, *encoded); !written) return written;
    return syncRecordNames();
  });
}

void BatchEventStorage::makeRoom(std::int64_t bytes, std::int64_t reserved) {
  const std::int64_t cap = configuration_.maxStorageSize;
  if (fitsUnderCap(bytes, reserved)) return;
  if (bytes > cap) {
    // No eviction can make room for a record larger than the whole cap: it is admitted as it is and
    // the queue keeps what it holds (the bundle sender refuses a single over-large event later).
    la.warning([&] {
      return "Queued event of " + std::to_string(bytes) + " bytes exceeds the queue's cap of " +
             std::to_string(cap) + " bytes; stored without eviction";
    });
    return;
  }
  ensureIndex();
  const ReferenceSeconds now = detail::nowSeconds();
  deleteExpired(now);
  evictOldest(bytes, reserved, now, [](BatchEventIndex::Handle) { return true; });
}

bool BatchEventStorage::makeRoomOfStalledLanes(std::int64_t bytes, std::int64_t reserved,
                                               const std::optional<std::string>& lane,
                                               ReferenceSeconds now) {
  ensureIndex();
  std::optional<BatchEventIndex::Handle> own =
      lane ? index_.laneHandle(*lane)
           : std::optional<BatchEventIndex::Handle>(BatchEventIndex::kNone);
  evictOldest(bytes, reserved, now, [&](BatchEventIndex::Handle handle) {
    if (own && handle == *own) return false;
    if (handle == BatchEventIndex::kNone) return true;  // no lane: nothing uploads it
    const auto drained = lastDrained_.find(index_.text(handle));
    return drained == lastDrained_.end() || now - drained->second >= kHoldWithoutProgress;
  });
  return fitsUnderCap(bytes, reserved);
}

template <class Evictable>
void BatchEventStorage::evictOldest(std::int64_t bytes, std::int64_t reserved, ReferenceSeconds now,
                                    Evictable evictable) {
  // The oldest live record of the lanes taken goes first; one whose deletion fails is passed over.
  // Each lane's order is walked from its front with a cursor: a removal takes the record out of
  // the order, so the cursor moves on only past a record that stays.
  std::vector<BatchEventIndex::Handle> lanes;
  for (const auto handle : index_.lanes()) {
    if (evictable(handle)) lanes.push_back(handle);
  }
  std::vector<std::size_t> cursors(lanes.size(), 0);
  std::map<std::string, EvictionReport::Tally> evicted;
  while (!fitsUnderCap(bytes, reserved)) {
    std::optional<std::size_t> oldest;
    BatchEventIndex::Place oldestPlace;
    for (std::size_t k = 0; k < lanes.size(); ++k) {
      const auto& order = index_.order(lanes[k]);
      while (cursors[k] < order.size()) {
        const auto* record = index_.find(order[cursors[k]].id);
        if (record && !(now > record->expiresAt) && !unsynced_.contains(order[cursors[k]].id)) {
          break;
        }
        // Expired, its deletion failed, or not acknowledged yet (its commit still syncs it): not
        // live.
        ++cursors[k];
      }
      if (cursors[k] == order.size()) continue;
      if (!oldest || BatchEventIndex::before(order[cursors[k]], oldestPlace)) {
        oldest = k;
        oldestPlace = order[cursors[k]];
      }
    }
    if (!oldest) break;
    const std::string lane = laneOf(oldestPlace.id);
    if (removeEvent(oldestPlace.id)) {
      evicted[lane].add(oldestPlace.createdAt);
    } else {
      ++cursors[*oldest];
    }
  }
  reportEvictions("byte_cap", evicted, now);
}

bool BatchEventStorage::fitsUnderCap(std::int64_t bytes, std::int64_t reserved) const {
  return saturatingAdd(saturatingAdd(getCurrentStorageSize(), reserved), bytes) <=
         configuration_.maxStorageSize;
}

std::string BatchEventStorage::laneOf(const platform::Uuid& id) const {
  const IndexEntry* entry = index_.find(id);
  return entry == nullptr || entry->lane == BatchEventIndex::kNone ? std::string()
                                                                   : index_.text(entry->lane);
}

void BatchEventStorage::reportDropped(std::string_view reason, std::int64_t count,
                                      std::string_view detail) const {
  if (count <= 0 || !neighbours_.dropped) return;
  neighbours_.dropped(reason, count, detail);
}

void BatchEventStorage::reportEvictions(const char* reason,
                                        const std::map<std::string, EvictionReport::Tally>& perLane,
                                        ReferenceSeconds now) {
  std::int64_t total = 0;
  for (const auto& entry : perLane) total += entry.second.count;
  if (total <= 0) return;
  evictions_.note(reason, perLane, now);
  reportDropped(reason, total, "");
}

void BatchEventStorage::scheduleEvictionLines(double delaySeconds) {
  std::weak_ptr<BatchEventStorage> weak = weak_from_this();
  (void)queue_->asyncAfter(std::chrono::duration_cast<platform::Clock::Duration>(
                               std::chrono::duration<double>(delaySeconds)),
                           [weak] {
                             if (auto self = weak.lock())
                               self->evictions_.flush(detail::nowSeconds());
                           });
}

// ---- removal ----

BatchEventStorage::Result BatchEventStorage::removeEvent(const platform::Uuid& eventId,
                                                         Retired* retired) {
  // A commit may still be writing its file: written first, so that it is not left behind.
  if (unsynced_.contains(eventId)) writeOutstanding();
  const std::string name = nameFor(eventId);
  const auto fileSystem = FileSystem::shared();
  // No stat first: the index knows what the file counts for, and the unlink itself tells a file
  // already gone (ENOENT) and refuses a folder in the record's place (EISDIR), never taking it
  // (nor does the second name: a folder is never linked).
  const bool linked = retired != nullptr && removedFolderMade_ &&
                      fileSystem->link(storageURL_ / name, removedURL_ / name).has_value();
  auto removed = fileSystem->remove(storageURL_ / name);
  if (linked && removed) {
    const IndexEntry* known = index_.find(eventId);
    retired->names.push_back(name);
    retired->bytes += known != nullptr ? known->fileBytes : 0;
  } else if (linked) {
    (void)fileSystem->remove(removedURL_ / name);  // the record stays, under its one name
  }
  if (!removed && removed.error().code != ENOENT) {
    la.error("Failed to remove event file " + eventId.uuidString() + ": " +
             removed.error().message);
    return std::unexpected(removed.error());
  }
  if (removed) {
    const IndexEntry* known = index_.find(eventId);
    addToCounter(-(known != nullptr ? known->fileBytes : 0));
  } else {
    la.verbose([&] { return "Event file already removed: " + eventId.uuidString(); });
  }
  index_.erase(eventId);
  recent_.forget(name);
  return {};
}

BatchEventStorage::Result BatchEventStorage::remove(const std::vector<platform::Uuid>& eventIds) {
  // The work after the block (the folder sync, the retiring) still needs the store: a caller that
  // reaches it through a holder letting it go meanwhile (a stop, a test's end) must not free it
  // under this call.
  const auto keep = shared_from_this();
  bool removing = false;
  Retired retired;
  const Result outcome = exclusive("remove", [&]() -> Result {
    Result removed;
    const ReferenceSeconds now = detail::nowSeconds();
    for (const auto& id : eventIds) {
      const IndexEntry* entry = index_.find(id);
      if (entry != nullptr && entry->lane != BatchEventIndex::kNone) {
        lastDrained_[index_.text(entry->lane)] = now;  // its lane's uploads move
      }
      removed = removeEvent(id, &retired);
      if (!removed) break;
      windowMembers_.erase(id);
    }
    if (!eventIds.empty()) {
      removing = true;
      noteRemoval(true);
    }
    return removed;
  });
  // Removed records must not come back after a power cut, to be uploaded a second time. Synced
  // here, after the block: the store's other operations need not wait for the disk behind it.
  if (removing) (void)FileSystem::shared()->syncFolder(storageURL_);
  if (!retired.names.empty()) retire(std::move(retired));
  if (!outcome) return outcome;
  la.verbose([&] { return "Removed " + std::to_string(eventIds.size()) + " events from storage"; });
  return {};
}

void BatchEventStorage::retire(Retired retired) {
  std::vector<std::string> due;
  {
    std::lock_guard lock(pendingMutex_);
    retired_.names.insert(retired_.names.end(), std::make_move_iterator(retired.names.begin()),
                          std::make_move_iterator(retired.names.end()));
    retired_.bytes = saturatingAdd(retired_.bytes, retired.bytes);
    due = takeRetiredLocked();
  }
  if (!due.empty()) deleteRetired(std::move(due));
}

std::vector<std::string> BatchEventStorage::takeRetiredLocked() {
  if (deletingRetired_ || retired_.names.empty()) return {};
  const bool commitsOnTheirWay = commitsInFlight_ > 0 || groupWriting_ || commitQueued_;
  if (commitsOnTheirWay && retired_.bytes <= configuration_.maxStorageSize) return {};
  deletingRetired_ = true;
  retired_.bytes = 0;
  return std::exchange(retired_.names, {});
}

void BatchEventStorage::deleteRetired(std::vector<std::string> names) {
  std::weak_ptr<BatchEventStorage> weak = weak_from_this();
  removedQueue_->async([weak, folder = removedURL_, names = std::move(names)] {
    const auto fileSystem = FileSystem::shared();
    for (const auto& name : names) (void)fileSystem->remove(folder / name);
    auto self = weak.lock();
    if (!self) return;  // what is left there goes at the next start
    std::vector<std::string> due;
    {
      std::lock_guard lock(self->pendingMutex_);
      self->deletingRetired_ = false;
      due = self->takeRetiredLocked();
    }
    if (!due.empty()) self->deleteRetired(std::move(due));
  });
}

void BatchEventStorage::emptyRemoved() {
  removedQueue_->async([folder = removedURL_] {
    const auto fileSystem = FileSystem::shared();
    auto entries = fileSystem->list(folder);
    if (!entries) return;
    for (const auto& entry : *entries) {
      if (entry.kind == FileKind::regular) (void)fileSystem->remove(folder / entry.name);
    }
  });
}

BatchEventStorage::Result BatchEventStorage::removeAll() {
  return exclusive("removeAll", [&]() -> Result {
    const auto fileSystem = FileSystem::shared();
    writeOutstanding();  // every file handed on is in place, and goes too
    auto files = getEventFiles();
    if (!files) return std::unexpected(files.error());
    Result outcome;
    for (const auto& file : *files) {
      auto removed = fileSystem->remove(file);
      if (!removed && removed.error().code != ENOENT) {
        outcome = std::unexpected(removed.error());
        break;
      }
    }
    if (!files->empty()) (void)fileSystem->syncFolder(storageURL_);
    noteRemoval(true);
    if (!outcome) return outcome;
    setCounter(0);
    index_.clear();
    recent_.clear();
    indexBuilt_ = true;
    windowMembers_.clear();
    la.verbose("Removed all events from storage");
    return {};
  });
}

// ---- loading, clean-up, metrics ----

std::vector<BatchableEvent> BatchEventStorage::loadAllEvents() {
  std::vector<BatchableEvent> events;
  loadEachEvent([&events](BatchableEvent& event) { events.push_back(std::move(event)); });
  return events;
}

std::expected<void, platform::FileError> BatchEventStorage::loadEachEvent(
    const std::function<void(BatchableEvent&)>& visit) {
  writeOutstanding();  // the folder as the index has it: no file of a commit missing or half
                       // written
  auto files = getEventFiles();
  if (!files) {
    la.error("Failed to load events: " + files.error().message);
    return std::unexpected(files.error());
  }
  // Of two records with one id, the later in listing order wins.
  index_.clear();
  std::int64_t unreadable = 0;
  std::int64_t loadedBytes = 0;
  for (const auto& file : *files) {
    std::optional<BatchableEvent> event;
    std::int64_t bytes = 0;
    if (readRecordFile(file, file.filename().string(), event, unreadable, bytes) !=
        FileRead::loaded) {
      continue;
    }
    loadedBytes = saturatingAdd(loadedBytes, bytes);
    index_.put(*event, bytes);
    if (visit) visit(*event);
  }
  reportDropped("unreadable", unreadable, "");
  for (const auto& member : windowMembers_) index_.setHeld(member.first, true);
  for (const auto& entry : unsynced_) index_.setHeld(entry.first, true);
  indexBuilt_ = true;
  // What was loaded is what the queue holds: files kept for a later pass, and whatever is not a
  // record, are not counted until a load reads them.
  setCounter(loadedBytes);
  return {};
}

BatchEventStorage::FileRead BatchEventStorage::readRecordFile(const Path& file,
                                                              const std::string& name,
                                                              std::optional<BatchableEvent>& event,
                                                              std::int64_t& unreadable,
                                                              std::int64_t& bytesRead) {
  const auto fileSystem = FileSystem::shared();
  BatchStorageError failure{BatchStorageError::Kind::eventDecodingFailed, {}, std::nullopt};
  auto bytes = fileSystem->readFile(file, kMaxEventFileSize);
  if (bytes) {
    auto decoded = recent_.decode(name, *bytes);
    if (!decoded) {
      failure.cause = decoded.error().describe();
    } else if (keptUnderItsOwnName(file, name, *decoded, failure.cause)) {
      event = std::move(*decoded);
      bytesRead = static_cast<std::int64_t>(bytes->size());
      return FileRead::loaded;
    } else if (failure.cause.empty()) {
      return FileRead::keptOnDisk;  // a sound record whose rename failed: read again next time
    }
  } else if (bytes.error().code == ENOENT) {
    return FileRead::gone;  // vanished since the listing
  } else {
    // Unreadable means content that cannot be decoded. A file the system would not read (no
    // permission, too many open files, an I/O error, larger than any record) stays on disk and is
    // tried again by the next load.
    la.error("Could not read event file " + name +
             " now; kept for a later pass: " + bytes.error().message);
    return FileRead::keptOnDisk;
  }
  auto found = fileSystem->status(file);
  if (!found && found.error().code == ENOENT) return FileRead::gone;       // vanished meanwhile
  if (found && found->kind == FileKind::directory) return FileRead::gone;  // not a record file
  la.error("Failed to load event from " + name + ": " + failure.description());
  const std::int64_t size = found ? clampedSize(found->size) : 0;
  if (fileSystem->remove(file)) {
    addToCounter(-size);
    ++unreadable;
  }
  return FileRead::gone;
}

bool BatchEventStorage::keptUnderItsOwnName(const Path& file, const std::string& name,
                                            const BatchableEvent& event, std::string& cause) {
  const std::string properName = nameFor(event.id);
  if (name == properName) return true;
  // Removal and rewrites address "<UPPER-ID>.bevent": a record under any other name would be
  // uploaded again on every pass. Under its own id in another letter case it is moved there.
  if (!platform::equalsIgnoringCase(name, properName)) {
    cause = "file name does not match the record's id " + event.id.uuidString();
    return false;
  }
  const auto fileSystem = FileSystem::shared();
  const Path proper = storageURL_ / properName;
  auto existing = fileSystem->status(proper);
  if (existing) {
    cause = "the record's id " + event.id.uuidString() + " has its own file already";
    return false;
  }
  if (existing.error().code != ENOENT) return false;  // cannot tell now: kept for a later pass
  if (auto renamed = fileSystem->rename(file, proper); !renamed) {
    la.error("Could not rename event file " + name + " to " + properName + ": " +
             renamed.error().message);
    return false;
  }
  (void)fileSystem->syncFolder(storageURL_);
  la.info("Renamed event file " + name + " to " + properName);
  return true;
}

BatchEventStorage::Result BatchEventStorage::cleanup() {
  return exclusive("cleanup", [&]() -> Result {
    (void)loadEachEvent({});
    deleteExpired(detail::nowSeconds());
    return {};
  });
}

std::vector<BatchableEvent> BatchEventStorage::getAllEvents() {
  return exclusive("getAllEvents", [&] { return loadAllEvents(); });
}

BatchEventStorage::StorageMetrics BatchEventStorage::getStorageMetrics() {
  return exclusive("getStorageMetrics", [&] {
    StorageMetrics metrics;
    std::vector<ReferenceSeconds> created;
    loadEachEvent([&](BatchableEvent& event) {
      ++metrics.eventCount;
      ++metrics.typeBreakdown[event.type];
      created.push_back(event.metadata.createdAt);
    });
    const ReferenceSeconds now = detail::nowSeconds();
    for (const ReferenceSeconds createdAt : created) {
      const double age = now - createdAt;
      if (!metrics.oldestEventAge || age > *metrics.oldestEventAge) metrics.oldestEventAge = age;
      if (!metrics.newestEventAge || age < *metrics.newestEventAge) metrics.newestEventAge = age;
    }
    metrics.totalStorageSize = getCurrentStorageSize();
    return metrics;
  });
}

// ---- the older build's marker ----

std::filesystem::path VernaloEventQueueEndpoint::queueDirectory() {
  return platform::Sandbox::caches() / kBatchStorageDirectoryName;
}

void VernaloEventQueueEndpoint::remove(const std::filesystem::path& folder) {
  // A folder of that name is never removed (the file system refuses it).
  (void)FileSystem::shared()->remove(folder / "endpoint");
}

}  // namespace vernalo
