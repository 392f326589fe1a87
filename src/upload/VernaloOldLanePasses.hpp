#pragma once
// Drains old lanes with their own credentials while the current session runs, and retires a lane
// from the registry once it holds nothing any more. One pass per lane at a time, on the concurrent
// queue "qx.vernalo.old-lanes" (utility).
//
// A pass serves one old lane: it counts the lane's queued events; a lane holding no event, no
// screen-recording record and no crash report is retired at once without a request. Otherwise it
// makes sure the lane has a usable token (its record's token, and a session id for events that
// wait for one; else it asks the lane refresher), sends the lane's stored crash reports, then its
// queued events batch by batch with the pass's reason as upload trigger and the lane's own token,
// until the lane is empty or a batch is kept; and it ends by retiring the lane when it is empty.
//
// Old lanes never hold up the current one: the passes work in rounds. A trigger opens a round when
// none is open; a round takes at most kLanesPerRound lanes, runs at most kLanesAtOnce passes at a
// time (over every round), and lasts kRoundBudget on the Clock in force: once it is spent no lane
// of it starts and no pass starts another batch (the lane keeps the rest for a later round). A
// trigger while a round is open only tops it up to kLanesPerRound. Lanes are taken in ascending
// `opened`, each once per cycle: a round goes on with the lanes no earlier round of the cycle took,
// and a new cycle begins once every free lane had its turn, so a registry of any size is walked
// whole over later rounds. A lane a round took but did not start before its budget ran out stays
// first in line.
//
// The refresher, the crash-report send and the batch sender each answer a pass exactly once; a
// pass whose answer never came would keep its place among the kLanesAtOnce for good.
//
// A count of the lane's events that fails ends the pass and blocks retirement: the lane, its
// record and its credentials stay until a later pass can count them. A pass deletes nothing
// itself; the senders remove what the service accepted or refused.
//
// Threads: trigger from any thread. A pass's steps run on the queue, on the lane refresher's
// thread after a refresh, and on the thread that completes the crash-report send (the first
// batch). One lock guards the rounds and the lane ids whose pass runs; it is held only to take and
// to release lanes, never while calling out.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "events/lanes/LaneRefresherPort.hpp"
#include "events/lanes/VernaloLane.hpp"
#include "events/lanes/VernaloLaneRegistry.hpp"
#include "events/storage/BatchStorage.hpp"
#include "pipeline/VernaloSessionGate.hpp"
#include "platform/dispatch/Clock.hpp"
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
  // Passes under way at once, over every round.
  static constexpr std::size_t kLanesAtOnce = 2;
  // Lanes one round takes.
  static constexpr std::size_t kLanesPerRound = 8;
  // How long a round may start lanes and batches, from the trigger that opened it.
  static constexpr std::chrono::milliseconds kRoundBudget{2000};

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

  // While the session gate is open with a token: opens a round when none is open (else tops the
  // open one up) and starts passes of its lanes up to kLanesAtOnce; `reason` becomes the upload
  // trigger of every batch the passes of the lanes it took send. Returns at once; any thread.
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

  // A lane a round took, with the reason of the trigger that took it and the end of the round's
  // budget (uptime of the Clock in force).
  struct Taken {
    VernaloLane lane;
    std::string id;  // the lane's
    std::string reason;
    platform::Clock::Duration deadline{};
  };
  // The open round: when its budget ends (uptime of the Clock in force), how many lanes it took,
  // and those it has not started yet, in order.
  struct Round {
    platform::Clock::Duration deadline{};
    std::size_t taken = 0;
    std::deque<Taken> waiting;
  };

  static platform::Clock::Duration now();
  // Under lock_: takes lanes of `records` (ascending `opened`) into the open round up to
  // kLanesPerRound: free lanes (no pass running or waiting) this cycle has not had, else (none
  // left) a new cycle's.
  void takeLanesLocked(const std::vector<VernaloLaneRecord>& records, const std::string& reason);
  // Under lock_: the round's next lanes, marked running, while fewer than kLanesAtOnce run. A spent
  // round starts none and gives its waiting lanes back to the cycle.
  std::vector<Taken> startableLocked();
  void start(std::vector<Taken> lanes);
  bool budgetSpent(platform::Clock::Duration deadline) const;

  void run(const VernaloLane& lane, const std::string& reason, platform::Clock::Duration deadline);
  void ensureCredentials(const VernaloLane& lane, std::int64_t waiting,
                         std::function<void(bool)> ready);
  std::string oldestSessionId(const VernaloLane& lane);
  void sendEvents(const VernaloLane& lane, const std::string& reason,
                  platform::Clock::Duration deadline);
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
  std::optional<Round> round_;
  std::set<std::string> visited_;  // the lanes this cycle took
};

}  // namespace vernalo
