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
  queueURL_ = (!laneId_ || laneId_ == homeLaneId_) ? baseURL_ / "records"
                                                   : baseURL_ / "lanes" / *laneId_ / "records";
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
    // What writes cut off by a kill left under hidden temporary names (whole records, markers)
    // goes first; no write of the tree's stores runs under the lock.
    std::lock_guard sweep(registry_.bufferSweepLock());
    (void)sweepInterruptedWrites(baseURL_);
  }
  // Only real folders hold records: whatever stands in their place is removed as itself.
  (void)makeRealFolders(baseURL_, bufferURL_);
  (void)makeRealFolders(baseURL_, queueURL_);
  for (const auto& queue : queueDirectories(baseURL_, homeLaneId_)) sweepNonRecords(queue.url);
  const int recovered = sweepDeadBuffers(std::nullopt, false);
  deleteDeadWaitingFolders();
  storeLanes();
  if (recovered > 0) {
    logProgress([&] {
      return "Screen recording recovered " + std::to_string(recovered) +
             " buffered records of earlier installs";
    });
    onRecordsQueued_(recovered);
  }
  onCapsDue_();
}

std::vector<VernaloScreenRecordingRecordStore::Path>
VernaloScreenRecordingRecordStore::deadBuffers() {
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

int VernaloScreenRecordingRecordStore::sweepDeadBuffers(std::optional<std::string> observed,
                                                        bool keepingIds) {
  const auto dead = deadBuffers();
  {
    std::lock_guard lock(orderLock_);
    if (closing_) observed.reset();
  }
  const auto ownQueue = normalizedPath(queueURL_);
  int count = 0;
  for (const auto& buffer : dead) {
    const auto parsed = parseBufferName(buffer.filename().string());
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
    removeEntry(folder / entry.name, entry.kind);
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
  if (normalizedPath(queueURL_) != normalizedPath(baseURL_ / "records")) {
    storeString(lane_->endpoint, queueURL_.parent_path() / "endpoint");
  }
}

VernaloScreenRecordingRecordStore::Path VernaloScreenRecordingRecordStore::queueURL(
    const std::optional<std::string>& laneId) {
  if (!laneId || laneId == homeLaneId_) return baseURL_ / "records";
  auto folder = baseURL_ / "lanes" / *laneId / "records";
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
  if (holdsRecord(base / "records")) {
    bool unreadable = false;
    const auto home = readLaneMarker(base, unreadable);
    if (unreadable || home == laneId) return true;
  }
  if (!isLaneId(laneId)) return false;
  const auto laneFolder = statusOf(base / "lanes" / laneId);  // a link there is not followed
  return laneFolder && laneFolder->kind == FileKind::directory &&
         holdsRecord(base / "lanes" / laneId / "records");
}

}  // namespace vernalo
