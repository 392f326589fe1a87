#include "events/storage/BatchEventStorage.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <string>

#include "core/log/SdkLogger.hpp"
#include "events/seams/DroppedEventsSeam.hpp"
#include "events/storage/BatchEventStorageBlocks.hpp"
#include "events/storage/EventConverter.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/DispatchTimer.hpp"
#include "platform/foundation/FileManager.hpp"
#include "platform/foundation/Sandbox.hpp"

namespace vernalo {

using platform::FileManager;

namespace detail {

const BatchEventStorage*& storeInBlockOnThisThread() {
  thread_local const BatchEventStorage* store = nullptr;
  return store;
}

}  // namespace detail

namespace {

constexpr const char* kQueueLabel = "qx.vernalo.batch.storage";

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::min()
                 : std::numeric_limits<std::int64_t>::max();
  }
  return sum;
}

std::int64_t clampedSize(std::uintmax_t size) {
  constexpr auto kMax = static_cast<std::uintmax_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(size, kMax));
}

}  // namespace

// ---- construction ----

std::shared_ptr<BatchEventStorage> BatchEventStorage::shared() {
  // Never destroyed: blocks and timers of the shared store may still run while the process exits.
  static auto* instance = new std::shared_ptr<BatchEventStorage>(
      create(BatchStorageConfiguration{}, platform::Sandbox::caches()));
  return *instance;
}

std::shared_ptr<BatchEventStorage> BatchEventStorage::create(
    const BatchStorageConfiguration& configuration, const Path& cachesDirectory) {
  const Path folder = cachesDirectory / configuration.storageDirectoryName;
  std::shared_ptr<BatchEventStorage> store(new BatchEventStorage(configuration, folder));
  store->setupStorage();
  store->calculateInitialStorageSize();
  store->schedulePeriodicCleanup();
  return store;
}

BatchEventStorage::BatchEventStorage(BatchStorageConfiguration configuration, Path storageURL)
    : configuration_(std::move(configuration)),
      storageURL_(std::move(storageURL)),
      queue_(platform::DispatchQueue::create(kQueueLabel, platform::QueueKind::concurrent)) {}

BatchEventStorage::~BatchEventStorage() {
  if (cleanupTimer_) cleanupTimer_->cancel();
}

void BatchEventStorage::setupStorage() {
  auto created = FileManager::createDirectory(storageURL_, platform::kOwnerOnlyDirectoryMode, true);
  if (created) {
    la.verbose([&] { return "Storage directory created at: " + storageURL_.string(); });
  } else {
    la.error("Failed to create storage directory: " + created.error().message);
  }
}

void BatchEventStorage::calculateInitialStorageSize() {
  std::weak_ptr<BatchEventStorage> weak = weak_from_this();
  queue_->asyncBarrier([weak] {
    auto self = weak.lock();
    if (!self) return;
    detail::StoreBlockMark mark(self.get());
    auto files = self->getEventFiles();
    if (!files) {
      la.error("Failed to calculate initial storage size: " + files.error().message);
      return;
    }
    std::int64_t total = 0;
    for (const auto& file : *files) {
      auto attributes = FileManager::attributes(file);
      if (!attributes) {
        la.error("Failed to calculate initial storage size: " + attributes.error().message);
        return;
      }
      if (attributes->isDirectory) continue;  // never a record file
      total = saturatingAdd(total, clampedSize(attributes->size));
    }
    self->setCounter(total);
    la.verbose(
        [&] { return "Initial storage size calculated: " + std::to_string(total) + " bytes"; });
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
          store->liveEvents();
        });
      });
  cleanupTimer_->resume();
}

// ---- helpers ----

bool BatchEventStorage::insideOwnBlock() const {
  return detail::storeInBlockOnThisThread() == this || queue_->isCurrent();
}

void BatchEventStorage::logReentrantCall(const char* operation) const {
  la.error(std::string("Event queue operation ") + operation +
           " called from inside the queue's own work; refused");
}

