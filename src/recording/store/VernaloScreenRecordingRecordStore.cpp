#include "recording/store/VernaloScreenRecordingRecordStore.hpp"

#include <algorithm>
#include <cerrno>

#include "platform/foundation/Sandbox.hpp"
#include "recording/store/VernaloRecordStoreLog.hpp"
#include "recording/store/VernaloRecordStoreNames.hpp"

namespace vernalo {

using namespace recordstore;
using platform::FileKind;
using platform::FileSystem;

namespace {

constexpr std::uint64_t kMaxMarkerBytes = 4096;

}  // namespace

std::shared_ptr<VernaloScreenRecordingRecordStore> VernaloScreenRecordingRecordStore::create(
    VernaloRecordStoreRegistry& registry,
    std::shared_ptr<VernaloScreenRecordingTelemetry> telemetry, ModeFunction mode,
    HostSessionFunction hostSession, SampleStateFunction sampleState,
    VernaloStateSampleClock sampleClock, OpenRecordingIdFunction openRecordingId,
    std::optional<VernaloLane> lane, std::optional<Path> rootDirectory) {
  std::shared_ptr<VernaloScreenRecordingRecordStore> store(new VernaloScreenRecordingRecordStore(
      registry, std::move(telemetry), std::move(mode), std::move(hostSession),
      std::move(sampleState), std::move(sampleClock), std::move(openRecordingId), std::move(lane),
      rootDirectory.value_or(defaultRootDirectory())));
  // Last: from here on other stores over the tree see this buffer as live.
  registry.add(store, store->baseURL_, store->bufferName_, store->laneId_);
  return store;
}

VernaloScreenRecordingRecordStore::VernaloScreenRecordingRecordStore(
    VernaloRecordStoreRegistry& registry,
    std::shared_ptr<VernaloScreenRecordingTelemetry> telemetry, ModeFunction mode,
    HostSessionFunction hostSession, SampleStateFunction sampleState,
    VernaloStateSampleClock sampleClock, OpenRecordingIdFunction openRecordingId,
    std::optional<VernaloLane> lane, Path root)
    : registry_(registry),
      io_(platform::DispatchQueue::create("screenRecording.io", platform::QueueKind::serial,
                                          platform::Qos::utility)),
      telemetry_(std::move(telemetry)),
      baseURL_(std::move(root) / "screenrecording"),
      generationId_(registry.mintGenerationId()),
      laneId_(lane ? std::optional(lane->id()) : std::nullopt),
      bufferName_(bufferNameOf(laneId_, generationId_)),
      bufferURL_(baseURL_ / "buffers" / bufferName_),
      waitingFolderURL_(baseURL_ / "waiting" / bufferName_),
      lane_(std::move(lane)),
      mode_(std::move(mode)),
      hostSession_(std::move(hostSession)),
      sampleState_(std::move(sampleState)),
      sampleClock_(std::move(sampleClock)),
      openRecordingId_(std::move(openRecordingId)) {
  bool unreadable = false;
  auto stored = readLaneMarker(baseURL_, unreadable);
  if (unreadable) {
    logProgress([] {
      return "Screen recording cannot read the stored lane yet; `records/` waits and this install "
             "queues apart";
    });
  }
  homeLaneId_ = stored ? stored : (unreadable ? std::nullopt : laneId_);
  const Path laneQueue =
      (!laneId_ || laneId_ == homeLaneId_) ? Path("records") : Path("lanes") / *laneId_ / "records";
  sharedQueueURL_ = baseURL_ / laneQueue;
  ownQueuesURL_ = baseURL_ / "queues" / registry.ownerOf(baseURL_);
  queueURL_ = ownQueuesURL_ / laneQueue;
  memory_ = registry.stateMemory(baseURL_);
}

VernaloScreenRecordingRecordStore::~VernaloScreenRecordingRecordStore() = default;

VernaloScreenRecordingRecordStore::Path VernaloScreenRecordingRecordStore::defaultRootDirectory() {
  return platform::Sandbox::applicationSupport();
}

void VernaloScreenRecordingRecordStore::prepare() {
  io_->async([self = shared_from_this()] { self->prepareOnIO(); });
}

void VernaloScreenRecordingRecordStore::setRecordsQueuedObserver(
    std::function<void(int)> observer) {
  io_->async([self = shared_from_this(), observer = std::move(observer)]() mutable {
    self->onRecordsQueued_ = observer ? std::move(observer) : [](int) {};
  });
}

void VernaloScreenRecordingRecordStore::setCapsDueObserver(std::function<void()> observer) {
  io_->async([self = shared_from_this(), observer = std::move(observer)]() mutable {
    self->onCapsDue_ = observer ? std::move(observer) : [] {};
  });
}

void VernaloScreenRecordingRecordStore::prepareOnIO() {
  {
    // What marker writes cut off by a kill left under hidden temporary names; a buffer's or a
    // queue's goes with the folder that holds it, once that folder is known to be dead.
    std::lock_guard sweep(registry_.bufferSweepLock());
    (void)sweepMarkerWrites(baseURL_);
  }
  // Only real folders hold records: whatever stands in their place is removed as itself. Each is
  // made only once its owner's lock is held.
  holdOwnBuffer();
  (void)makeRealFolders(baseURL_, bufferURL_);
  (void)registry_.holdOwner(baseURL_);
  (void)makeRealFolders(baseURL_, queueURL_);
  for (const auto& tree : {baseURL_, ownQueuesURL_}) {
    for (const auto& queue : queueDirectories(tree, homeLaneId_)) sweepNonRecords(queue.url);
  }
  const int recovered = sweepDeadBuffers(std::nullopt, false);
  const int taken = takeOverQueues();
  deleteDeadWaitingFolders();
  storeLanes();
  if (recovered > 0) {
    logProgress([&] {
      return "Screen recording recovered " + std::to_string(recovered) +
             " buffered records of earlier installs";
    });
  }
  if (taken > 0) {
    logProgress([&] {
      return "Screen recording took over " + std::to_string(taken) +
             " queued records of processes that ended";
    });
  }
  if (recovered + taken > 0) onRecordsQueued_(recovered + taken);
  onCapsDue_();
}

std::vector<VernaloScreenRecordingRecordStore::Path>
VernaloScreenRecordingRecordStore::deadBufferCandidates() {
  const auto listed = entriesOf(baseURL_ / "buffers");
  const auto live = registry_.liveBuffers(baseURL_);  // after the listing: see the header
  struct Dead {
    std::string generation;
    std::string name;
  };
  std::vector<Dead> dead;
  for (const auto& entry : listed) {
    if (entry.kind != FileKind::directory) continue;  // a link is never swept through
    const auto parsed = parseBufferName(entry.name);
    if (!parsed || live.contains(entry.name)) continue;
    if (parsed->laneId.has_value() != laneId_.has_value()) continue;
    dead.push_back({parsed->generationId, entry.name});
  }
  std::ranges::stable_sort(dead, [](const Dead& a, const Dead& b) {
    return a.generation != b.generation ? a.generation < b.generation : a.name < b.name;
  });
  std::vector<Path> folders;
  folders.reserve(dead.size());
  for (const auto& buffer : dead) folders.push_back(baseURL_ / "buffers" / buffer.name);
  return folders;
}

void VernaloScreenRecordingRecordStore::forEachDeadBuffer(
    const std::function<bool(const Path&)>& each) {
  for (const auto& buffer : deadBufferCandidates()) {
    // Held by its store in another process (or by another store taking it over): not dead, or not
    // this store's to take now.
    auto lock = takeFolderLock(buffer);
    if (!lock) continue;
    const bool done = each(buffer);
    releaseFolderLock(*lock, buffer, {buffer, baseURL_ / "waiting" / buffer.filename()});
    if (done) return;
  }
}

int VernaloScreenRecordingRecordStore::sweepDeadBuffers(std::optional<std::string> observed,
                                                        bool keepingIds, bool unsweptOnly) {
  {
    std::lock_guard lock(orderLock_);
    if (closing_) observed.reset();
  }
  const auto ownQueue = normalizedPath(queueURL_);
  int count = 0;
  forEachDeadBuffer([&](const Path& buffer) {
    const auto name = buffer.filename().string();
    if (!sweptBuffers_.insert(name).second && unsweptOnly) return false;
    const auto parsed = parseBufferName(name);
    const auto laneQueue = queueURL(parsed->laneId);
    const bool keepIds = keepingIds || !registry_.isGenerationOfThisProcess(parsed->generationId);
    // Only records captured for this store's own lane may take the session it observed; another
    // lane's unresolved records must not reach this lane's queue under this lane's session.
    const auto adoptWith = parsed->laneId == laneId_ ? observed : std::nullopt;
    auto files = entriesOf(buffer);
    std::ranges::stable_sort(files, {},
                             [](const auto& entry) { return captureOrderKey(entry.name); });
    for (const auto& entry : files) {
      std::optional<Path> destination;
      {
        std::lock_guard sweep(registry_.bufferSweepLock());
        const auto file = buffer / entry.name;
        const auto record = readBuffered(file);
        if (!record) continue;
        BufferedFate fate;
        if (!record->unresolved) {
          fate = BufferedFate::into(laneQueue, std::nullopt);
        } else if (!keepIds) {
          fate = adoptWith ? BufferedFate::into(queueURL_, adoptWith) : BufferedFate::leave();
        } else {
          fate = BufferedFate::intoWithItsId(
              laneQueue,
              adoptWith ? BufferedFate::into(queueURL_, adoptWith) : BufferedFate::leave());
        }
        destination = settle(file, *record, fate);
      }
      if (destination && normalizedPath(*destination) == ownQueue) ++count;
    }
    removeIfDead(buffer);
    return false;
  });
  return count;
}

int VernaloScreenRecordingRecordStore::adoptQueueTree(const Path& tree) {
  auto& disk = *FileSystem::shared();
  const auto ownQueue = normalizedPath(queueURL_);
  int count = 0;
  for (const auto& queue : queueDirectories(tree, homeLaneId_)) {
    const auto target = ownQueuesURL_ / queue.url.lexically_relative(tree);
    bool made = false;
    for (const auto& entry : entriesOf(queue.url)) {
      if (!isRecordName(entry.name)) continue;
      if (entry.kind != FileKind::regular) {
        (void)removeForeignEntry(queue.url / entry.name);  // never a record: removed as itself
        continue;
      }
      if (!made) made = makeRealFolders(baseURL_, target);
      if (!made) break;  // refused, logged: the records stay for a later take-over
      // A rename takes each record whole, to one process; one another process took first is gone.
      auto moved = disk.rename(queue.url / entry.name, target / entry.name);
      if (moved) {
        if (normalizedPath(target) == ownQueue) ++count;
      } else if (moved.error().code != ENOENT) {
        lr.error("Screen recording could not take over a queued record: " + moved.error().message);
      }
    }
  }
  return count;
}

int VernaloScreenRecordingRecordStore::takeOverQueues() {
  // Without its own tree's lock this process takes nothing more: another process could take that
  // over in turn while this one sends it.
  if (!registry_.holdOwner(baseURL_)) return 0;
  int count = adoptQueueTree(baseURL_);  // what earlier versions queued
  const auto own = ownQueuesURL_.filename().string();
  for (const auto& entry : entriesOf(baseURL_ / "queues")) {
    if (entry.kind != FileKind::directory || entry.name == own || !isGenerationId(entry.name)) {
      continue;
    }
    const auto tree = baseURL_ / "queues" / entry.name;
    auto lock = takeFolderLock(tree);
    if (!lock) continue;  // its process lives (or another takes it over now)
    count += adoptQueueTree(tree);
    removeEmptyQueueTree(tree);
    releaseFolderLock(*lock, tree, {tree});
  }
  return count;
}

void VernaloScreenRecordingRecordStore::removeIfDead(const Path& buffer) {
  std::lock_guard sweep(registry_.bufferSweepLock());
  if (registry_.liveBuffers(baseURL_).contains(buffer.filename().string())) return;
  removeIfEmpty(buffer);
}

void VernaloScreenRecordingRecordStore::deleteDeadWaitingFolders() {
  const auto folder = baseURL_ / "waiting";
  const auto listed = entriesOf(folder);
  const auto live = registry_.liveBuffers(baseURL_);
  std::lock_guard sweep(registry_.bufferSweepLock());
  for (const auto& entry : listed) {
    if (!parseBufferName(entry.name) || live.contains(entry.name)) continue;
    // The lock of the buffer of that name stands for its waiting folder too.
    const auto buffer = baseURL_ / "buffers" / entry.name;
    auto lock = takeFolderLock(buffer);
    if (!lock) continue;
    removeEntry(folder / entry.name, entry.kind);
    releaseFolderLock(*lock, buffer, {buffer, folder / entry.name});
  }
}

void VernaloScreenRecordingRecordStore::storeLanes() {
  if (!lane_) return;
  // Under the lock every write of the tree's stores takes, so no sweep takes a marker's copy away
  // while it is written.
  std::lock_guard sweep(registry_.bufferSweepLock());
  if (homeLaneId_) storeString(*homeLaneId_, baseURL_ / "lane");
  if (laneId_ == homeLaneId_) {
    const auto file = baseURL_ / "endpoint";
    auto stored = FileSystem::shared()->readFile(file, kMaxMarkerBytes);
    if (!stored || *stored != lane_->endpoint) storeString(lane_->endpoint, file);
  }
  // The lane's endpoint beside its queue folder of earlier versions, in a real folder only.
  const auto laneFolder = sharedQueueURL_.parent_path();
  if (laneFolder != baseURL_ && makeRealFolders(baseURL_, laneFolder)) {
    storeString(lane_->endpoint, laneFolder / "endpoint");
  }
}

VernaloScreenRecordingRecordStore::Path VernaloScreenRecordingRecordStore::queueURL(
    const std::optional<std::string>& laneId) {
  if (!laneId || laneId == homeLaneId_) return ownQueuesURL_ / "records";
  auto folder = ownQueuesURL_ / "lanes" / *laneId / "records";
  (void)registry_.holdOwner(baseURL_);
  (void)makeRealFolders(baseURL_, folder);
  return folder;
}

bool VernaloScreenRecordingRecordStore::holdsRecords(VernaloRecordStoreRegistry& registry,
                                                     const std::string& laneId, const Path& root) {
  const auto base = root / "screenrecording";
  for (const auto& [name, lane] : registry.liveBuffers(base)) {
    if (lane == laneId) return true;
  }
  for (const auto& entry : entriesOf(base / "buffers")) {
    if (entry.kind != FileKind::directory) continue;
    const auto parsed = parseBufferName(entry.name);
    if (parsed && parsed->laneId == laneId && holdsRecord(base / "buffers" / entry.name)) {
      return true;
    }
  }
  // The queue folders of earlier versions, then every process's queue tree, laid out alike.
  bool unreadable = false;
  std::optional<std::optional<std::string>> home;  // the marker, read when first needed
  const auto treeHolds = [&](const Path& tree) {
    if (holdsRecord(tree / "records")) {
      if (!home) home = readLaneMarker(base, unreadable);
      if (unreadable || *home == laneId) return true;
    }
    if (!isLaneId(laneId)) return false;
    const auto laneFolder = statusOf(tree / "lanes" / laneId);  // a link there is not followed
    return laneFolder && laneFolder->kind == FileKind::directory &&
           holdsRecord(tree / "lanes" / laneId / "records");
  };
  if (treeHolds(base)) return true;
  for (const auto& entry : entriesOf(base / "queues")) {
    if (entry.kind == FileKind::directory && isGenerationId(entry.name) &&
        treeHolds(base / "queues" / entry.name)) {
      return true;
    }
  }
  return false;
}

}  // namespace vernalo
