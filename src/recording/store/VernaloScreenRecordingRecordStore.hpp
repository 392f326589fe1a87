#pragma once
// The record store of one screen-recording install: every record the recording gate keeps becomes
// one JSON file with the host's state at capture time. Records wait in the store's own buffer (or,
// while no host state is known, in its waiting folder) until a flush or release moves them into
// the upload queue of their lane, from which the drain controller lists, reads and deletes them.
//
//   root/"screenrecording"/            base (created 0700; every file 0600)
//     "buffers"/<buffer name>/         one store object's buffer
//     "buffers"/<buffer name>.lock     its owner's lock (also of the waiting folder of that name)
//     "waiting"/<buffer name>/         its records parked while their host state is unknown
//     "queues"/<owner id>/             one process's queue tree: "records"/ (the home lane's queue,
//                                      and that of stores without a lane), "lanes"/<lane id>/
//                                      "records"/ (every other lane's queue)
//     "queues"/<owner id>.lock         its owner's lock
//     "records"/, "lanes"/<lane id>/"records"/   queues of earlier versions, taken over (below)
//     "lane", "endpoint", "lanes"/<lane id>/"endpoint"   marker files
//
// Only real folders below the base hold records: a link, file or anything else standing where the
// store writes or moves a record is removed as itself (never followed) and an owner-only folder
// made there, at `prepare()` and before each write or move; a move that still finds no real folder
// is refused and the record stays where it was. An entry named like a record that can never be
// one (a folder, a link, a FIFO, a file past a record's size or that its owner may not read) is
// removed as itself wherever the store meets it: listing, reading, sweeping or deleting.
//
// Several store objects (an old install finishing, a new one starting) may work over one tree at
// once; they share the registry the SDK's root hands them (live buffers, generations, the state
// memory of the tree, the buffer sweep lock, the process's queue tree).
//
// Several processes (a program opened twice, a tool a build runs in parallel) may work over one
// tree at once too, each with its own registry. What a process writes, it owns, and the kernel
// tells who is alive: an owner holds a lock file beside what it owns (recordstore::takeFolderLock,
// flock), which the kernel drops when its process ends, however it ends.
//   - A store takes its buffer's lock before it makes its buffer or waiting folder, and gives it
//     up when it retires. A buffer (and the waiting folder of its name) is dead only when no store
//     of this process has it registered and its lock can be taken; whoever recovers, lists or
//     deletes from a dead buffer holds its lock meanwhile, so two processes never recover one
//     buffer twice, and a live process's buffer and waiting folder are never taken.
//   - A process queues only into its own queue tree, whose lock its registry holds while the
//     process lives (taken before the tree is made). A listing reports that tree alone (with the
//     buffers held back), and reads and deletions look only there, so each queued record is
//     uploaded by exactly one live process: the one whose tree holds it.
//   - The queue tree of a process that is gone (its lock free) is taken over whole, each record
//     renamed into the same place of the taker's tree, by the next start or by a running process at
//     its next listing; the taker holds the dead tree's lock meanwhile, and removes the tree once
//     empty. The records earlier versions queued straight into base/"records" and base/"lanes"/
//     <lane id>/"records" are taken over the same way (a rename moves each to one process). The
//     records of dead buffers are recovered into the recovering process's tree at its start, at
//     each flush and release, and at the first listing that meets the buffer dead. A record a
//     killed process was uploading may thus be sent again by its taker, as a killed process's last
//     upload may be.
//   - A lock that cannot be taken (descriptors exhausted, a read-only folder) is logged once and
//     loses nothing: the store still writes and queues its records (another process may then take
//     them over while this one sends them), but takes over nothing of others meanwhile.
//   - The marker files are every process's: a copy a cut-off write left beside them is removed only
//     once it is older than a write under way may be (recordstore::sweepMarkerWrites).
//
// Threads: the public operations may be called from any thread unless noted; they return at once
// and post their file work to the store's own serial queue "screenRecording.io" (`io()`), on which
// every completion and observer is called. Sample answers arrive on the sampler's thread; sampling
// deadlines on the sample clock's queue. Nothing holds a thread while waiting for a sample.
//
// Locks, in this order: the registry's bufferSweepLock, then this store's orderLock (ordered
// tasks, sample asks, erasures, `closing`), then the tree's StateMemory lock. The registry's own
// locks are never held while an orderLock is taken. No file work happens under orderLock. The lock
// files are taken without waiting, so holding one never waits on another process.
//
// Failures never stop the store: each record is handled by itself, logged through `lr` and counted
// in the telemetry ("screen_recording_records_dropped_total" {"reason"}).
//
// Lifetime: the work the store queues holds the store, and runs on after its install is gone (the
// retirement, records waiting for a host state); so the store shares the telemetry it counts into
// rather than borrowing it. The registry is the composition root's and outlives every store.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "events/lanes/VernaloLane.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "recording/control/VernaloScreenRecordingEnums.hpp"
#include "recording/control/VernaloScreenRecordingSessionSnapshot.hpp"
#include "recording/control/VernaloScreenRecordingTelemetry.hpp"
#include "recording/store/VernaloOrderedTask.hpp"
#include "recording/store/VernaloRecordStoreFiles.hpp"
#include "recording/store/VernaloRecordStoreRegistry.hpp"
#include "recording/store/VernaloStateSampleClock.hpp"
#include "recording/store/VernaloStoredState.hpp"

