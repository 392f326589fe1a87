#pragma once
// The drain of one lane's screen-recording upload queue. It counts the records the store queues,
// decides when a pass runs, runs caps-only passes that only evict, and send passes that plan the
// queue into batches, build each batch from the stored files, hand it to the lane's shots sender
// and apply the fate of its answer (delete, keep, split, refuse). It arms a 30 s periodic flush,
// runs its lane's one stop flush, and is torn down by `close()` or cleared by a host data erasure.
//
// Lifetime: callbacks the controller hands to the store, to timers and to the work queue hold it
// weakly; the settlement callback holds it until the answer is applied. A step that found the
// controller alive runs to its end, so the controller may outlive the moment its owner lets go of
// it: it shares ownership of the record store, the sender and the telemetry its steps use, and
// they go with its last step. Only the process's table of record files in flight comes by
// reference (the composition root's, which outlives every controller).
//
// Every asynchronous step of a pass carries the pass's token and stops silently once the token is
// no longer `passGeneration` (a newer pass, or a host data erasure, superseded it).
//
// Threads: `onRecordsQueued` on the store's records-queued observer's thread; `requestFlush`,
// `requestSizeTriggeredFlush` and `startPass` from any thread; listings, reads and deletions
// complete on the store's io queue; a send pass starts on the work queue (by default the global
// utility queue), as does the default periodic flush; `flushForStop` and `noteStopWindowEnded` come
// from the main queue; answers arrive on the sender's threads.
//
// Caps while a send pass waits: a send pass may wait for its answer for seconds (the sender's
// retries), and the guard admits no other pass meanwhile, while records keep coming. So a caps
// request, or a records-queued trigger, that the running send pass turns away runs an eviction
// beside the pass instead: it lists the queue and evicts what the caps drop, never a file the pass
// has chosen for its batch or any file in flight, whose bytes and count still weigh on the caps.
// It takes no pass token and leaves the guard alone; one runs at a time (a request meanwhile runs
// one more after it). Its drops are decided, and their deletion queued, under `lock_`, where the
// pass also chooses its batches, so the pass never chooses a file an eviction has taken: it leaves
// those out of its later batches.
//
// Caps while the store holds its flush (no host session write observed yet): the records held
// back in the store's own buffer, and in the dead buffers of this lane, are never read or sent,
// but a drain that runs the caps weighs them with its queue and may evict them, so that the disk
// stays bounded however long the hold lasts. Other lanes' buffers stay out of its caps.
//
// Locks, in this order: the controller's recursive `lock_` (held while an upload is handed to the
// sender, which must not wait for the controller, and while an eviction beside a send pass queues
// its deletion on the store's io queue), then the in-flight table's lock. The closures
// `uploadAllowed`, `settings`, `isMetered`, `isOffline`, `batchingEnabled`, `nowMs` and
// `scheduleFlush` are called with `lock_` released; `uptime` is called with it held and must not
// call back into the controller.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/DispatchWorkItem.hpp"
#include "recording/control/VernaloScreenRecordingTelemetry.hpp"
#include "recording/store/VernaloScreenRecordingRecordStore.hpp"
#include "recording/store/VernaloStoredState.hpp"
#include "recording/upload/VernaloDrainPassGuard.hpp"
#include "recording/upload/VernaloRecordingsInFlight.hpp"
#include "recording/upload/VernaloScreenRecordingShotsSender.hpp"
#include "recording/upload/VernaloShotsUpload.hpp"
#include "recording/upload/VernaloUploadBatchPlanner.hpp"
#include "recording/upload/VernaloUploadCounter.hpp"
#include "recording/upload/VernaloUploadOutcomePolicy.hpp"
#include "recording/upload/VernaloUploadSettings.hpp"

