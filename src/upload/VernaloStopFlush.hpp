#pragma once
// The one bounded chance, when the app stops the SDK, for what every lane still holds (stored crash
// reports, queued events, screen-recording records) to leave the device. One flush per stop window
// of the session gate: made and run by the lifecycle's stop, bounded to kBound on the Clock in
// force, covered by a background task, and reporting exactly once.
//
// Lanes are served one after another: the current lane first, then the old lanes by ascending
// `opened`, each only when it has a usable token (the gate's stop token for the current lane, the
// record's own token for an old one). For a lane it sends the stored crash reports first, then the
// queued events (one batch at a time, trigger "stop") and, side by side, the recording side's stop
// flush; the next lane starts when both are over. Every request carries the stop number, and the
// flush checks that the gate's stop window is still its own before each lane and each batch. When
// every lane had its turn, it waits for the other senders' batches whose request went out (an
// upload under way when the stop began), so that what the service answers them is settled too.
//
// The report closes the gate's stop window (when it is still this one), so every stamped request
// that has not gone out, retries included, is refused from then on; ends the recording side's
// flush; logs "Stop: the flush <reason>; what it did not deliver stays queued for the next start";
// then, on the main queue, calls the owner's onReported, every joined completion in join order, and
// ends the background task. Nothing is deleted by the flush itself: senders remove what the
// service accepted or refused, the rest stays for the next start. A batch the service answered for
// good before the completions run is removed from the queue (durably) before they run, whoever sent
// it and whatever the reason of the report, the bound included: its settle is disk work, and a
// host that ends at the completion must not leave it for the next start to send again. Answers
// still on the network when the report comes are not waited for.
//
// Threads: join and run from any thread (run once, by the lifecycle). The flush's own steps run on
// its serial queue "qx.vernalo.stop-flush" (utility), the first batch of a lane on the thread that
// completes the lane's crash-report send. One lock guards the completions, the report flag, the
// owner's callback and the background task; it is never held while calling out. The bound and the
// background task's expiry hold the flush weakly.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "events/lanes/VernaloLane.hpp"
#include "events/lanes/VernaloLaneRegistry.hpp"
#include "events/storage/BatchStorage.hpp"
#include "pipeline/VernaloSessionGate.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/ui/Application.hpp"
#include "upload/BatchUploadOperation.hpp"
#include "upload/StoredCrashReports.hpp"
#include "upload/VernaloEventsInFlight.hpp"
#include "upload/VernaloScreenRecordingLifecycle.hpp"

namespace vernalo {

namespace platform {
class DispatchQueue;
class DispatchWorkItem;
}  // namespace platform

class VernaloStopFlush : public std::enable_shared_from_this<VernaloStopFlush> {
 public:
  static constexpr const char* kQueueLabel = "qx.vernalo.stop-flush";
  static constexpr const char* kTrigger = "stop";
  static constexpr std::chrono::milliseconds kBound{5000};

  // The three reasons of the report.
  static constexpr const char* kBoundReason = "reached its 5 second bound";
  static constexpr const char* kOfflineReason = "found the device offline; everything stays queued";
  static constexpr const char* kDoneReason = "sent what it could";

  using IsOffline = std::function<bool()>;
  // Calls its argument once every event the host logged so far has been answered (its record on
  // disk, or its failure told): at once or later, on any thread; it must return at once.
  using AfterEventsAhead = std::function<void(std::function<void()>)>;
  // Arms the bound: runs `item` after `delay`.
  using Schedule = std::function<void(platform::Clock::Duration delay,
                                      std::shared_ptr<platform::DispatchWorkItem> item)>;

  // `stop`: the number `gate` (the session gate, never null) answered to noteStopRequested();
  // the flush reads its stop window and token and closes the window. `lanes`: the lane registry
  // whose current and old lanes it flushes (must outlive the flush). `reports`: the crash
  // reports sent first for each lane (null: none). `recordings`: the recording side (null: no
  // record flush and no end signal). `storage` and `inFlight` (the ids the flush's senders leave
  // out and claim) must outlive the flush.
  // `isOffline`: the offline reading, asked before the lanes are listed and by the flush's sends
  // after a transport error; empty: never offline. `schedule` empty: the global utility queue after
  // the delay, on the Clock in force. `application` null: Application::shared(). `limits`: the
  // batching limits in force, read at each selection (empty: UploadLimits{}); `configuration`:
  // what the transports made for the flush's sends map errors against (none: no configuration).
  // `client`: the API client's hooks through which a delivered bundle of the current lane has its
  // common answer applied (must outlive the flush; null: not applied). `transports`: the lane
  // transports the flush's sends travel on (null: transports of its own). Starts nothing.
  static std::shared_ptr<VernaloStopFlush> create(
      std::uint64_t stop, std::shared_ptr<VernaloSessionGate> gate, VernaloLaneRegistry& lanes,
      std::shared_ptr<StoredCrashReports> reports,
      std::shared_ptr<VernaloScreenRecordingLifecycle> recordings, BatchStorageProtocol& storage,
      VernaloEventsInFlight& inFlight, std::function<UploadLimits()> limits,
      std::shared_ptr<const ConfigurationInForce> configuration, IsOffline isOffline = {},
      Schedule schedule = {}, platform::Application* application = nullptr,
      const UploadClientHooks* client = nullptr,
      std::shared_ptr<VernaloLaneTransports> transports = nullptr,
      AfterEventsAhead afterEventsAhead = {});

