/*
 * Keeps the state that store objects over one folder tree have in common, keyed by the normalized
 * base path so that two spellings of a folder meet in the same entries. Stores are held weakly, so
 * being listed here does not keep one alive, and lookups have to skip those already gone. Queue
 * ownership goes in two steps: an id is minted and remembered first, then the lock on the folder
 * named after it is taken and kept. Postponed judgements wait per record file until they are taken
 * or forgotten.
 */
#include "recording/store/VernaloRecordStoreRegistry.hpp"

#include <algorithm>
#include <chrono>

#include "core/log/SdkLogger.hpp"
#include "platform/dispatch/Clock.hpp"
#include "recording/store/VernaloRecordStoreFiles.hpp"
#include "recording/store/VernaloRecordStoreNames.hpp"

namespace vernalo {

namespace {

// Asks for the shared clock on each call instead of keeping it, so a clock exchanged later is the
// one read.
std::int64_t platformWallMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(platform::Clock::shared()->now().time_since_epoch()).count();
}

}  // namespace

VernaloRecordStoreRegistry::VernaloRecordStoreRegistry(VernaloUUIDv7& ids, WallMillis nowMs)
    : ids_(ids), nowMs_(nowMs ? std::move(nowMs) : WallMillis(platformWallMillis)) {}

std::string VernaloRecordStoreRegistry::mintGenerationId() {
  std::lock_guard lock(liveStoresLock_);
  // With 1000 as the last time, a clock at 990 gives 1001 and a clock at 5000 gives 5000. The lock
  // covers the id's entry in the set as well, so a caller never holds an id that
  // isGenerationOfThisProcess would deny.
  lastGenerationMs_ = std::max(lastGenerationMs_ + 1, nowMs_());
  auto id = ids_.generate(lastGenerationMs_);
  generationsOfThisProcess_.insert(id);
  return id;
}

bool VernaloRecordStoreRegistry::isGenerationOfThisProcess(const std::string& generationId) {
  std::lock_guard lock(liveStoresLock_);
  return generationsOfThisProcess_.contains(generationId);
}

std::shared_ptr<StateMemory> VernaloRecordStoreRegistry::stateMemory(const Path& base) {
  const auto key = recordstore::normalizedPath(base);
  std::lock_guard lock(liveStoresLock_);
  // Indexing creates a null pointer for a new key, which the next line fills while the lock is
  // still held; two first callers thus get the same object.
  auto& memory = stateMemories_[key];
  if (!memory) memory = std::make_shared<StateMemory>();
  return memory;
}

void VernaloRecordStoreRegistry::add(
    const std::shared_ptr<VernaloScreenRecordingRecordStore>& store, const Path& base,
    const std::string& bufferName, const std::optional<std::string>& laneId) {
  const auto key = recordstore::normalizedPath(base);
  std::lock_guard lock(liveStoresLock_);
  // Expired entries are dropped here and nowhere else. That also keeps `identity` unambiguous:
  // when a new store gets the address of a destroyed one, the old entry is gone before the new one
  // is added.
  std::erase_if(liveStores_, [](const Entry& entry) { return entry.store.expired(); });
  liveStores_.push_back(Entry{store, store.get(), key, bufferName, laneId, true});
}

void VernaloRecordStoreRegistry::unregisterBuffer(const VernaloScreenRecordingRecordStore* store) {
  std::lock_guard lock(liveStoresLock_);
  for (auto& entry : liveStores_) {
    // The address is compared, not dereferenced. The entry itself stays, so storesOver still
    // returns a store whose buffer is no longer live.
    if (entry.identity == store) entry.bufferRegistered = false;
  }
}

std::map<std::string, std::optional<std::string>> VernaloRecordStoreRegistry::liveBuffers(
    const Path& base) {
  const auto key = recordstore::normalizedPath(base);
  std::map<std::string, std::optional<std::string>> live;
  std::lock_guard lock(liveStoresLock_);
  for (const auto& entry : liveStores_) {
    // A store can be destroyed without unregistering, and its entry then lingers until the next
    // add, hence the expiry test.
    if (entry.bufferRegistered && entry.baseKey == key && !entry.store.expired()) {
      live.emplace(entry.bufferName, entry.laneId);
    }
  }
  return live;
}

