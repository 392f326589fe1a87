#pragma once
// The disk queue of requests waiting to be sent: one JSON file per record ("<UPPER-UUID>.bevent")
// in the folder "VernaloBatchedEvents" under the app's Caches, shared by every lane. Files are
// reached through the platform's FileSystem in force.
//
// Every public operation runs as one barrier block on the store's queue "qx.vernalo.batch.storage"
// and the caller waits for it, so operations never overlap and apply in the order they were queued.
// Files are written durably with owner-only mode (0600): when store() returns without error the
// record survives a power cut. A record's file is written under a hidden temporary name in the
// folder and only then given its own (see writeFiles()): a kill at any moment leaves each record
// file whole or absent, and no block sees one half written. What a killed writer left under a
// hidden name is never read as a record and is removed quietly when the store is next made.
//
// Admission on the event road is a group commit. Records handed to storeLater() wait in memory,
// in order, until a commit block takes them: it admits a bounded group under the cap, encodes it
// and accounts it (counter, index), and hands the group on; it writes no file. The write queue
// ("qx.vernalo.batch.storage.write", serial) writes the group's files (each under a hidden name,
// then linked to its own at once, before any sync), then the sync queue
// ("qx.vernalo.batch.storage.sync", serial) issues their syncs together (FileSystem::syncFiles(),
// so the journal commits the group about once), then one folder sync makes the whole group's names
// durable; a short settling block on the store's queue then lets the records out and only then is
// each caller told, in order. So a burst costs about one journal commit and one folder sync per
// group instead of one of each per record, no caller holds a thread while its record waits, and
// the store's queue is held only for admission and accounting: the uploader's measures,
// selections and removals run while a group is written and while it is synced, instead of waiting
// for the disk behind it. The next group is written while the previous one syncs; a burst's next
// group is taken only once the previous group's files are written and while fewer than
// kMaxCommitsInFlight have their syncs on the way (a commit that a removal or the hold's deadline
// queues for records held at the cap is queued regardless). A record accounted and not yet
// acknowledged (unsynced) is never selected, measured as ready, evicted or deleted as expired: an
// upload sends only what its caller was told is stored, and a record is never dropped before its
// caller heard of it. Its file may not be written yet: a block that reads or changes the files of
// such records (a full load, a rewrite, removeAll(), a removal or store() of such an id) first
// writes every group handed on whose files are not written yet, or waits for the write queue to
// finish the one it is writing (writeOutstanding()), so it sees each file whole, as a block did
// when commits wrote their files themselves. The group's folder sync comes after the files'
// syncs, but a power cut during a group's writes or syncs may still leave some of its names: a
// journaling file system may make a new name durable before its file's content, with any other
// file's sync (one of the group's own, a removal's folder sync). The load then finds such a file
// empty or torn and drops it as unreadable; none of the group was acknowledged. A record whose
// write is reported failed keeps no name (FileSystem::writeWholeNewFileForSync()), and one whose
// sync failed is removed before the folder sync and reported failed; should that removal fail, its
// name stays and it is reported stored (never a failure told for a record in place).
//
// The byte cap is for long offline spells, not for a burst: while the uploader can make progress
// (the hold condition set by setHoldAtCapWhile() holds, less than kHoldWithoutProgress passed since
// records began to wait or since the last removal after that, and at most kMaxHeldBytes wait), a
// record that would need eviction waits in memory, unacknowledged, until a removal makes room;
// records of lanes whose uploads do not move (no removal of theirs within kHoldWithoutProgress, or
// no lane) are evicted first rather than waited for. Otherwise the cap evicts the oldest live
// records. Once records waited kHoldWithoutProgress without a removal, the cap evicts for all that
// wait and for every record after them until a removal comes: the time is not granted again per
// group. Evictions and expiries are logged at warning level, folded per lane and reason into one
// line a second at most (EvictionReport).
// Loading deletes, as unreadable, every ".bevent" file that does not decode or that holds another
// record than its name says (such a record could never be removed); a record under another letter
// case of its own name is renamed to
// "<UPPER-ID>.bevent" and kept, and a file the system cannot read just now is kept for a later
// pass. A call made from inside one of the store's own blocks (a hook calling back) is refused with
// a log line instead of waiting for ever: fallible operations report
// BatchStorageError::reentrantCall, the others return their empty result.
//
// The byte counter is the summed size of the record files as the store knows it; it is set by the
// initial count (the first block on the queue) and follows admissions, rewrites and deletions. A
// clean-up (expired and unreadable records) runs every 3600 s on the store's queue, scheduled
// through the platform clock in force when the store was made. Each operation reads the clock once.
//
// The folder is read whole only when the store is made (right after the initial count), by the
// hourly clean-up, by getStorageMetrics() and getAllEvents(). Everything else decides from the
// in-memory index (BatchEventIndex), which every admission, removal and rewrite keeps in step, and
// reads only the files it hands out or rewrites. A file read on the way that turns out unreadable
// is dropped as a full load would drop it, and the operation goes on without it. A record a commit
// wrote lately is kept in memory beside its file's length and hash until read back
// (RecentRecords): the file is still read, and only bytes exactly as written skip decoding.

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "events/storage/BatchEventIndex.hpp"
#include "events/storage/BatchStorageConfiguration.hpp"
#include "events/storage/BatchStorageError.hpp"
#include "events/storage/BatchableEvent.hpp"
#include "events/storage/EvictionReport.hpp"
#include "events/storage/ForegroundWindowMembership.hpp"
#include "events/storage/RecentRecords.hpp"
#include "events/storage/WaitingRecord.hpp"