BatchEventStorage::Path BatchEventStorage::fileFor(const platform::Uuid& id) const {
  return storageURL_ / (id.uuidString() + "." + configuration_.eventFileExtension);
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

void BatchEventStorage::waitUntilIdle() {
  if (insideOwnBlock()) return;
  queue_->syncBarrier([] {});
}

BatchEventStorage::IndexEntry BatchEventStorage::indexEntryFor(const BatchableEvent& event) {
  return IndexEntry{event.metadata.lane, event.effectiveSessionId().empty(),
                    event.metadata.expiresAt, event.metadata.sizeInBytes};
}

std::expected<std::vector<BatchEventStorage::Path>, platform::FileError>
BatchEventStorage::getEventFiles() const {
  auto entries = FileManager::contentsOfDirectory(storageURL_);
  if (!entries) return std::unexpected(entries.error());
  const std::string extension = "." + configuration_.eventFileExtension;
  std::vector<Path> files;
  files.reserve(entries->size());
  for (auto& entry : *entries) {
    const std::string name = entry.filename().string();
    if (name.empty() || name.front() == '.') continue;  // hidden
    if (entry.extension().string() != extension) continue;
    files.push_back(std::move(entry));
  }
  return files;
}

// ---- admission ----

BatchEventStorage::Result BatchEventStorage::store(const BatchableEvent& input) {
  if (insideOwnBlock()) {
    logReentrantCall("store");
    return std::unexpected(BatchStorageError{BatchStorageError::Kind::reentrantCall, {}});
  }
  return exclusive([&]() -> Result {
    const BatchableEvent event = joiningItsForegroundWindow(input);
    auto encoded = event.encode();
    if (!encoded) {
      return std::unexpected(BatchStorageError{BatchStorageError::Kind::eventEncodingFailed,
                                               encoded.error().describe()});
    }
    const auto bytes = static_cast<std::int64_t>(encoded->size());
    makeRoom(bytes);
    auto written =
        FileManager::writeAtomically(fileFor(event.id), *encoded, platform::kOwnerOnlyFileMode);
    if (!written) return std::unexpected(written.error());
    addToCounter(bytes);
    index_[event.id] = indexEntryFor(event);
    la.verbose([&] {
      return "Stored batch event: " + event.type + " with ID: " + event.id.uuidString() +
             ", size: " + std::to_string(bytes) + " bytes";
    });
    return {};
  });
}

void BatchEventStorage::makeRoom(std::int64_t bytes) {
  const std::int64_t cap = configuration_.maxStorageSize;
  if (saturatingAdd(getCurrentStorageSize(), bytes) <= cap) return;
  if (bytes > cap) {
    // No eviction can make room for a record larger than the whole cap: it is admitted as it is and
    // the queue keeps what it holds (the bundle sender refuses a single over-large event later).
    la.warning([&] {
      return "Queued event of " + std::to_string(bytes) + " bytes exceeds the queue's cap of " +
             std::to_string(cap) + " bytes; stored without eviction";
    });
    return;
  }
  auto live = liveEvents();
  std::stable_sort(live.begin(), live.end(), [](const BatchableEvent& a, const BatchableEvent& b) {
    return a.metadata.createdAt < b.metadata.createdAt;
  });
  std::int64_t evicted = 0;
  for (const auto& event : live) {
    if (saturatingAdd(getCurrentStorageSize(), bytes) <= cap) break;
    if (removeEvent(event.id)) ++evicted;
  }
  DroppedEventsSeam::record("byte_cap", evicted, "");
}

// ---- removal ----

BatchEventStorage::Result BatchEventStorage::removeEvent(const platform::Uuid& eventId) {
  const Path file = fileFor(eventId);
  auto attributes = FileManager::attributes(file);
  if (!attributes) {
    if (attributes.error().code == ENOENT) {
      la.verbose([&] { return "Event file already removed: " + eventId.uuidString(); });
      index_.erase(eventId);
      return {};
    }
    return std::unexpected(attributes.error());
  }
  if (attributes->isDirectory) {
    // Not a record file: deleting it would take a whole folder tree with it.
    platform::FileError error{EISDIR, "remove " + file.string() + ": Is a directory"};
    la.error("Failed to remove event file " + eventId.uuidString() + ": " + error.message);
    return std::unexpected(std::move(error));
  }
  auto removed = FileManager::removeItem(file);
  if (!removed) {
    la.error("Failed to remove event file " + eventId.uuidString() + ": " +
             removed.error().message);
    return std::unexpected(removed.error());
  }
  index_.erase(eventId);
  addToCounter(-clampedSize(attributes->size));
  return {};
}

BatchEventStorage::Result BatchEventStorage::remove(const std::vector<platform::Uuid>& eventIds) {
  if (insideOwnBlock()) {
    logReentrantCall("remove");
    return std::unexpected(BatchStorageError{BatchStorageError::Kind::reentrantCall, {}});
  }
  return exclusive([&]() -> Result {
    for (const auto& id : eventIds) {
      auto removed = removeEvent(id);
      if (!removed) return removed;
      windowMembers_.erase(id);
    }
    la.verbose(
        [&] { return "Removed " + std::to_string(eventIds.size()) + " events from storage"; });
    return {};
  });
}

BatchEventStorage::Result BatchEventStorage::removeAll() {
  if (insideOwnBlock()) {
    logReentrantCall("removeAll");
    return std::unexpected(BatchStorageError{BatchStorageError::Kind::reentrantCall, {}});
  }
  return exclusive([&]() -> Result {
    auto files = getEventFiles();
    if (!files) return std::unexpected(files.error());
    for (const auto& file : *files) {
      // A folder that merely carries the extension is no record; removing it would take its tree.
      if (FileManager::isDirectory(file)) continue;
      auto removed = FileManager::removeItem(file);
      if (!removed) return std::unexpected(removed.error());
    }
    setCounter(0);
    index_.clear();
    indexBuilt_ = true;
    windowMembers_.clear();
    la.verbose("Removed all events from storage");
    return {};
  });
}

// ---- loading, clean-up, metrics ----

std::vector<BatchableEvent> BatchEventStorage::loadAllEvents() {
  auto files = getEventFiles();
  if (!files) {
    la.error("Failed to load events: " + files.error().message);
    return {};
  }
  std::vector<BatchableEvent> events;
  events.reserve(files->size());
  std::int64_t unreadable = 0;
  for (const auto& file : *files) {
    BatchStorageError failure{BatchStorageError::Kind::eventDecodingFailed, {}};
    auto bytes = FileManager::readFile(file);
    if (bytes) {
      auto event = BatchableEvent::decode(*bytes);
      if (event && file.filename() == fileFor(event->id).filename()) {
        events.push_back(std::move(*event));
        continue;
      }
      // A record under another name than its id's could never be removed (removal and rewrites
      // address "<UPPER-ID>.bevent"), so it would be uploaded again on every pass: unreadable.
      failure.cause = event ? "file name does not match the record's id " + event->id.uuidString()
                            : event.error().describe();
    } else {
      failure.cause = bytes.error().message;
    }
    auto attributes = FileManager::attributes(file);
    if (!attributes && attributes.error().code == ENOENT) continue;  // vanished since the listing
    if (attributes && attributes->isDirectory) continue;             // not a record file
    la.error("Failed to load event from " + file.filename().string() + ": " +
             failure.description());
    const std::int64_t size = attributes ? clampedSize(attributes->size) : 0;
    if (FileManager::removeItem(file)) {
      addToCounter(-size);
      ++unreadable;
    }
  }
  DroppedEventsSeam::record("unreadable", unreadable, "");

  std::unordered_map<platform::Uuid, IndexEntry, UuidHash> rebuilt;
  rebuilt.reserve(events.size());
  for (const auto& event : events) rebuilt[event.id] = indexEntryFor(event);
  index_ = std::move(rebuilt);
  indexBuilt_ = true;
  return events;
}

BatchEventStorage::Result BatchEventStorage::cleanup() {
  if (insideOwnBlock()) {
    logReentrantCall("cleanup");
    return std::unexpected(BatchStorageError{BatchStorageError::Kind::reentrantCall, {}});
  }
  exclusive([&] { liveEvents(); });
  return {};
}

std::vector<BatchableEvent> BatchEventStorage::getAllEvents() {
  if (insideOwnBlock()) {
    logReentrantCall("getAllEvents");
    return {};
  }
  return exclusive([&] { return loadAllEvents(); });
}

BatchEventStorage::StorageMetrics BatchEventStorage::getStorageMetrics() {
  if (insideOwnBlock()) {
    logReentrantCall("getStorageMetrics");
    return StorageMetrics{getCurrentStorageSize(), 0, std::nullopt, std::nullopt, {}};
  }
  return exclusive([&] {
    const auto events = loadAllEvents();
    const ReferenceSeconds now = referenceSeconds(platform::Clock::shared()->now());
    StorageMetrics metrics;
    metrics.eventCount = static_cast<std::int64_t>(events.size());
    for (const auto& event : events) {
      ++metrics.typeBreakdown[event.type];
      const double age = now - event.metadata.createdAt;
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
  const auto marker = folder / "endpoint";
  if (FileManager::isDirectory(marker)) return;  // never a marker file
  (void)FileManager::removeItem(marker);
}

}  // namespace vernalo
