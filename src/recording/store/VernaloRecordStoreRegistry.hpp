#pragma once
// What the record store objects of one SDK share: the table of live stores with their buffer names,
// the generation ids minted in this process, the last generation time, one state memory per folder
// tree, and the lock that serialises every read, move, write and deletion in buffer and waiting
// folders. The SDK's root owns one and hands it to every store it builds; a test builds its own.
//
// The registry is also this process's owner of the queues its stores write: per tree, an owner id
// naming the queue tree base/"queues"/<owner id> (see VernaloScreenRecordingRecordStore), whose
// lock it takes before any of its stores makes that tree and holds until it is destroyed (with the
// process, at the latest).
//
// Locks: `liveStoresLock` (internal) guards the table, the generations and the memories; it is
// held only for short reads and updates and is never held while a store's order lock is taken.
// `deferredLock` (internal) guards the deferred judgements and is taken alone; `ownersLock`
// (internal) guards the owners and is taken alone, also around the taking of an owner's lock file.
// `bufferSweepLock()` may be held while this object's methods run (they take their own locks
// inside it), never the reverse. Every method may be called on any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/FileSystem.hpp"
#include "recording/control/VernaloScreenRecordingSessionSnapshot.hpp"
#include "recording/control/VernaloUUIDv7.hpp"
#include "recording/store/VernaloStoredState.hpp"

namespace vernalo {

class VernaloScreenRecordingRecordStore;

class VernaloRecordStoreRegistry {
 public:
  using Path = std::filesystem::path;
  // Milliseconds since 1970 now; by default the wall time of the platform clock in force.
  using WallMillis = std::function<std::int64_t()>;

  // `ids` makes every version-7 UUID of the stores (generations and record names); it must
  // outlive this object.
  explicit VernaloRecordStoreRegistry(VernaloUUIDv7& ids, WallMillis nowMs = {});
  VernaloRecordStoreRegistry(const VernaloRecordStoreRegistry&) = delete;
  VernaloRecordStoreRegistry& operator=(const VernaloRecordStoreRegistry&) = delete;

  VernaloUUIDv7& ids() { return ids_; }
  // Serialises file work in buffer and waiting folders across store objects, the marker files'
  // writes, and the sweeps of interrupted writes over the tree. Taken before any store's order
  // lock.
  std::mutex& bufferSweepLock() { return bufferSweepLock_; }

  // A new generation id whose time is max(last + 1, now): strictly increasing in this registry,
  // also when the wall clock stands still or steps back.
  std::string mintGenerationId();
  // Whether this registry minted the generation id (a buffer of this process).
  bool isGenerationOfThisProcess(const std::string& generationId);
  // The one state memory of the tree whose base is `base` (by its normalized path), made on first
  // use.
  std::shared_ptr<StateMemory> stateMemory(const Path& base);

  // Registers a store (held weakly) with its tree, buffer name and lane id; its buffer counts as
  // live from now on.
  void add(const std::shared_ptr<VernaloScreenRecordingRecordStore>& store, const Path& base,
           const std::string& bufferName, const std::optional<std::string>& laneId);
  // The store's buffer stops counting as live (it retired).
  void unregisterBuffer(const VernaloScreenRecordingRecordStore* store);
  // Buffer name → lane id of every live store over `base` whose buffer is registered.
  std::map<std::string, std::optional<std::string>> liveBuffers(const Path& base);
  // The live stores over `base`, registered or not, other than `except`, in registration order.
  std::vector<std::shared_ptr<VernaloScreenRecordingRecordStore>> storesOver(
      const Path& base, const VernaloScreenRecordingRecordStore* except);

  // This registry's owner id over the tree at `base` (a generation id, minted on first use): its
  // stores queue into base/"queues"/<owner id>. No file work.
  std::string ownerOf(const Path& base);
  // Holds the lock of this registry's queue tree over `base` (taken on the first call that can take
  // it, then kept until this registry is destroyed): while it is held, no other process takes that
  // tree over. True when held. Makes base/"queues" when missing; a failure is logged once per tree
  // and the next call tries again.
  bool holdOwner(const Path& base);

  // A judgement of stored records against what the collection service asked (`recording` false:
  // nothing at all) that met a record whose read was refused for now.
  struct DeferredJudgement {
    VernaloScreenRecordingSessionSnapshot asked;
    bool recording = true;

    bool operator==(const DeferredJudgement&) const = default;
  };
  // Keeps `judgement` for the record file `name` of the tree at `base`, to be applied when any
  // store over the tree next reads it (an equal one kept already is not repeated).
  void deferJudgement(const Path& base, const std::string& name, DeferredJudgement judgement);
  // Takes (and forgets) the judgements kept for the record file `name` of the tree at `base`.
  std::vector<DeferredJudgement> takeDeferredJudgements(const Path& base, const std::string& name);
  // Forgets the judgements kept for every record of the tree at `base` (they were erased).
  void forgetDeferredJudgements(const Path& base);

 private:
  struct Entry {
    std::weak_ptr<VernaloScreenRecordingRecordStore> store;
    const VernaloScreenRecordingRecordStore* identity = nullptr;
    std::string baseKey;
    std::string bufferName;
    std::optional<std::string> laneId;
    bool bufferRegistered = true;
  };

  VernaloUUIDv7& ids_;
  WallMillis nowMs_;
  std::mutex liveStoresLock_;
  std::vector<Entry> liveStores_;
  std::int64_t lastGenerationMs_ = 0;
  std::set<std::string> generationsOfThisProcess_;
  std::map<std::string, std::shared_ptr<StateMemory>> stateMemories_;
  std::mutex bufferSweepLock_;
  struct Owner {
    std::string id;
    platform::FileLock lock;
    bool failureLogged = false;
  };
  std::mutex ownersLock_;
  std::map<std::string, Owner> owners_;  // by tree key
  std::mutex deferredLock_;
  // Tree key → record file name → judgements waiting for the record to be readable.
  std::map<std::string, std::map<std::string, std::vector<DeferredJudgement>, std::less<>>>
      deferred_;
};

}  // namespace vernalo