namespace vernalo::platform {
class DispatchQueue;
class DispatchTimer;
class DispatchWorkItem;
}  // namespace vernalo::platform

namespace vernalo {

class BatchEventStorage : public std::enable_shared_from_this<BatchEventStorage> {
 public:
  using Path = std::filesystem::path;
  using Result = std::expected<void, BatchStorageFailure>;

  // What the queue knows of a record without reading its file.
  using IndexEntry = BatchEventIndex::Record;

  struct StorageMetrics {
    std::int64_t totalStorageSize = 0;
    std::int64_t eventCount = 0;
    std::optional<double> oldestEventAge;  // seconds
    std::optional<double> newestEventAge;
    std::map<std::string, std::int64_t> typeBreakdown;
  };

  struct ThresholdMeasure {
    std::int64_t count = 0;
    std::int64_t bytes = 0;
    bool operator==(const ThresholdMeasure&) const = default;
  };

  struct EventCount {
    std::int64_t all = 0;
    std::int64_t waiting = 0;
    bool operator==(const EventCount&) const = default;
  };
  // A count, or why there is none: never zeros for a queue that could not be read.
  using Counted = std::expected<EventCount, BatchStorageFailure>;

  // Adds `count` to the dropped-events counter of `reason`.
  using DroppedEvents =
      std::function<void(std::string_view reason, std::int64_t count, std::string_view detail)>;

  // What the store asks and tells outside itself; an empty member asks or tells nothing.
  struct Neighbours {
    // Where the foreground window of a record's state id stands (the composition root binds the
    // process's window). Empty: every record belongs to no window, so records are stored unchanged
    // and never held, and no body is read for its state id.
    ForegroundWindowMembership::Query membership;
    // Told of queued events the store dropped, by reason ("byte_cap", "age_cap", "unreadable";
    // "disk_full" and "write_failed" for a record whose file could not be written); counts of 0 or
    // less are not passed on (the composition root binds the pipeline metrics). Called from inside
    // the store's operations: must not call back into the store.
    DroppedEvents dropped;
    // Told that records wait in memory at the byte cap for the uploads to make room, when they
    // begin to and again every kNudgeWhileHeld while they still do, so that an upload runs while
    // they wait even after one failed or was skipped (the composition root lets the coordinator
    // measure the lane and trigger). Called on the acknowledgement queue, never inside a block;
    // must return at once.
    std::function<void()> roomWanted;
  };

  // A store whose folder is `cachesDirectory`/configuration.storageDirectoryName, asking
  // `neighbours`. Creates the folder (failure is logged; later writes and listings then fail),
  // queues the initial count and arms the hourly clean-up. Any thread.
  static std::shared_ptr<BatchEventStorage> create(const BatchStorageConfiguration& configuration,
                                                   const Path& cachesDirectory,
                                                   Neighbours neighbours = {});

  ~BatchEventStorage();
  BatchEventStorage(const BatchEventStorage&) = delete;
  BatchEventStorage& operator=(const BatchEventStorage&) = delete;

  // A record acknowledged by a commit: as it was stored (after joining its foreground window), or
  // why it was not.
  using Stored = std::expected<BatchableEvent, BatchStorageFailure>;
  using StoreDone = std::move_only_function<void(Stored)>;

