#pragma once
// The record of lanes: the current lane (the one configured at the last start), the
// certificate pinned for it, and the old lanes whose data still waits to be drained, each with its
// own credentials. It survives relaunches in three secure-store items:
//   "qx.vernalo.lanes.current"      the current lane's JSON
//   "qx.vernalo.lanes.current.pin"  the current pin as Base64 (only with a current lane)
//   "qx.vernalo.lanes.old"          the JSON array of old-lane records, in list order
//
// The items are read once: the current lane and its pin on the first operation, the old-lane list
// (thousands of records after many lane switches) on the first operation that needs it, or before
// that by preloadOldLanes(), which reads and decodes it without holding the lock, so that a start
// asking for the current lane on the main thread never waits for the list. From then on memory is
// authoritative and every change is written through before its operation returns. Each operation
// holds the registry's lock for its whole work in memory (the loads it needs included) and never
// calls another registry operation under it; a change takes a numbered snapshot of the items under
// it and writes the snapshot after releasing it, so readers (every request of every lane asks the
// registry) never wait for the secure store's disk. Writes are serialised by a second lock, taken
// only after the registry's lock is released; a snapshot older than one already written is dropped,
// so the items always end as the newest change left them. adopt() writes the access token, the
// stored session id and its log line after its snapshot, because the session-id write reaches
// readers of the registry. Any thread.
//
// Old-lane records are read one by one: an unreadable record is dropped (logged with its position
// and the key path at fault, never a value), the readable ones are kept, so one damaged record
// never costs the other lanes their credentials at the next write. Tokens never reach a log line.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/storage/SessionIdWrites.hpp"
#include "events/lanes/VernaloLane.hpp"

namespace vernalo {

class VernaloLaneRegistry {
 public:
  // An empty registry over the secure store and Storage of the current sandbox. The composition
  // root makes the process's one and hands it to its readers (the event queue's lane side, the
  // uploads, the crash reports, the lane refresher, the facade, screen recording); tests make their
  // own. A lane switch writes the returning lane's session id through `sessionIds` (the root's
  // tells screen recording and the crash reporter), which must outlive the registry.
  explicit VernaloLaneRegistry(const SessionIdWrites& sessionIds = SessionIdWrites::storeOnly())
      : sessionIds_(sessionIds) {}
  VernaloLaneRegistry(const VernaloLaneRegistry&) = delete;
  VernaloLaneRegistry& operator=(const VernaloLaneRegistry&) = delete;

  // The current lane, none before the first adoption.
  std::optional<VernaloLane> currentLane();
  // The current lane's id, none before the first adoption.
  std::optional<std::string> currentLaneId();
  // DER bytes of the certificate pinned for the current lane (an empty value is kept as given).
  std::optional<std::string> currentPin();

  // True for no id (without taking the lock), and for any id while no lane is current; otherwise
  // whether the id is the current lane's.
  bool isCurrent(const std::optional<std::string>& laneId);
  // The current lane when its id matches, else the lane of the first old record that matches.
  std::optional<VernaloLane> lane(const std::string& laneId);
  // A copy of the first old record with that lane id; the current lane is not considered.
  std::optional<VernaloLaneRecord> oldLane(const std::string& laneId);
  // A copy of the old records by `opened`, smallest first; equal numbers keep their list order.
  std::vector<VernaloLaneRecord> oldLanes();

  // New credentials for an old lane: a present, non-empty token or session id replaces the
  // record's; absent or empty values leave it. Persists when the lane has a record (also when
  // nothing was replaced); otherwise changes and writes nothing.
  void updateOldLane(const std::string& laneId, const std::optional<std::string>& token,
                     const std::optional<std::string>& sessionId);

  // Makes `lane` current with `pinnedCertificate` (DER). Answers the lane left, none when the lane
  // did not change. A lane change turns the lane left into an old-lane record with the access
  // token, the stored session id (empty values count as none) and its pin, takes back the
  // credentials of a lane that returns from the old list (its pin is dropped), moves the access
  // token item and the stored session id accordingly and logs the switch. With no current lane, a
  // non-empty stored API base URL stands for the lane left (with the new lane's app key, no pin).
  // The same lane with the same pin writes nothing.
  std::optional<VernaloLane> adopt(const VernaloLane& lane,
                                   const std::optional<std::string>& pinnedCertificate);

  // Registers a lane found in queued data as an old lane without credentials, unless it equals
  // `configured` or the current lane, or is already recorded.
  void ensureOldLane(const VernaloLane& lane, const VernaloLane& configured);

  // Reads and decodes the old-lane list now, unless an operation has loaded it already, without
  // holding the registry's lock while it does: readers of the current lane go on meanwhile. The
  // start calls it off the main thread. Any thread.
  void preloadOldLanes();

  // Drops the old lane with that id and logs it; the current lane and unknown ids are left alone,
  // without a write or a log.
  void retire(const std::string& laneId);

 private:
  // The three items as a change left them: a text to store, or none to remove the item (a
  // `keep` flag: the text did not encode, or the old-lane list was never read, so never changed;
  // the item keeps its previous value).
  struct Stored {
    std::uint64_t generation = 0;
    std::optional<std::string> current;
    bool keepCurrent = false;
    std::optional<std::string> pin;
    std::optional<std::string> old;
    bool keepOld = false;
  };

  // The old-lane list as read from the store: the readable records with their lane ids, and the
  // warnings for the unreadable ones (logged by whoever installs the list, so only once).
  struct OldList {
    std::vector<VernaloLaneRecord> records;
    std::vector<std::string> ids;
    std::vector<std::string> warnings;
  };
  static OldList readOldLanes();

  // Under mutex_: the current lane and pin, read once.
  void loadIfNeeded();
  // Under mutex_: loadIfNeeded() and the old-lane list, read once.
  void loadOldIfNeeded();
  void installOldLocked(OldList list);
  // Under mutex_: the items as they are now, numbered after every earlier snapshot.
  Stored snapshotLocked();
  // Without mutex_: writes `stored` unless a newer snapshot was written already.
  void store(const Stored& stored);
  std::int64_t nextOpenedLocked() const;
  // The position of the first old record with that lane id; old_.size() when none has it.
  std::size_t findOldLocked(const std::string& laneId) const;
  void eraseOldLocked(std::size_t at);
  void appendOldLocked(VernaloLaneRecord&& record, std::string&& laneId);

  const SessionIdWrites& sessionIds_;
  // Lock order: mutex_ is never held while writeMutex_ is taken.
  std::mutex mutex_;
  std::mutex writeMutex_;
  std::uint64_t generation_ = 0;  // guarded by mutex_
  std::uint64_t written_ = 0;     // guarded by writeMutex_
  bool loaded_ = false;           // the current lane and pin
  bool oldLoaded_ = false;        // the old-lane list
  std::optional<VernaloLane> currentLane_;
  std::optional<std::string> currentPin_;
  std::vector<VernaloLaneRecord> old_;
  // The lane id of each record of old_, in the same order: an id is a hash, and lookups by id
  // come with every request of an old lane and every turn of its passes and of a stop flush.
  std::vector<std::string> oldIds_;
};

}  // namespace vernalo