  VernaloStopFlush(const VernaloStopFlush&) = delete;
  VernaloStopFlush& operator=(const VernaloStopFlush&) = delete;

  // Joins a completion: called once, on the main queue, after onReported (in join order), or, once
  // the flush has reported and the events ahead of it were answered, asynchronously on the main
  // queue at once. An empty one is ignored.
  void join(std::function<void()> completion);

  // Starts the flush: keeps `onReported`, begins the background task (on the main thread), arms
  // the bound, has the queue decide at once on records it holds at its byte cap for the uploads
  // (BatchStorageProtocol::reconsiderHold(): the stop holds every upload but this flush, so no
  // room comes for them; the queue's hold condition says no while the gate is held by a stop) and,
  // once the events logged before it are answered (`afterEventsAhead`; at once without it), walks
  // the lanes on the flush's queue. The bound runs from here, the wait for those events included.
  // onReported and the completions run after the report and after those events' answers (and so
  // their callbacks, which run on the main queue as they are answered), even when the bound came
  // first, and after the settle of every batch answered for good by then. Call once.
  void run(std::function<void()> onReported);

  std::uint64_t stop() const { return stop_; }
  bool hasReported() const;

 private:
  struct Entry {
    std::optional<VernaloLane> lane;
    bool isCurrent = false;
  };
  using Lanes = std::vector<Entry>;

  VernaloStopFlush(std::uint64_t stop, std::shared_ptr<VernaloSessionGate> gate,
                   VernaloLaneRegistry& lanes, std::shared_ptr<StoredCrashReports> reports,
                   std::shared_ptr<VernaloScreenRecordingLifecycle> recordings,
                   BatchStorageProtocol& storage, VernaloEventsInFlight& inFlight,
                   std::function<UploadLimits()> limits,
                   std::shared_ptr<const ConfigurationInForce> configuration, IsOffline isOffline,
                   Schedule schedule, platform::Application& application,
                   const UploadClientHooks* client,
                   std::shared_ptr<VernaloLaneTransports> transports,
                   AfterEventsAhead afterEventsAhead);

  void beginBackgroundTask();
  void endBackgroundTask();
  void report(const std::string& reason);
  // The events logged before the stop are answered: the lanes are walked, or, when the flush
  // reported meanwhile, its report is delivered.
  void eventsAheadAnswered();
  // Posts onReported and the joined completions to the main queue, where they run once no batch
  // answered for good is being settled. Called once, with the report made and the events ahead
  // answered, outside the lock.
  void deliverReport(std::function<void()> owner, std::vector<std::function<void()>> completions);
  void listLanes();
  void nextTurn(std::shared_ptr<const Lanes> lanes, std::size_t index);
  void serveLane(std::shared_ptr<const Lanes> lanes, std::size_t index, VernaloLane lane,
                 bool isCurrent);
  // Every lane had its turn: reports once the sends in flight now (other senders') are settled.
  void awaitSendsInFlight();
  bool hasToken(const std::optional<VernaloLane>& lane, bool isCurrent) const;
  void sendEvents(VernaloLane lane, bool isCurrent, std::shared_ptr<UuidSet> attempted,
                  std::function<void()> done);
  bool windowIsOurs() const;

  const std::uint64_t stop_;
  const std::shared_ptr<VernaloSessionGate> gate_;
  VernaloLaneRegistry& lanes_;
  const std::shared_ptr<StoredCrashReports> reports_;
  const std::shared_ptr<VernaloScreenRecordingLifecycle> recordings_;
  BatchStorageProtocol& storage_;
  VernaloEventsInFlight& inFlight_;
  const IsOffline isOffline_;
  const std::function<UploadLimits()> limits_;
  const std::shared_ptr<const ConfigurationInForce> configuration_;
  const Schedule schedule_;
  platform::Application& application_;
  const UploadClientHooks* const client_;
  const std::shared_ptr<VernaloLaneTransports> transports_;
  const AfterEventsAhead afterEventsAhead_;
  const std::shared_ptr<platform::DispatchQueue> queue_;

  mutable std::mutex lock_;
  std::vector<std::function<void()>> completions_;
  bool reported_ = false;
  bool eventsAheadAnswered_ = false;  // the events logged before the stop are answered
  bool delivered_ = false;            // onReported and the completions are posted
  std::function<void()> onReported_;
  platform::BackgroundTaskIdentifier backgroundTask_ = platform::kBackgroundTaskInvalid;
};

}  // namespace vernalo