  // Admits one record without waiting: it joins the records waiting for the next commit, in order,
  // and `done` is called exactly once with the record as stored or what store() would fail with,
  // on the store's
  // acknowledgement queue ("qx.vernalo.batch.storage.acks", serial: the callers of one group in
  // the order they were handed in), never on the caller's thread and never inside a store block, so
  // it may call the store. A record held at the cap is acknowledged once admitted. Any thread.
  void storeLater(BatchableEvent event, StoreDone done);
  // The same, with the body's state id as read when the record was made
  // (EventConverter::createWithStateId): the commit joins the record to its foreground window
  // without reading the body again. `stateId` must be what stateIdOf() gives for the record's
  // payload.
  void storeLater(BatchableEvent event, std::optional<std::string> stateId, StoreDone done);
  // Admits one record in a block of its own and waits for it; never held at the cap (the kept
  // requests' path, which must not wait for room). Lets it join its foreground window, makes room
  // under the byte cap (evicting the oldest live records of every lane, counted as "byte_cap"
  // drops, but only when eviction can make room: a record larger than the whole cap is admitted
  // without evicting anything), then writes its file atomically and durably. Fails with
  // eventEncodingFailed (nothing changed; also for a record file larger than kMaxEventFileSize) or
  // fileWriteFailed carrying the file system's error (ENOSPC for a full disk; EFBIG, before any
  // eviction, for a file past the process's file-size limit): evictions stand, the
  // previous file of the id is kept, counter and index are unchanged, and the record counts as
  // dropped ("disk_full" or "write_failed"). When only the final folder sync failed, the file is in
  // place and counted, but the record is not reported as stored: it may not survive a power cut.
  Result store(const BatchableEvent& event);
  // Deletes the records' files in order; a missing file counts as removed. Stops at and reports the
  // first failure. Releases the ids from their foreground windows. The folder is synced before it
  // returns, so a removed record does not come back after a power cut; that sync runs on the
  // caller's thread after the removal's block, not inside it (the store's other operations go on
  // meanwhile, and a group's syncs in flight share the journal commit with it). Records held at the
  // cap may be admitted into the room made before that sync returned: their own acknowledgement
  // waits for a later folder sync, which makes the removal durable too. Each file leaves the
  // store's folder through a second name in the folder of removed files, deleted later in the
  // background (see removeEvent()): a removal waits for no block of its files to be freed.
  Result remove(const std::vector<platform::Uuid>& eventIds);
  // Deletes every record file; on success the counter is 0 and the index complete and empty.
  Result removeAll();
  // Deletes expired records ("age_cap") and unreadable files ("unreadable"). Fails only for a
  // refused re-entrant call.
  Result cleanup();
  // Loads every record (dropping unreadable files) and summarises the queue.
  StorageMetrics getStorageMetrics();
  // Every readable record, in listing order.
  std::vector<BatchableEvent> getAllEvents();

  // The next batch of `lane`: records of one session (the oldest record's), oldest first, at most
  // `maxCount` (<= 0: one) and within `maxSize` bytes of bodies (<= 0: no limit; the first record
  // is always taken). Waiting, held, excluded and expired records are never selected; expired
  // records of every lane are deleted on the way ("age_cap").
  std::vector<BatchableEvent> getEventsForBatch(const std::string& lane, std::int64_t maxCount,
                                                std::int64_t maxSize, const UuidSet& excluding);
  // Count and body bytes of the batch getEventsForBatch would answer now, for a look-ahead that
  // only measures it: the same walk by the same rules over the in-memory index, reading no file.
  // So a record whose file turns out damaged is counted here and dropped by the selection that
  // reads it. Expired records of every lane are deleted on the way ("age_cap").
  ThresholdMeasure measureNextBatch(const std::string& lane, std::int64_t maxCount,
                                    std::int64_t maxSize, const UuidSet& excluding);
  // Count and body bytes of the lane's records ready to send (all sessions), from the in-memory
  // index; reads no file.
  ThresholdMeasure thresholdMeasure(const std::string& lane, const UuidSet& excluding);
  // Records of the lane (expired and held included) and how many of them wait for a session, from
  // the index. Fails, logging "Could not count the events of lane <id>: <error>" (level 4), when
  // the folder could never be read whole (the index is not known), and for a refused re-entrant
  // call.
  Counted eventCount(const std::string& lane);
  // The lanes of the records, from the index.
  std::set<std::string> laneIds();