std::vector<std::shared_ptr<VernaloScreenRecordingRecordStore>>
VernaloRecordStoreRegistry::storesOver(const Path& base,
                                       const VernaloScreenRecordingRecordStore* except) {
  const auto key = recordstore::normalizedPath(base);
  std::vector<std::shared_ptr<VernaloScreenRecordingRecordStore>> stores;
  {
    std::lock_guard lock(liveStoresLock_);
    for (const auto& entry : liveStores_) {
      if (entry.identity == except || entry.baseKey != key) continue;
      // The strong pointers keep these stores alive after the lock is released, so the caller can
      // call into them without holding it.
      if (auto store = entry.store.lock()) stores.push_back(std::move(store));
    }
  }
  return stores;
}

std::string VernaloRecordStoreRegistry::ownerOf(const Path& base) {
  const auto key = recordstore::normalizedPath(base);
  {
    std::lock_guard lock(ownersLock_);
    if (const auto found = owners_.find(key); found != owners_.end()) return found->second.id;
  }
  // Minted outside ownersLock: the registry's locks are each taken alone.
  auto minted = mintGenerationId();
  std::lock_guard lock(ownersLock_);
  // Two threads can both find no owner and both mint. try_emplace keeps the id that was entered
  // first and returns it to both, so the tree never changes owner.
  return owners_.try_emplace(key, Owner{std::move(minted), {}, false}).first->second.id;
}

bool VernaloRecordStoreRegistry::holdOwner(const Path& base) {
  const auto key = recordstore::normalizedPath(base);
  // Must come before the lock: ownerOf takes the same non-recursive mutex. It also guarantees the
  // entry that `at` looks up, as owners are never erased.
  const auto id = ownerOf(base);
  std::lock_guard lock(ownersLock_);
  auto& owner = owners_.at(key);
  if (owner.lock.held()) return true;
  const auto tree = base / "queues" / id;
  std::string failure;
  if (!recordstore::makeRealFolders(base, base / "queues")) {
    failure = "queues/ is not a real folder";
  } else if (auto taken = recordstore::takeFolderLock(tree)) {
    // Moving the lock into the map entry is what keeps it held after this call; left in `taken`,
    // it would end with this scope.
    owner.lock = std::move(*taken);
    return true;
  } else {
    failure = taken.error().message;
  }
  if (!owner.failureLogged) {
    owner.failureLogged = true;
    lr.error("Screen recording cannot hold its queue's lock (" + failure +
             "); another process may take its queued records over");
  }
  return false;
}

void VernaloRecordStoreRegistry::deferJudgement(const Path& base, const std::string& name,
                                                DeferredJudgement judgement) {
  const auto key = recordstore::normalizedPath(base);
  std::lock_guard lock(deferredLock_);
  auto& kept = deferred_[key][name];
  // Judgements stay in the order they arrived, and an equal one keeps its first place.
  if (std::ranges::find(kept, judgement) == kept.end()) kept.push_back(std::move(judgement));
}

std::vector<VernaloRecordStoreRegistry::DeferredJudgement>
VernaloRecordStoreRegistry::takeDeferredJudgements(const Path& base, const std::string& name) {
  const auto key = recordstore::normalizedPath(base);
  std::lock_guard lock(deferredLock_);
  const auto tree = deferred_.find(key);
  if (tree == deferred_.end()) return {};
  const auto found = tree->second.find(name);
  if (found == tree->second.end()) return {};
  // Moved out before the erase, which destroys the vector. Dropping an emptied tree as well keeps
  // the outer map from collecting keys with nothing under them.
  auto taken = std::move(found->second);
  tree->second.erase(found);
  if (tree->second.empty()) deferred_.erase(tree);
  return taken;
}

void VernaloRecordStoreRegistry::forgetDeferredJudgements(const Path& base) {
  const auto key = recordstore::normalizedPath(base);
  std::lock_guard lock(deferredLock_);
  deferred_.erase(key);
}

}  // namespace vernalo