namespace vernalo {

class VernaloScreenRecordingDrainController
    : public std::enable_shared_from_this<VernaloScreenRecordingDrainController> {
 public:
  using Token = std::int64_t;
  using Batches = std::vector<VernaloUploadBatchPlanner::Batch>;
  using WorkItem = std::shared_ptr<platform::DispatchWorkItem>;

  // Constants of the triggers and holds.
  static constexpr std::int64_t kSizeTrigger = 20;
  static constexpr double kPassDeadlineSeconds = 120.0;
  static constexpr double kPeriodicFlushSeconds = 30.0;
  static constexpr double kInFlightHoldSeconds = 600.0;
  static constexpr std::int64_t kMaxRecords = 1000;
  static constexpr std::int64_t kMaxBytes = 52'428'800;

  // What the controller asks its surroundings. Empty `nowMs`, `uptime` and `scheduleFlush` take
  // the defaults: the wall clock and the uptime of the Clock in force, and the work queue's
  // `asyncAfter`. A null `workQueue` is the global utility queue.
  struct Options {
    std::function<bool()> uploadAllowed;
    std::function<VernaloUploadSettings()> settings;
    std::function<std::optional<bool>()> isMetered;  // none: undetermined
    std::function<bool()> isOffline;
    std::function<bool()> batchingEnabled;  // true: bundle path, false: direct
    std::function<std::int64_t()> nowMs;
    std::function<double()> uptime;
    std::function<void(double, WorkItem)> scheduleFlush;
    std::optional<std::string> lane;  // the lane id whose records it takes; none: every record
    bool runsCaps = false;            // the planner applies the age, count and byte caps
    platform::DispatchQueue* workQueue = nullptr;
  };

  // Caller's thread. `store`, `sender` and `telemetry` are not null; `recordingsInFlight` outlives
  // the controller.
  static std::shared_ptr<VernaloScreenRecordingDrainController> create(
      std::shared_ptr<VernaloScreenRecordingRecordStore> store,
      std::shared_ptr<VernaloScreenRecordingShotsSender> sender,
      std::shared_ptr<VernaloScreenRecordingTelemetry> telemetry,
      VernaloRecordingsInFlight& recordingsInFlight, Options options);
  ~VernaloScreenRecordingDrainController();
  VernaloScreenRecordingDrainController(const VernaloScreenRecordingDrainController&) = delete;
  VernaloScreenRecordingDrainController& operator=(const VernaloScreenRecordingDrainController&) =
      delete;

  // ---- triggers ----

  // Counts `count` newly queued records and starts a caps-only pass, or a size-triggered send pass
  // at 20 pending records; while a send pass waits for its answer, an eviction beside it (see
  // above) in place of the pass the guard turns away. True exactly when at least 20 are pending and
  // uploads are allowed: the install then asks the old lanes for a size-triggered flush.
  bool onRecordsQueued(std::int64_t count);
  // A size-triggered send pass (behind the store's pending tasks), unless size-triggered sends are
  // held; without upload permission only the periodic flush while records are pending.
  void requestSizeTriggeredFlush();
  // A send pass that is not size-triggered (entering background, the gate's upload request, the
  // upload gate opening); without upload permission the periodic flush while records are pending.
  void requestFlush();
  // Begins a pass when the guard admits it and lists the queue. A caps pass lists at once on the
  // caller's thread; a send pass from the work queue (offline: it ends at once, queue not empty).
  // True when a pass began.
  bool startPass(bool send, bool sizeTriggered, bool afterPendingStoreTasks);
  // The store's caps-due observer: a caps-only pass when no pass is alive; while a send pass waits
  // for its answer, an eviction beside it.
  void startCapsPass();
  // Arms the 30 s periodic flush unless torn, stop-flushing or already armed.
  void armPeriodicFlush();

  // ---- stop flush and shutdown ----

  // The lane's one stop flush: a last send pass behind the store's pending tasks. `completion` is
  // called once, when that pass ends, or at once when it cannot start (torn, already flushing, not
  // online, uploads not allowed, Wi-Fi only on a metered or undetermined network, not admitted).
  void flushForStop(bool online, std::function<void()> completion);
  // The stop window closed: no further batch is sent; an idle flush ends at once, a busy one when
  // its running pass finishes.
  void noteStopWindowEnded();
  // Ends the stop flush: takes the stop completion, tears the controller down, idles the guard,
  // then calls the completion (at most once over the controller's life).
  void endStopFlushPass();
  // Tears the controller down for good; the files of its batches in flight go to the in-flight
  // table so that no controller plans them while their answers may still come. True when batches
  // were in flight.
  bool close();
  // A host data erasure: every pass, listing, read and answer in flight is forgotten (counted as
  // abandoned per path), the sender abandons its uploads, the pending count is cleared. The
  // controller stays usable (a stop flush ends).
  void abandonForErasure();

  // ---- reads (under the lock; any thread) ----

  std::int64_t pendingRecords() const;
  bool hasBatchesInFlight() const;
  bool sizeTriggeredSendsHeld() const;
  bool isTorn() const;
  // A caps or send pass is under way (listing, reading, sending or waiting for an answer) and
  // has not ended; a pass past its deadline counts until a newer one takes its place.
  bool isPassRunning() const;

 private:
  struct InFlightBatch {
    std::set<std::string> filenames;
    double holdUntilUptime = 0;
    VernaloUploadPath path = VernaloUploadPath::bundle;
    bool settled = false;
  };
  // The listing of a send pass as it is prepared for planning.
  struct PreparedListing {
    std::vector<VernaloUploadBatchPlanner::QueueEntry> entries;
    std::set<std::string> settled;  // names whose declared mode could be read
  };
  // The batch a send pass has chosen and not yet handed to the sender (its files being read).
  struct ChosenBatch {
    Token token = 0;
    VernaloUploadPath path = VernaloUploadPath::bundle;
    std::set<std::string> filenames;
  };
  // Evictions beside a waiting send pass: one runs at a time.
  struct BesideEviction {
    bool running = false;
    bool again = false;  // requested while one ran: one more runs after it
  };
  struct BuiltRecord {
    std::string filename;
    VernaloScreenRecordingUploadItem item;
    VernaloStoredState state;
  };
  using BuiltRecords = std::vector<BuiltRecord>;
  using Names = std::vector<std::string>;
  using BuildDone = std::function<void(BuiltRecords, Names)>;

  VernaloScreenRecordingDrainController(std::shared_ptr<VernaloScreenRecordingRecordStore> store,
                                        std::shared_ptr<VernaloScreenRecordingShotsSender> sender,
                                        std::shared_ptr<VernaloScreenRecordingTelemetry> telemetry,
                                        VernaloRecordingsInFlight& recordingsInFlight,
                                        Options options);

  // ---- passes ----
  std::optional<Token> beginPass(bool send, bool sizeTriggered);
  void listQueue(bool afterPendingStoreTasks, bool send, Token token);
  void onListed(const std::vector<VernaloQueuedRecord>& records, bool send, Token token);
  void evictOnly(const std::vector<VernaloQueuedRecord>& kept, Token token);
  // Plans `kept` by the caps alone (names, sizes and capture times; no record read), counts the
  // drops and returns their names.
  Names capsDrops(const std::vector<VernaloQueuedRecord>& kept);
  // The declared modes read by earlier passes: a record file never changes its mode, so a later
  // pass reads only records it has not seen. Forgets names that are no longer listed.
  std::optional<VernaloScreenRecordingMode> knownMode(const std::string& filename) const;
  void rememberMode(const std::string& filename, VernaloScreenRecordingMode mode);
  void forgetModesNotIn(const std::vector<VernaloQueuedRecord>& kept);
  // ---- eviction beside a waiting send pass ----
  // Lock held. The running send pass has a batch chosen or an answer outstanding.
  bool sendPassAwaitsAnswer() const;
  // Starts an eviction beside the running send pass when it awaits its answer and caps apply.
  void evictBesideSendPass();
  void onListedBeside(const std::vector<VernaloQueuedRecord>& records, Token token);
  void endEvictionBeside();
  // Names no eviction may take (lock held): every file in flight, and the chosen batch.
  std::set<std::string> untouchableLocked();

  void finishPass(Token token, bool queueNotEmpty);
  void runPeriodicFlush();
  bool isCurrent(Token token) const;  // takes the lock
  bool belongsHere(const VernaloQueuedRecord& record) const;
  // A record still held back in a buffer of this lane (the store's own buffer while its flush is
  // held, or a dead buffer of the lane) under a drain that runs the caps. Never read or sent, but
  // the caps weigh it and may evict it: a flush held for long must not grow the disk without
  // bound. Other lanes' buffers stay out: their own drains cap them once they are queued.
  bool heldHere(const VernaloQueuedRecord& record) const;
  // What the caps of this drain weigh: its lane's queued records and the records held for it.
  bool capsCover(const VernaloQueuedRecord& record) const;
  VernaloUploadBatchPlanner::Caps currentCaps();
  VernaloUploadBatchPlanner::Plan planQueue(
      const std::vector<VernaloUploadBatchPlanner::QueueEntry>& entries);
  void pruneInFlight();  // lock held
  std::set<std::string> inFlightFilenames();

  // ---- the send side ----
  void prepare(std::shared_ptr<const std::vector<VernaloQueuedRecord>> records, std::size_t from,
               std::shared_ptr<PreparedListing> listing, Token token);
  void plan(const std::vector<VernaloUploadBatchPlanner::QueueEntry>& entries, Token token);
  void sendBatch(Batches batches, std::size_t index, Token token);
  void buildItems(VernaloUploadBatchPlanner::Batch batch, std::size_t index, BuiltRecords built,
                  Names unreadable, Token token, BuildDone done);
  void onBuilt(Batches batches, std::size_t index, VernaloUploadPath path, BuiltRecords built,
               Names unreadable, Token token);
  void dispatch(Batches batches, std::size_t index, BuiltRecords built, VernaloUploadPath path,
                Token token);
  void handOff(Batches batches, std::size_t index, const VernaloUploadBatchPlanner::Batch& batch,
               VernaloShotsUpload upload, Token token);
  void onSettled(Batches batches, std::size_t index, VernaloShotsSettlement settlement,
                 VernaloUploadPath path, Token token);
  static VernaloUploadOutcomePolicy::Fate stopFlushFate(const Names& filenames,
                                                        const VernaloShotsSettlement& settlement,
                                                        VernaloUploadPath path);
  void afterSettledDeletion(Batches batches, std::size_t index,
                            const VernaloUploadOutcomePolicy::Fate& fate, Token token);
  void settleStale(const VernaloUploadBatchPlanner::Batch& batch,
                   const VernaloShotsSettlement& settlement, Token token);
  void releaseInFlight(Token token);  // lock held
  void clearChosenBatch(Token token);
  // Lock held. Makes `batch` the pass's chosen batch, leaving out the files evicted beside the
  // pass; false when none is left.
  bool chooseBatchLocked(VernaloUploadBatchPlanner::Batch& batch, VernaloUploadPath path,
                         Token token);
  void countAll(const std::vector<VernaloUploadCounter>& counters);
  void countBatch(VernaloScreenRecordingTelemetry::UploadResult result, VernaloUploadPath path,
                  std::int64_t by = 1);
  VernaloUploadPath choosePath();
  void countUnreadable(std::int64_t records);
  // Deletes `names` through the store, then runs `then` on the still-living controller.
  void deleteThen(
      Names names,
      std::function<void(VernaloScreenRecordingDrainController&, const VernaloQueueDeleteOutcome&)>
          then);

  // Set at construction.
  const std::shared_ptr<VernaloScreenRecordingRecordStore> store_;
  const std::shared_ptr<VernaloScreenRecordingShotsSender> sender_;
  const std::shared_ptr<VernaloScreenRecordingTelemetry> telemetry_;
  VernaloRecordingsInFlight& recordingsInFlight_;
  std::function<bool()> uploadAllowed_;
  std::function<VernaloUploadSettings()> settings_;
  std::function<std::optional<bool>()> isMetered_;
  std::function<bool()> isOffline_;
  std::function<bool()> batchingEnabled_;
  std::function<std::int64_t()> nowMs_;
  std::function<double()> uptime_;
  std::function<void(double, WorkItem)> scheduleFlush_;
  const std::optional<std::string> lane_;
  const bool runsCaps_;
  platform::DispatchQueue& workQueue_;

  // Guarded by lock_.
  mutable std::recursive_mutex lock_;
  VernaloDrainPassGuard passGuard_;
  Token passGeneration_ = 0;
  std::map<Token, InFlightBatch> inFlight_;
  std::optional<ChosenBatch> chosenBatch_;
  BesideEviction besideEviction_;
  // Files evicted beside the current send pass; forgotten when a new pass begins (its listing
  // comes after their deletion).
  std::set<std::string> evictedBeside_;
  std::int64_t pendingRecords_ = 0;
  WorkItem periodicFlush_;
  bool torn_ = false;
  bool isStopFlush_ = false;
  bool stopFlushEnded_ = false;
  std::function<void()> stopFlushCompletion_;
  std::unordered_map<std::string, VernaloScreenRecordingMode> declaredModes_;
};

}  // namespace vernalo