  // Gives every waiting record of `lane` the session id, in body and metadata. Returns how many
  // were rewritten; an empty session id returns 0 without touching the queue.
  std::int64_t fillWaitingEvents(const std::string& lane, const std::string& sessionId);
  // Releases the records held by foreground window `number`; when the window was answered with a
  // non-empty session id and a lane, the window's records of that lane take that session id first.
  // Returns how many were rewritten.
  std::int64_t settleForegroundWindow(std::uint64_t number,
                                      const std::optional<std::string>& sessionId,
                                      const std::optional<std::string>& lane);
  // Gives every record without a lane the lane `lane` and its body's session id (or ""). Returns
  // how many were adopted.
  std::int64_t adoptLegacyEvents(const std::string& lane);

  // The byte counter. Any thread, without waiting for the queue.
  std::int64_t getCurrentStorageSize() const;
  // Waits until the initial count and every operation queued so far have run, and the commits among
  // them are settled (their records acknowledged or refused). Not from inside a block.
  void waitUntilIdle();

  // The same operations queued without waiting for them (for callers that must not wait for the
  // backlog, as the start does): they run in queue order with every other operation. Any thread.
  void fillWaitingEventsLater(const std::string& lane, const std::string& sessionId);
  void settleForegroundWindowLater(std::uint64_t number,
                                   const std::optional<std::string>& sessionId,
                                   const std::optional<std::string>& lane);
  // `done` gets the number adopted, on the acknowledgement queue.
  void adoptLegacyEventsLater(const std::string& lane, std::function<void(std::int64_t)> done);

  // While `uploadsCanProgress` answers true (the network is up), records that the cap would evict
  // for wait in memory instead (see the top of this file). Unset, or answering false, the cap
  // evicts as soon as it is reached. Asked inside commit blocks; it must be quick and must not
  // call the store. Any thread.
  void setHoldAtCapWhile(std::function<bool()> uploadsCanProgress);
  // The hold condition may have turned false: records held at the cap get another commit, which
  // asks it again (and evicts for them when it answers false). Returns at once. Any thread.
  void reconsiderHold();
  // Records handed in and not yet acknowledged, and their body bytes. Any thread.
  std::int64_t recordsWaitingForCommit() const;

  // The most records one commit writes before the blocks queued meanwhile get their turn.
  static constexpr std::size_t kMaxGroupRecords = 256;
  // The most commits whose syncs are on their way at once: the next group waits in memory.
  static constexpr std::size_t kMaxCommitsInFlight = 2;
  // The most body bytes held in memory at the cap; past it the cap evicts.
  static constexpr std::int64_t kMaxHeldBytes = 16LL * 1024 * 1024;
  // How long records wait at the cap without any removal before the cap evicts for them (seconds).
  static constexpr double kHoldWithoutProgress = 30.0;
  // How often the uploads are asked for room while records wait at the cap (seconds).
  static constexpr double kNudgeWhileHeld = 1.0;
  // The most bytes of records written by commits kept in memory until read back (RecentRecords):
  // the first bundles behind a commit, not a burst's worth. A record not kept costs its selection
  // a decoding and a payload check, a few microseconds; a burst's worth kept costs megabytes at
  // the burst's peak.
  static constexpr std::int64_t kRecentRecordBytes = 1LL * 1024 * 1024;

  const Path& storageURL() const { return storageURL_; }
  const BatchStorageConfiguration& configuration() const { return configuration_; }
  // The file of a record: "<UPPER-UUID>.<extension>" in the store folder.
  Path fileFor(const platform::Uuid& id) const;
  // Its name alone, "<UPPER-UUID>.<extension>".
  std::string nameFor(const platform::Uuid& id) const;

  // The largest record file the store writes or reads: far above the byte cap, a bound on what a
  // damaged or foreign file can make it allocate.
  static constexpr std::uint64_t kMaxEventFileSize = 64ull * 1024 * 1024;

 private:
  BatchEventStorage(BatchStorageConfiguration configuration, Path storageURL,
                    Neighbours neighbours);

  void setupStorage();
  void calculateInitialStorageSize();
  void schedulePeriodicCleanup();

  // Runs `fn` as one barrier block on the queue, marked as inside this store, and returns its
  // result. Called from inside one of the store's own blocks, it runs nothing: it logs the refused
  // `operation` and returns refused<R>().
  template <class F>
  auto exclusive(const char* operation, F&& fn) -> std::invoke_result_t<F&>;
  // What a refused re-entrant call returns: reentrantCall for fallible operations, the metrics
  // with the byte counter, an empty value otherwise.
  template <class R>
  R refused() const;
  bool insideOwnBlock() const;
  // Queues `fn(store)` as one barrier block, marked as inside this store, without waiting; nothing
  // runs when the store is gone by then.
  template <class F>
  void later(F fn);

