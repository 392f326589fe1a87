// Host data erasure: every stored record of every lane goes, of every process over the tree, and
// every copy a record's write cut off by a kill left under a hidden temporary name (those of the
// markers once old enough to be no write under way); live folders, queue folders and the marker
// files stay; no record or host state from before the erasure is written afterwards.
#include "recording/store/VernaloRecordStoreLog.hpp"
#include "recording/store/VernaloRecordStoreNames.hpp"
#include "recording/store/VernaloScreenRecordingRecordStore.hpp"

namespace vernalo {

using namespace recordstore;

namespace {

// Waits until everything already posted to each store's io queue has run (a retirement that
// commits a buffer to a queue included).
void waitForQueues(const std::vector<std::shared_ptr<VernaloScreenRecordingRecordStore>>& stores) {
  for (const auto& store : stores) store->io().sync([] {});
}

}  // namespace

void VernaloScreenRecordingRecordStore::purgeAllRecords(std::function<void()> done) {
  auto siblings = registry_.storesOver(baseURL_, this);
  for (const auto& sibling : siblings) sibling->discardWaitingTasks(nullptr);
  discardWaitingTasks(
      [self = shared_from_this(), siblings = std::move(siblings), done = std::move(done)] {
        waitForQueues(siblings);
        self->heldFlush_ = false;
        const int erased = deleteEverything(self->registry_, self->baseURL_, self->homeLaneId_);
        if (done) done();
        if (erased <= 0) return;
        logProgress([&] {
          return "Screen recording erased " + std::to_string(erased) +
                 " stored records of every lane (host data erasure)";
        });
      });
}

void VernaloScreenRecordingRecordStore::purgeDirectories(VernaloRecordStoreRegistry& registry,
                                                         const Path& base) {
  const auto matched = registry.storesOver(base, nullptr);
  for (const auto& store : matched) store->discardWaitingTasks(nullptr);
  const auto memory = registry.stateMemory(base);
  {
    std::lock_guard lock(memory->lock);
    ++memory->forgets;
    memory->lastFullState.reset();
  }
  waitForQueues(matched);
  bool unreadable = false;
  const auto home = readLaneMarker(base, unreadable);
  const int erased = deleteEverything(registry, base, home);
  if (erased <= 0) return;
  logProgress([&] {
    return "Screen recording erased " + std::to_string(erased) +
           " stored records from a previous process (host data erasure)";
  });
}

int VernaloScreenRecordingRecordStore::deleteEverything(
    VernaloRecordStoreRegistry& registry, const Path& base,
    const std::optional<std::string>& homeLaneId) {
  std::lock_guard sweep(registry.bufferSweepLock());
  registry.forgetDeferredJudgements(base);
  std::vector<Path> folders;
  for (const char* kind : {"buffers", "waiting"}) {
    for (const auto& entry : entriesOf(base / kind)) {
      // Only real folders: a link named like a buffer is never emptied through.
      if (entry.kind == platform::FileKind::directory && parseBufferName(entry.name)) {
        folders.push_back(base / kind / entry.name);
      }
    }
  }
  // The queue folders of earlier versions, then every process's queue tree, live or not.
  std::vector<Path> trees{base};
  for (const auto& entry : entriesOf(base / "queues")) {
    if (entry.kind == platform::FileKind::directory && isGenerationId(entry.name)) {
      trees.push_back(base / "queues" / entry.name);
    }
  }
  int erased = 0;
  for (const auto& folder : folders) erased += deleteContents(folder);
  for (const auto& tree : trees) {
    for (const auto& queue : queueDirectories(tree, homeLaneId))
      erased += deleteContents(queue.url);
  }
  // The copies marker writes cut off by a kill left; nothing of them was a record.
  (void)sweepMarkerWrites(base);
  // Folders whose owner is gone are removed when empty (with their lock files); a live one's stay.
  const auto live = registry.liveBuffers(base);
  for (const auto& folder : folders) {
    const auto name = folder.filename();
    if (live.contains(name.string())) continue;
    const auto buffer = base / "buffers" / name;
    auto lock = takeFolderLock(buffer);
    if (!lock) continue;
    removeIfEmpty(folder);
    releaseFolderLock(*lock, buffer, {buffer, base / "waiting" / name});
  }
  const auto own = registry.ownerOf(base);
  for (const auto& tree : trees) {
    if (tree == base || tree.filename() == own) continue;
    auto lock = takeFolderLock(tree);
    if (!lock) continue;
    removeEmptyQueueTree(tree);
    releaseFolderLock(*lock, tree, {tree});
  }
  return erased;
}

}  // namespace vernalo
