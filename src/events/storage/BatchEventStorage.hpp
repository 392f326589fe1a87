#pragma once
// The disk queue of requests waiting to be sent: one JSON file per record ("<UPPER-UUID>.bevent")
// in the folder "VernaloBatchedEvents" under the app's Caches, shared by every lane. Files are
// reached through the platform's FileSystem in force.
//
// Every public operation runs as one barrier block on the store's queue "qx.vernalo.batch.storage"
// and the caller waits for it, so operations never overlap and apply in the order they were queued.
// Files are written atomically and durably with owner-only mode (0600): when store() returns
// without error the record survives a power cut. Loading deletes, as unreadable, every ".bevent"
// file that does not decode or that holds another record than its name says (such a record could
// never be removed); a record under another letter case of its own name is renamed to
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
// is dropped as a full load would drop it, and the operation goes on without it.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "events/storage/BatchEventIndex.hpp"
#include "events/storage/BatchStorageConfiguration.hpp"
#include "events/storage/BatchStorageError.hpp"
#include "events/storage/BatchableEvent.hpp"

namespace vernalo::platform {
class DispatchQueue;
class DispatchTimer;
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

  // The process-wide store, made on first use under the Sandbox's Caches folder with the defaults.
  static std::shared_ptr<BatchEventStorage> shared();

  // A store whose folder is `cachesDirectory`/configuration.storageDirectoryName. Creates the
  // folder (failure is logged; later writes and listings then fail), queues the initial count and
  // arms the hourly clean-up. Any thread.
  static std::shared_ptr<BatchEventStorage> create(const BatchStorageConfiguration& configuration,
                                                   const Path& cachesDirectory);

  ~BatchEventStorage();
  BatchEventStorage(const BatchEventStorage&) = delete;
  BatchEventStorage& operator=(const BatchEventStorage&) = delete;

  // Admits one record: lets it join its foreground window, makes room under the byte cap (evicting
  // the oldest live records of every lane, counted as "byte_cap" drops, but only when eviction can
  // make room: a record larger than the whole cap is admitted without evicting anything), then
  // writes its file atomically and durably. Fails with eventEncodingFailed (nothing changed; also
  // for a record file larger than kMaxEventFileSize) or fileWriteFailed carrying the file system's
  // error (ENOSPC for a full disk): evictions stand, the previous file of the id is kept, counter
  // and index are unchanged, and the record counts as dropped ("disk_full" or "write_failed").
  // When only the final folder sync failed, the file is in place and counted, but the record is
  // not reported as stored: it may not survive a power cut.
  Result store(const BatchableEvent& event);
  // Deletes the records' files in order; a missing file counts as removed. Stops at and reports the
  // first failure. Releases the ids from their foreground windows. The folder is synced at the end,
  // so a removed record does not come back after a power cut.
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
  // Waits until the initial count and every operation queued so far have run.
  void waitUntilIdle();

  const Path& storageURL() const { return storageURL_; }
  const BatchStorageConfiguration& configuration() const { return configuration_; }
  // The file of a record: "<UPPER-UUID>.<extension>" in the store folder.
  Path fileFor(const platform::Uuid& id) const;

  // The largest record file the store writes or reads: far above the byte cap, a bound on what a
  // damaged or foreign file can make it allocate.
  static constexpr std::uint64_t kMaxEventFileSize = 64ull * 1024 * 1024;

 private:
  BatchEventStorage(BatchStorageConfiguration configuration, Path storageURL);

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

  // Steps used inside blocks.
  std::expected<std::vector<Path>, platform::FileError> getEventFiles() const;
  Result removeEvent(const platform::Uuid& eventId);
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
  FileRead readRecordFile(const Path& file, std::optional<BatchableEvent>& event,
                          std::int64_t& unreadable, std::int64_t& bytesRead);
  struct IndexedRead {
    std::optional<BatchableEvent> event;
    bool indexChanged = false;  // the file said otherwise than the index, which now follows it
  };
  // Reads the record `id` the index knows of; the index follows what the file says.
  IndexedRead readIndexed(const platform::Uuid& id, std::int64_t& unreadable);
  // Whether the record read from `file` may be kept: its name is its own, or another letter case of
  // it, which is then renamed to the proper name. Otherwise tells why not in `cause` (the record
  // is unreadable) or leaves `cause` empty (the rename failed; kept on disk for a later pass).
  bool keptUnderItsOwnName(const Path& file, const BatchableEvent& event, std::string& cause);
  // Deletes the records expired at `now`, of every lane ("age_cap").
  void deleteExpired(ReferenceSeconds now);
  std::vector<BatchableEvent> selectBatch(const std::string& lane, std::int64_t maxCount,
                                          std::int64_t maxSize, const UuidSet& excluding,
                                          ReferenceSeconds now, std::int64_t& total);
  // The index's records of `lane` (kNone: without a lane) passing `keep`, in listing order.
  template <class Keep>
  std::vector<platform::Uuid> indexedIds(BatchEventIndex::Handle lane, Keep keep) const;
  BatchableEvent joiningItsForegroundWindow(const BatchableEvent& event);
  void makeRoom(std::int64_t bytes);
  // Counter and index after `event` was written in `bytes` bytes.
  void account(const BatchableEvent& event, std::int64_t bytes);
  bool rewrite(const BatchableEvent& event, const std::string& payload, const std::string& lane,
               const std::string& sessionId);
  bool isHeld(const platform::Uuid& id) const;

  void addToCounter(std::int64_t delta);
  void setCounter(std::int64_t value);

  const BatchStorageConfiguration configuration_;
  const Path storageURL_;
  std::shared_ptr<platform::DispatchQueue> queue_;
  std::shared_ptr<platform::DispatchTimer> cleanupTimer_;

  std::atomic<std::int64_t> currentStorageSize_{0};
  // Touched only inside blocks on queue_.
  BatchEventIndex index_;
  bool indexBuilt_ = false;  // a full load has made index_ complete
  std::unordered_map<platform::Uuid, std::uint64_t, UuidHash> windowMembers_;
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