  // The bodies of the session operations, run inside a block.
  std::int64_t settleInBlock(std::uint64_t number, const std::optional<std::string>& sessionId,
                             const std::optional<std::string>& lane);
  std::int64_t fillInBlock(const std::string& lane, const std::string& sessionId);
  std::int64_t adoptInBlock(const std::string& lane);

  // Steps used inside blocks.
  std::expected<std::vector<Path>, platform::FileError> getEventFiles() const;
  // Files of removed records waiting in the folder of removed files: their names and bytes.
  struct Retired {
    std::vector<std::string> names;
    std::int64_t bytes = 0;
  };
  // Deletes the record's file and lets it out of the counter, the index and recent_. With
  // `retired`, the file first gets a second name in the folder of removed files (the name goes to
  // `retired`), so that deleting it here frees no block and costs about a rename; retire() deletes
  // that name later, off the store's queue. Without, or when no second name can be made (never for
  // a folder in the record's place), the file is deleted here.
  Result removeEvent(const platform::Uuid& eventId, Retired* retired = nullptr);
  // Hands removed files to their deletion on removedQueue_. Freeing a file's blocks slows the
  // journal's commits, so they are deleted while no commit is on its way (nothing written or
  // synced for the event road), or once more than the cap's worth of them wait. Any thread, under
  // no lock.
  void retire(Retired retired);
  // The names whose deletion is due now, marked as being deleted; none while a deletion runs.
  // Called with pendingMutex_ held.
  std::vector<std::string> takeRetiredLocked();
  // Deletes `names` in the folder of removed files on removedQueue_ (failures are ignored: the next
  // start empties the folder again), then whatever became due meanwhile.
  void deleteRetired(std::vector<std::string> names);
  // Deletes every file in the folder of removed files, on removedQueue_ (the store's start).
  void emptyRemoved();
  // Reads every record file, drops the unreadable ones and rebuilds the index from the rest; hands
  // each kept record, in listing order, to `visit` (which may be empty) without keeping them all.
  // Sets the counter to the bytes of the records loaded. Fails only when the folder cannot be
  // listed; then index and counter keep their values.
  std::expected<void, platform::FileError> loadEachEvent(
      const std::function<void(BatchableEvent&)>& visit);
  std::vector<BatchableEvent> loadAllEvents();
  // Builds the index by a full load when no load has succeeded yet (the folder could not be
  // listed).
  void ensureIndex();

