#pragma once
// Drains old lanes with their own credentials while the current session runs, and retires a lane
// from the registry once it holds nothing any more. One pass per lane at a time, lanes side by side
// on the concurrent queue "qx.vernalo.old-lanes" (utility).
//
// A pass serves one old lane: it counts the lane's queued events; a lane holding no event, no
// screen-recording record and no crash report is retired at once without a request. Otherwise it
// makes sure the lane has a usable token (its record's token, and a session id for events that
// wait for one; else it asks the lane refresher), sends the lane's stored crash reports, then its
// queued events batch by batch with the pass's reason as upload trigger and the lane's own token,
// until the lane is empty or a batch is kept; and it ends by retiring the lane when it is empty.
//
// A count of the lane's events that fails ends the pass and blocks retirement: the lane, its
// record and its credentials stay until a later pass can count them. A pass deletes nothing
// itself; the senders remove what the service accepted or refused.
//
// Threads: trigger from any thread. A pass's steps run on the queue, on the lane refresher's
// thread after a refresh, and on the thread that completes the crash-report send (the first
// batch). One lock guards the lane ids whose pass runs; it is held only to test-and-insert and to
// remove.

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "events/lanes/LaneRefresherPort.hpp"
#include "events/lanes/VernaloLane.hpp"
#include "events/lanes/VernaloLaneRegistry.hpp"
#include "events/storage/BatchStorage.hpp"
#include "pipeline/VernaloSessionGate.hpp"
#include "upload/BatchUploadOperation.hpp"
#include "upload/StoredCrashReports.hpp"
#include "upload/VernaloEventsInFlight.hpp"
#include "upload/VernaloScreenRecordingLifecycle.hpp"

namespace vernalo {

namespace platform {
class DispatchQueue;
}

class VernaloOldLanePasses : public std::enable_shared_from_this<VernaloOldLanePasses> {
 public:
  static constexpr const char* kQueueLabel = "qx.vernalo.old-lanes";

  // Passes over the old lanes of `lanes` and their events in `storage` (leaving out and claiming
  // the ids of `inFlight`), while `gate` (the session gate, never null) is open, sending the crash
  // reports of `reports` and renewing a lane's token through `refresher`; the last five must
  // outlive them. Their sends ask `isOffline` after a transport error (empty: never offline).
  // `limits`: the batching limits in force, read at each selection (empty: UploadLimits{}).
  // `configuration`: what the transports made for their sends map errors against (none: no
  // configuration). `recordings`: the recording side whose records keep a lane (null: none).
  // `client`: the API client's hooks a lane that is current sends and applies its answers through
  // (must outlive the passes; null: the fallbacks of UploadClientHooks). `transports`: the lane
  // transports the passes' sends travel on (null: transports of their own). The process's are made
  // by the composition root with its upload coordinator.
  static std::shared_ptr<VernaloOldLanePasses> create(
      std::shared_ptr<VernaloSessionGate> gate, VernaloLaneRegistry& lanes,
      BatchStorageProtocol& storage, VernaloEventsInFlight& inFlight, StoredCrashReports& reports,
      LaneRefresherPort& refresher, std::function<bool()> isOffline,
      std::function<UploadLimits()> limits,
      std::shared_ptr<const ConfigurationInForce> configuration,
      std::shared_ptr<VernaloScreenRecordingLifecycle> recordings = nullptr,
      const UploadClientHooks* client = nullptr,
      std::shared_ptr<VernaloLaneTransports> transports = nullptr);

  VernaloOldLanePasses(const VernaloOldLanePasses&) = delete;
  VernaloOldLanePasses& operator=(const VernaloOldLanePasses&) = delete;

  // Starts a pass for every old lane that has none running, in ascending `opened`, while the
  // session gate is open with a token; `reason` becomes the upload trigger of every batch the
  // passes send. Returns at once; any thread.
  void trigger(const std::string& reason);

  // Whether a pass of the lane with this id is under way.
  bool isRunning(const std::string& laneId) const;

 private:
  VernaloOldLanePasses(std::shared_ptr<VernaloSessionGate> gate, VernaloLaneRegistry& lanes,
                       BatchStorageProtocol& storage, VernaloEventsInFlight& inFlight,
                       StoredCrashReports& reports, LaneRefresherPort& refresher,
                       std::function<bool()> isOffline, std::function<UploadLimits()> limits,
                       std::shared_ptr<const ConfigurationInForce> configuration,
                       std::shared_ptr<VernaloScreenRecordingLifecycle> recordings,
                       const UploadClientHooks* client,
                       std::shared_ptr<VernaloLaneTransports> transports);

  void run(const VernaloLane& lane, const std::string& reason);
  void ensureCredentials(const VernaloLane& lane, std::int64_t waiting,
                         std::function<void(bool)> ready);
  std::string oldestSessionId(const VernaloLane& lane);
  void sendEvents(const VernaloLane& lane, const std::string& reason);
  // Every path of a pass ends here; `mayRetire` false after a failed count.
  void end(const VernaloLane& lane, bool mayRetire = true);
  void retireIfEmpty(const VernaloLane& lane);
  bool holdsOtherData(const std::string& laneId) const;

  const std::shared_ptr<VernaloSessionGate> gate_;
  VernaloLaneRegistry& lanes_;
  BatchStorageProtocol& storage_;
  VernaloEventsInFlight& inFlight_;
  StoredCrashReports& reports_;
  LaneRefresherPort& refresher_;
  const std::function<bool()> isOffline_;
  const std::function<UploadLimits()> limits_;
  const std::shared_ptr<const ConfigurationInForce> configuration_;
  const std::shared_ptr<VernaloScreenRecordingLifecycle> recordings_;
  const UploadClientHooks* const client_;
  const std::shared_ptr<VernaloLaneTransports> transports_;
  const std::shared_ptr<platform::DispatchQueue> queue_;

  mutable std::mutex lock_;
  std::set<std::string> running_;
};

}  // namespace vernalo