namespace vernalo {

// The host SDK's session as the store stamps records with it.
struct VernaloHostSessionStamp {
  std::string hostSessionId;
  bool inherited = true;  // not yet confirmed by the host in this run
};

class VernaloScreenRecordingRecordStore
    : public std::enable_shared_from_this<VernaloScreenRecordingRecordStore> {
 public:
  using Path = std::filesystem::path;
  using ModeFunction = std::function<VernaloScreenRecordingMode()>;
  using HostSessionFunction = std::function<VernaloHostSessionStamp()>;
  using SampleCompletion = std::function<void(std::optional<std::string>)>;
  // Asks the host for a state sample; the completion receives its JSON, or none.
  using SampleStateFunction = std::function<void(SampleCompletion)>;
  using OpenRecordingIdFunction = std::function<std::optional<std::string>()>;
  using ListCompletion = std::function<void(std::vector<VernaloQueuedRecord>)>;
  using ReadCompletion = std::function<void(std::optional<std::string>)>;
  using DeleteCompletion = std::function<void(VernaloQueueDeleteOutcome)>;

  // Sample bound, ask-sharing window, and how long a write waits for any full state before it is
  // written without one.
  static constexpr double kSampleBoundSeconds = 0.5;
  static constexpr double kAskSharingSeconds = 1.0;
  static constexpr double kAnyFullStateLimitSeconds = 30.0;

  // Opens a store over root/"screenrecording" (root: `rootDirectory`, else
  // `defaultRootDirectory()`): mints its generation, reads the home lane from the "lane" marker (an
  // existing file that cannot be read is logged at level 2 and this store queues apart), picks its
  // queue folder, takes the tree's state memory and registers with `registry` last. Creates no
  // folder. `telemetry` is not null. Caller's thread.
  static std::shared_ptr<VernaloScreenRecordingRecordStore> create(
      VernaloRecordStoreRegistry& registry,
      std::shared_ptr<VernaloScreenRecordingTelemetry> telemetry, ModeFunction mode,
      HostSessionFunction hostSession, SampleStateFunction sampleState,
      VernaloStateSampleClock sampleClock, OpenRecordingIdFunction openRecordingId,
      std::optional<VernaloLane> lane, std::optional<Path> rootDirectory = std::nullopt);
  ~VernaloScreenRecordingRecordStore();
  VernaloScreenRecordingRecordStore(const VernaloScreenRecordingRecordStore&) = delete;
  VernaloScreenRecordingRecordStore& operator=(const VernaloScreenRecordingRecordStore&) = delete;

  // The sandbox's Application Support folder.
  static Path defaultRootDirectory();

  const std::string& generationId() const { return generationId_; }
  const std::string& bufferName() const { return bufferName_; }
  const std::optional<VernaloLane>& lane() const { return lane_; }
  const std::optional<std::string>& homeLaneId() const { return homeLaneId_; }
  const Path& baseURL() const { return baseURL_; }
  const Path& bufferURL() const { return bufferURL_; }
  const Path& waitingFolderURL() const { return waitingFolderURL_; }
  // This store's queue: its lane's queue folder in this process's queue tree.
  const Path& queueURL() const { return queueURL_; }
  // This process's queue tree (base/"queues"/<owner id>).
  const Path& ownQueuesURL() const { return ownQueuesURL_; }
  platform::DispatchQueue& io() const { return *io_; }

  // ---- start-up and observers (posted to io) ----

  // Removes what marker writes cut off by a kill left under hidden temporary names
  // (recordstore::sweepMarkerWrites()), takes the own buffer's lock and makes the own buffer and
  // queue folders, sweeps litter out of every queue, recovers dead buffers' records into this
  // process's queues of their lanes, takes over the queues of processes that are gone (and those of
  // earlier versions), deletes dead waiting folders, writes the marker files, then reports what it
  // recovered and took over into its own queue to the records-queued observer and asks for a caps
  // pass.
  void prepare();
  // Told how many records were just put into this store's queue.
  void setRecordsQueuedObserver(std::function<void(int)> observer);
  // Asked for a caps-only upload pass.
  void setCapsDueObserver(std::function<void()> observer);

  // ---- ordered tasks ----

  // Places a task: at the end, or (passing) right behind the last task that is not a record write.
  // A record write joins the newest sample ask younger than 1.0 s or makes a new one.
  void enqueue(std::shared_ptr<OrderedTask> task, bool passesWaitingRecords);
  // A record the gate buffers, written with `privacy`, the privacy it was made under (none: a
  // record judged as one of an older version); dropped silently once the store is closing.
  void bufferRecord(const VernaloScreenRecordingEnvelope& envelope,
                    const VernaloScreenRecordingRecordStamp& stamp,
                    const std::optional<VernaloScreenRecordingSessionSnapshot>& privacy = {});
  // Moves the own buffer into the queue (held while the host session is inherited).
  void flushBufferToQueue();
  // The host's first session write of the run: releases the buffer (passes waiting writes).
  void noteHostSessionWriteObserved();
  // The foreground window closed unanswered: releases records with their own session ids.
  void releaseWithStampedIds();
  // Teardown: sets `closing`, then queues the retirement (which survives an erasure).
  void close();
  // Deletes the buffered records of the recording `openRecordingId` (none: only litter).
  void dropBuffer(std::optional<std::string> openRecordingId);
  // What a judgement of stored records against a configuration found: the records deleted, by
  // the mode each was recorded in and by the first field on which it was looser ("enabled" when
  // the configuration records nothing, "unlabelled" for a record without its privacy, "unreadable"
  // for one whose privacy or bytes cannot be read).
  struct LooserRecords {
    int deleted = 0;
    std::map<VernaloScreenRecordingMode, int> byMode;
    std::map<std::string, int, std::less<>> byField;
  };
  // The collection service asks for `asked` (`recording` false: nothing at all): once every task
  // handed in before has run (their writes and flushes included), deletes every stored record of
  // this store's lane (every buffer of the lane, live or left by an earlier process, and the
  // lane's queue) made under privacy looser than `asked` (VernaloPrivacyOrder); a record that
  // carries no privacy (an older version's) is judged as made under the defaults; one that cannot
  // be read counts as looser, but one whose read is refused for now (EACCES, EPERM) is kept, as
  // the readers keep it, and judged by this judgement when a store over the tree next reads it
  // (readQueuedRecord, or a later judgement). Survives an erasure. Logs one line with the counts
  // by field; `done`
  // (when set) runs once on io with what went, also when the store has retired. Until it has run,
  // every listing of the queue (listQueue included) waits behind it, so no upload pass sees a
  // record it deletes.
  void deleteLooserRecords(VernaloScreenRecordingSessionSnapshot asked, bool recording,
                           std::function<void(LooserRecords)> done);

  // ---- erasure ----

  // Host data erasure through this (live) store: discards the waiting tasks of every store over
  // the tree, then deletes every record of every lane on io once the other stores' queues have
  // run; `done` (when set) runs on io once they are deleted. Not on any store's io queue.
  void purgeAllRecords(std::function<void()> done = nullptr);
  // Host data erasure with no live install: the same over `base` (root/"screenrecording"),
  // synchronously. Not on any store's io queue.
  static void purgeDirectories(VernaloRecordStoreRegistry& registry, const Path& base);
  // Drops the record tasks waiting for samples (and their records), makes the tree forget its
  // remembered state, posts `thenRun` and then the surviving tasks (without a state) to io.
  void discardWaitingTasks(std::function<void()> thenRun);

  // ---- upload queue access (completions once, on io) ----

  // Every lane's records in this process's queue tree, then buffered ones still held back (the own
  // buffer while a flush is held, and records of dead buffers that stay unresolved), by uuidv7,
  // ties by name (behind a judgement of stored records that waits: see deleteLooserRecords). Takes
  // over first what processes that are gone left: their queues, and the resolved records of dead
  // buffers.
  void listQueue(ListCompletion completion);
  // The same after every task handed in before (survives an erasure).
  void listQueueAfterPendingTasks(ListCompletion completion);
  // A queued record's bytes; none when missing, refused for now (kept), unreadable (deleted and
  // counted "unreadable"), or looser than a judgement that met it refused (deleted and counted as
  // a judgement's deletions are).
  void readQueuedRecord(std::string name, ReadCompletion completion);
  // Deletes queued (or held-back buffered) records by name, in this process's queue tree, the own
  // buffer and dead buffers.
  void deleteQueuedRecords(std::vector<std::string> names, DeleteCompletion completion);

  // Whether record files of the lane `laneId` remain under `root` (or a live store has that lane),
  // in any process's queue tree or buffer, for the old-lane passes. Synchronous; caller's thread.
  static bool holdsRecords(VernaloRecordStoreRegistry& registry, const std::string& laneId,
                           const Path& root);

  // What becomes of one buffered record.
  struct BufferedFate {
    enum class Kind { leave, fillInPlace, into, intoWithItsId, fillInPlaceWithItsId };
    Kind kind = Kind::leave;
    Path folder;                              // into, intoWithItsId
    std::optional<std::string> fill;          // fillInPlace, into
    std::shared_ptr<BufferedFate> otherwise;  // intoWithItsId

    static BufferedFate leave() { return {}; }
    static BufferedFate fillInPlace(std::string id) {
      return {Kind::fillInPlace, {}, std::move(id), nullptr};
    }
    static BufferedFate into(Path folder, std::optional<std::string> fill) {
      return {Kind::into, std::move(folder), std::move(fill), nullptr};
    }
    static BufferedFate intoWithItsId(Path folder, BufferedFate otherwise) {
      return {Kind::intoWithItsId, std::move(folder), std::nullopt,
              std::make_shared<BufferedFate>(std::move(otherwise))};
    }
    static BufferedFate fillInPlaceWithItsId() { return {Kind::fillInPlaceWithItsId, {}, {}, {}}; }
  };
  // One buffered record file as read.
  struct BufferedRecord {
    std::string recordingId;
    std::string data;
    bool unresolved = false;  // its "sessionInherited" is true
  };

 private:
  VernaloScreenRecordingRecordStore(VernaloRecordStoreRegistry& registry,
                                    std::shared_ptr<VernaloScreenRecordingTelemetry> telemetry,
                                    ModeFunction mode, HostSessionFunction hostSession,
                                    SampleStateFunction sampleState,
                                    VernaloStateSampleClock sampleClock,
                                    OpenRecordingIdFunction openRecordingId,
                                    std::optional<VernaloLane> lane, Path root);

  // ---- sampling (orderLock held where named Locked) ----
  void attachLocked(const std::shared_ptr<OrderedTask>& task, const std::shared_ptr<SampleAsk>& ask,
                    double now);
  void releaseReadyTasksLocked();
  std::shared_ptr<SampleAsk> makeAskLocked(double now);
  void askForSample(const std::shared_ptr<SampleAsk>& ask);
  void armSampleBound(const std::shared_ptr<SampleAsk>& ask, double delay);
  void passBoundLocked(const std::shared_ptr<OrderedTask>& task);
  void passBoundSharingLocked(const std::shared_ptr<SampleAsk>& ask);
  void waitForAnyFullStateLocked(const std::shared_ptr<OrderedTask>& task);
  void armAnyFullStateLimit(const std::weak_ptr<OrderedTask>& task, double delay);
  void settleSample(const std::shared_ptr<SampleAsk>& ask,
                    const std::optional<std::string>& answer);
  void takeRememberedState();
  bool anyWaitsForFullStateLocked() const;
  void armReask();
  void reask();

  // ---- file work on io ----
  void write(PendingRecord record, const std::optional<std::string>& sampledState);
  void spill(const std::shared_ptr<OrderedTask>& task);
  std::optional<json::Json> readWaiting(const Path& file);
  std::optional<BufferedRecord> readBuffered(const Path& file);  // bufferSweepLock held
  std::optional<Path> settle(const Path& file, const BufferedRecord& record,
                             const BufferedFate& fate);  // bufferSweepLock held
  std::optional<Path> settleInto(const Path& file, const BufferedRecord& record, const Path& folder,
                                 const std::optional<std::string>& fill);
  bool writeAtomically(const std::string& data, const Path& file, bool countsFailure);
  bool ensureOwnBuffer();
  // Takes the own buffer's lock unless held or retired (before the buffer or waiting folder is
  // made); a failure is logged once, and the folders are made all the same.
  void holdOwnBuffer();
  // Gives the own buffer's lock up (its lock file too when both own folders are gone).
  void releaseOwnBuffer();
  bool moveFile(const Path& file, const Path& folder);
  void countDropped(VernaloScreenRecordingTelemetry::RecordDropReason reason);

  // ---- start-up and sweeps, on io ----
  void prepareOnIO();
  // The buffers dead for this process (not registered by a live store of it, of this store's
  // lane-ness) in sweep order, before their locks are tried.
  std::vector<Path> deadBufferCandidates();
  // Runs `each` on every dead buffer (in sweep order) whose lock it could take, holding it; stops
  // when `each` answers true.
  void forEachDeadBuffer(const std::function<bool(const Path&)>& each);
  // Takes over the queue trees of processes that are gone, and the records earlier versions queued
  // into the base's queue folders, into this process's tree; answers how many reached queueURL().
  int takeOverQueues();
  // Moves every record of the queue tree `tree` into the same place of this process's tree.
  int adoptQueueTree(const Path& tree);
  // Recovers the records of dead buffers (see the header); with `unsweptOnly`, only of the dead
  // buffers no sweep of this store has met yet (a listing's: what stays in a buffer a sweep met
  // waits for a flush or release, not to be read again at every listing).
  int sweepDeadBuffers(std::optional<std::string> observed, bool keepingIds,
                       bool unsweptOnly = false);
  void deleteDeadWaitingFolders();
  void storeLanes();
  Path queueURL(const std::optional<std::string>& laneId);
  void removeIfDead(const Path& buffer);

  // ---- flush, release, retire, drop, on io ----
  void flushBody();
  void migrateForFlush(const std::string& observed);
  void releaseHold();
  void releaseKeepingStampedIds();
  void retire();
  void dropBody(const std::optional<std::string>& recordingId);
  LooserRecords deleteLooserOnIO(const VernaloScreenRecordingSessionSnapshot& asked,
                                 bool recording);
  // A record just read from `file`: judged by the judgements that met it refused, deleted (counted
  // and logged) when looser. True when it must not be handed out (deleted, or looser and not yet
  // deletable).
  bool deleteIfJudgedLooser(const Path& file, const std::string& bytes);
  // Counts and logs what a judgement deleted.
  void countLooser(const LooserRecords& deleted);
  std::vector<Path> ownBufferFiles();
  int settleOwnBuffer(const std::function<BufferedFate(const BufferedRecord&)>& rule);
  void enqueueBody(bool survivesErasure, bool passesWaitingRecords, std::function<void()> body);

  // ---- erasure and queue access ----
  static int deleteEverything(VernaloRecordStoreRegistry& registry, const Path& base,
                              const std::optional<std::string>& homeLaneId);
  std::vector<VernaloQueuedRecord> listQueueOnIO();
  std::optional<Path> queueFileURL(const std::string& name);
  void readQueuedRecordOnIO(const std::string& name, const ReadCompletion& completion);
  VernaloQueueDeleteOutcome deleteQueuedRecordsOnIO(const std::vector<std::string>& names);

  VernaloRecordStoreRegistry& registry_;
  std::shared_ptr<platform::DispatchQueue> io_;
  const std::shared_ptr<VernaloScreenRecordingTelemetry> telemetry_;
  Path baseURL_;
  std::string generationId_;
  std::optional<std::string> laneId_;
  std::string bufferName_;
  Path bufferURL_;
  Path waitingFolderURL_;
  Path ownQueuesURL_;
  Path queueURL_;
  Path sharedQueueURL_;  // the lane's queue folder of earlier versions (its marker's place)
  std::optional<VernaloLane> lane_;
  std::optional<std::string> homeLaneId_;
  ModeFunction mode_;
  HostSessionFunction hostSession_;
  SampleStateFunction sampleState_;
  VernaloStateSampleClock sampleClock_;
  OpenRecordingIdFunction openRecordingId_;
  std::shared_ptr<StateMemory> memory_;

  // Guarded by orderLock_.
  std::mutex orderLock_;
  std::deque<std::shared_ptr<OrderedTask>> orderedTasks_;
  std::uint64_t erasures_ = 0;
  bool reaskArmed_ = false;
  std::shared_ptr<SampleAsk> newestAsk_;
  bool closing_ = false;
  // Judgements handed in and not yet run: listings wait behind them.
  int judgementsPending_ = 0;

  // Only on io.
  std::function<void(int)> onRecordsQueued_ = [](int) {};
  std::function<void()> onCapsDue_ = [] {};
  bool heldFlush_ = false;
  bool retired_ = false;
  platform::FileLock bufferLock_;
  bool bufferLockFailureLogged_ = false;
  std::set<std::string, std::less<>> sweptBuffers_;  // dead buffers a sweep met, by name
};

}  // namespace vernalo