  enum class FileRead {
    loaded,      // `event` holds the record
    keptOnDisk,  // not readable just now, or its rename failed: left for a later pass
    gone,        // vanished, or unreadable and dropped (deleted when possible, counted)
  };
  // Reads and decodes one record file as the full load does: an unreadable file (content that
  // does not decode) is logged, deleted, its bytes leave the counter and it adds one to
  // `unreadable`. A loaded record's file size goes to `bytesRead`.
  // `name` is the file's name in the store folder.
  FileRead readRecordFile(const Path& file, const std::string& name,
                          std::optional<BatchableEvent>& event, std::int64_t& unreadable,
                          std::int64_t& bytesRead);
  struct IndexedRead {
    std::optional<BatchableEvent> event;
    bool indexChanged = false;  // the file said otherwise than the index, which now follows it
  };
  // Reads the record `id` the index knows of; the index follows what the file says.
  IndexedRead readIndexed(const platform::Uuid& id, std::int64_t& unreadable);
  // Whether the record read from `file` may be kept: its name is its own, or another letter case of
  // it, which is then renamed to the proper name. Otherwise tells why not in `cause` (the record
  // is unreadable) or leaves `cause` empty (the rename failed; kept on disk for a later pass).
  bool keptUnderItsOwnName(const Path& file, const std::string& name, const BatchableEvent& event,
                           std::string& cause);
  // Deletes the records expired at `now`, of every lane ("age_cap").
  void deleteExpired(ReferenceSeconds now);
  // What a walk's `take` did with the record offered: took it, passed it (it dropped out: the walk
  // goes on without it), or ended the walk.
  enum class WalkStep { taken, passed, stop };
  // Walks the lane's records as a selection takes them: oldest first, of one session (the first
  // taken record's), at most `maxCount` (<= 0: one) and within `maxSize` bytes (<= 0: no limit;
  // the first record is always offered), passing over expired, waiting, excluded and held
  // records. Offers each record in reach to `take(id)`; answers the body bytes taken.
  template <class Take>
  std::int64_t walkBatch(BatchEventIndex::Handle lane, std::int64_t maxCount, std::int64_t maxSize,
                         const UuidSet& excluding, ReferenceSeconds now, Take take);
  std::vector<BatchableEvent> selectBatch(const std::string& lane, std::int64_t maxCount,
                                          std::int64_t maxSize, const UuidSet& excluding,
                                          ReferenceSeconds now, std::int64_t& total);
  // The index's records of `lane` (kNone: without a lane) passing `keep`, in listing order.
  template <class Keep>
  std::vector<platform::Uuid> indexedIds(BatchEventIndex::Handle lane, Keep keep) const;
  // `stateId`: the body's state id when the caller read it already; read here when null. The
  // record as its answered window fills it, or nothing when the record stays as it is (it may still
  // have joined an open window); `event` itself is never changed.
  std::optional<BatchableEvent> joiningItsForegroundWindow(
      const BatchableEvent& event, const std::optional<std::string>* stateId = nullptr);
  // Evicts the oldest live records of every lane until `bytes` more fit under the cap beside
  // `reserved` bytes being written and not yet counted (see store()); logs and reports what went.
  void makeRoom(std::int64_t bytes, std::int64_t reserved = 0);
  bool fitsUnderCap(std::int64_t bytes, std::int64_t reserved) const;
  // Evicts the oldest live records of the lanes that cannot make room by uploading (no removal of
  // theirs within kHoldWithoutProgress, or no lane at all), never of `lane` itself, until `bytes`
  // fit beside `reserved`; answers whether they fit now. Inside a block.
  bool makeRoomOfStalledLanes(std::int64_t bytes, std::int64_t reserved,
                              const std::optional<std::string>& lane, ReferenceSeconds now);
  // Evicts the oldest live records of the lanes `evictable(handle)` answers true for until `bytes`
  // fit beside `reserved`, or none is left; logs and reports what went. Inside a block.
  template <class Evictable>
  void evictOldest(std::int64_t bytes, std::int64_t reserved, ReferenceSeconds now,
                   Evictable evictable);
  // A commit's files, written once by whichever comes first: the write queue, or a block that
  // needs every file handed on in place (writeOutstanding()). `mutex` is held across the writes;
  // nothing but the file system's own locks is taken under it, and no store lock is held when it is
  // taken.
  struct GroupWrite {
    std::mutex mutex;
    bool done = false;                 // guarded by mutex
    std::vector<Path> paths;           // set before it is handed on, read-only afterwards
    std::vector<bool> replace;         // the same: a file of the id was known, it is replaced
    std::vector<std::string> encoded;  // guarded by mutex: released once written
    // Guarded by mutex, set once done: each file's write, and whether its content still needs a
    // sync (a new file) or is durable already (replaced atomically).
    std::vector<std::expected<void, platform::FileError>> results;
    std::vector<bool> needsSync;
  };
  // A commit's group between its block and its acknowledgement.
  struct CommitInFlight {
    // Each record's callback and outcome, in the order handed in; a written record's outcome holds
    // the record as stored until settleCommit() says otherwise.
    std::vector<std::pair<StoreDone, Stored>> acks;
    struct Written {
      std::size_t ack;    // its place in `acks`
      platform::Uuid id;  // marked in unsynced_
      std::size_t file;   // its file in `write`
    };
    std::vector<Written> written;
    std::shared_ptr<GroupWrite> write;
  };
  // The commit block: admits, encodes and accounts the waiting records as one group and hands it to
  // the write queue (see the top of this file). Inside a block.
  void commitWaiting();
  // On the write queue, outside any block: writes the group's files (unless a block did already),
  // hands the group to the sync queue and lets the next commit be taken. Reads nothing of the
  // store's block state.
  void writeCommit(CommitInFlight flight);
  // Writes the group's files unless they are written; a failed file is removed. Any thread.
  void writeGroup(GroupWrite& write) const;
  // Writes the files of every group handed on and not written yet, waiting for the one the write
  // queue is writing. Inside a block.
  void writeOutstanding();
  // On the sync queue, outside any block: syncs the group's new files together, removes each file
  // whose sync failed, syncs the folder once when anything is left to make durable, then queues
  // settleCommit() as a block. Reads nothing of the store's block state.
  void syncCommit(CommitInFlight flight);
  // Inside a block: a record whose write or sync failed leaves the counter and the index and counts
  // as dropped ("disk_full" or "write_failed"); a failed folder sync refuses the others (their
  // files stay, counted); every record of the group is let out of unsynced_; the callers are told,
  // in order, on the acknowledgement queue. `outcomes`: each file's write and sync.
  void settleCommit(CommitInFlight flight,
                    const std::vector<std::expected<void, platform::FileError>>& outcomes,
                    const Result& names);
  // One commit of `id` less in flight; once none is, the record is no longer kept back (unless held
  // by its window). Inside a block.
  void releaseUnsynced(const platform::Uuid& id);
  // Queues a commit block unless one is queued or the waiting records are held at the cap and may
  // stay so. Called with `pendingMutex_` held; the block is queued by the caller after unlocking
  // when it returns true.
  bool needsCommitLocked();
  void queueCommit();
  struct PendingStore;
  // Both forms of storeLater(): the record joins the waiting ones, or is refused from inside a
  // block.
  void admit(PendingStore pending);
  // A removal lowered the counter (`progress`: made by the uploader, which restarts the time
  // records may wait at the cap): records held at the cap get another commit. Inside a block.
  void noteRemoval(bool progress);
  // Whether a record that does not fit under the cap may wait in memory now. Inside a block.
  bool mayHoldAtCap(const std::function<bool()>* uploadsCanProgress, ReferenceSeconds now,
                    std::int64_t doneBytes);
  // Another commit once the records held at the cap waited kHoldWithoutProgress since the last
  // progress: then the cap evicts for them.
  void armHoldDeadline(ReferenceSeconds now);
  // Tells neighbours_.roomWanted now (on the acknowledgement queue) and again every
  // kNudgeWhileHeld while records are held at the cap; one chain of reminders at a time.
  void askForRoom();
  // Reports evictions of one cause, per lane, to the dropped-events metrics (each record) and the
  // eviction lines (folded, see EvictionReport). Inside a block.
  void reportEvictions(const char* reason,
                       const std::map<std::string, EvictionReport::Tally>& perLane,
                       ReferenceSeconds now);
  // Queues a flush of the folded eviction lines `delaySeconds` from now. Any thread.
  void scheduleEvictionLines(double delaySeconds);
  // Tells neighbours_.dropped of `count` dropped records; nothing for a count of 0 or less.
  void reportDropped(std::string_view reason, std::int64_t count, std::string_view detail) const;
  // Counter and index after `event` was written in `bytes` bytes.
  void account(const BatchableEvent& event, std::int64_t bytes);
  // account() and its log line.
  void noteStored(const BatchableEvent& event, std::size_t bytes);
  // The record's file form, or eventEncodingFailed (also past kMaxEventFileSize), or
  // fileWriteFailed carrying EFBIG for a file the process's file-size limit would refuse (counted
  // as dropped, "write_failed"): refused before any eviction or wait at the cap is made for it.
  std::expected<std::string, BatchStorageFailure> encodeRecord(const BatchableEvent& event) const;
  // A record's file on its way to disk; `replace`: a file of its id is known to be there.
  struct FileToWrite {
    const Path* path;
    std::string_view encoded;
    bool replace;
  };
  // Writes the records' files, each content durable, its name durable only after the next folder
  // sync; the result of each, in order. A record's own name never holds less than the whole
  // record. Without `syncLater`, each is written under a hidden temporary name in the folder
  // (FileSystem::temporaryPathFor()), which no listing takes for a record, synced there and renamed
  // to its own name (FileSystem::replaceAllAtomically()). With `syncLater`, the files not known to
  // be there are only written, together, each whole or not at all under its own name and never over
  // a file found there (FileSystem::writeWholeNewFilesForSync()): the index of each such record
  // goes to `syncLater`, in order, and its content is durable only once its caller synced it
  // (before the folder sync that makes its name durable). A file known to be there, or found there,
  // is replaced atomically, so its previous content stays on failure. A failed file leaves nothing.
  // Touches no block state: runs inside a block or on the write queue.
  std::vector<std::expected<void, platform::FileError>> writeFiles(
      const std::vector<FileToWrite>& files, std::vector<std::size_t>* syncLater) const;
  // Replaces the record's file (content durable, name not yet) and accounts it; a failure counts
  // the record as dropped ("disk_full" or "write_failed") and changes nothing else.
  Result writeRecord(const BatchableEvent& event, const std::string& encoded);
  // What writeRecord does after the file system's answer `written` for the record's file.
  Result settleWrite(const BatchableEvent& event, std::size_t bytes,
                     std::expected<void, platform::FileError> written);
  // Makes the names of the records written so far durable (one folder sync).
  Result syncRecordNames();
  // The record's lane ("" without one), from the index.
  std::string laneOf(const platform::Uuid& id) const;
  bool rewrite(const BatchableEvent& event, const std::string& payload, const std::string& lane,
               const std::string& sessionId);
  bool isHeld(const platform::Uuid& id) const;

  void addToCounter(std::int64_t delta);
  void setCounter(std::int64_t value);

  const BatchStorageConfiguration configuration_;
  const Path storageURL_;
  // Where removed records' files wait to be deleted: a hidden folder beside the store's folder, in
  // the same file system, never read as the queue. Made when the store is made.
  const Path removedURL_;
  bool removedFolderMade_ = false;  // set when the store is made, read-only afterwards
  const Neighbours neighbours_;
  std::shared_ptr<platform::DispatchQueue> queue_;
  std::shared_ptr<platform::DispatchTimer> cleanupTimer_;

  std::atomic<std::int64_t> currentStorageSize_{0};

  // Records waiting for a commit. `pendingMutex_` is a leaf lock: nothing is called and no other
  // lock taken while it is held. Acknowledgements run on `ackQueue_`, serial, in commit order.
  struct PendingStore {
    WaitingRecord record;  // compact while it waits
    StoreDone done;
  };
  std::shared_ptr<platform::DispatchQueue> ackQueue_;
  // Runs writeCommit() of each commit, in commit order; it holds no store lock (a group's own
  // mutex only) and never waits on queue_.
  std::shared_ptr<platform::DispatchQueue> writeQueue_;
  // Runs syncCommit() of each commit, in commit order; it holds no lock and never waits on queue_.
  std::shared_ptr<platform::DispatchQueue> syncQueue_;
  // Deletes the files of removed records (emptyRemoved()), serial and in the background: freeing a
  // file's blocks waits for the disk far longer than unlinking one of its names.
  std::shared_ptr<platform::DispatchQueue> removedQueue_;
  mutable std::mutex pendingMutex_;
  std::deque<PendingStore> pending_;  // guarded by pendingMutex_
  std::int64_t pendingBytes_ = 0;     // guarded by pendingMutex_
  bool commitQueued_ = false;         // guarded by pendingMutex_
  std::size_t commitsInFlight_ = 0;   // guarded by pendingMutex_: handed on, not yet settled
  bool groupWriting_ = false;         // guarded by pendingMutex_: the last group handed on is
                                      // still being written
  Retired retired_;                   // guarded by pendingMutex_: removed files not deleted yet
  bool deletingRetired_ = false;      // guarded by pendingMutex_: a deletion is posted
  bool heldAtCap_ = false;            // guarded by pendingMutex_: the front waits for room
  std::shared_ptr<const std::function<bool()>> holdAtCapWhile_;  // guarded by pendingMutex_
  std::shared_ptr<platform::DispatchWorkItem> holdDeadline_;     // guarded by pendingMutex_
  bool reminding_ = false;  // guarded by pendingMutex_: a reminder of askForRoom() is due
  // Touched only inside blocks on queue_: when holding at the cap began or a removal last made
  // room; and whether records waited kHoldWithoutProgress since then (the hold ran out), so that
  // records at the cap do not wait again until a removal.
  ReferenceSeconds lastProgress_ = 0;
  bool holdRanOut_ = false;

  // Touched only inside blocks on queue_.
  BatchEventIndex index_;
  bool indexBuilt_ = false;  // a full load has made index_ complete
  // Records written by commits whose syncs are on their way, with how many such commits wrote each:
  // kept from selections, eviction and expiry, and marked held in index_.
  std::unordered_map<platform::Uuid, int, UuidHash> unsynced_;
  // The groups handed on and not settled yet, whose files may not be written (writeOutstanding()).
  std::vector<std::shared_ptr<GroupWrite>> writing_;
  // What commits wrote lately, so that the selection right behind them decodes no file again.
  RecentRecords recent_{kRecentRecordBytes};
  std::unordered_map<platform::Uuid, std::uint64_t, UuidHash> windowMembers_;
  // When the uploads last removed records of each lane (by lane id). Touched only inside blocks.
  std::unordered_map<std::string, ReferenceSeconds> lastDrained_;
  // The warning lines of evictions and expiries, at most one per lane and reason a second.
  EvictionReport evictions_;
};

// The queue folder of an older build, which also held a marker file "endpoint" naming the
// destination of its records.
struct VernaloEventQueueEndpoint {
  // "VernaloBatchedEvents" under the Sandbox's Caches folder.
  static std::filesystem::path queueDirectory();
  // Deletes the file "endpoint" in `folder`; every failure, a missing file included, is ignored.
  static void remove(const std::filesystem::path& folder);
};

}  // namespace vernalo
