#pragma once
// The one door between the rest of the SDK and screen recording. It holds at most one live install
// (built by the install factory at the SDK's start, closed at its stop) and what remains of the
// install closed last, so the stop flush can still drain that install's records; it registers the
// live install's host session tracker and forwards the host's session events to it. It reaches the
// rest of the SDK only through the host port's closures.
//
// The composition root makes one per SDK and owns it; the facade's recording port, the stop flush
// and old-lane passes (as their VernaloScreenRecordingLifecycle), the API client's answers, the
// key-value store's session-id writes and the foreground window reach it through the root.
//
// Threads: install() and stopAndUninstall() on the main thread (the SDK's start and stop);
// noteConfigResponseArrived(), the host session events, flushForStop() and endStopFlush() from any
// thread; noteHostScreenView() and requestCapture() from any thread (they hop to the main queue);
// purgeStoredData() from any thread (off the main thread it waits for the erasure to run there).
// Stop-flush drains, the end of the stop flush and erasures change their lists on the main thread.
//
// Locks: `gateLock_` (recursive; also the live install's own lock) guards `live_`, `lastRetired_`,
// `retiringDrains_` and the reading of the port. `hostStartLock_`, `firstResolveLock_` and
// `hostSessionLock_` are each taken alone, possibly inside `gateLock_`; `hostSessionLock_` may be
// held while a tracker takes its own lock (never the reverse).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "recording/control/VernaloScreenRecordingSettings.hpp"
#include "recording/install/VernaloScreenRecordingHostPort.hpp"
#include "recording/install/VernaloScreenRecordingInstall.hpp"
#include "recording/install/VernaloScreenRecordingInstallFactory.hpp"
#include "upload/VernaloScreenRecordingLifecycle.hpp"

namespace vernalo {

class VernaloScreenRecordingIntegration final
    : public VernaloScreenRecordingLifecycle,
      public std::enable_shared_from_this<VernaloScreenRecordingIntegration> {
 public:
  // `utilities` outlive the integration (the composition root owns both). Any thread.
  static std::shared_ptr<VernaloScreenRecordingIntegration> create(
      VernaloScreenRecordingHostPort port, VernaloRecordingUtilities utilities);
  VernaloScreenRecordingIntegration(const VernaloScreenRecordingIntegration&) = delete;
  VernaloScreenRecordingIntegration& operator=(const VernaloScreenRecordingIntegration&) = delete;

  // ---- the SDK's start and stop ----

  // Builds and activates an install from the cached settings (the defaults when none are cached
  // or the cache cannot be read, which is logged). Nothing when an install is live. Main thread.
  void install();
  // Closes and forgets the live install, keeping its store, telemetry and gate for the stop flush.
  // Nothing when none is live. Main thread.
  void stopAndUninstall();
  // Drains the last closed install's records of `lane` for the stop `stop`, when no install is
  // live and that stop's window is still open; else completes at once. `completion` runs exactly
  // once, on the main queue. Any thread.
  void flushForStop(const VernaloLane& lane, bool isCurrent, std::uint64_t stop,
                    std::function<void()> completion) override;
  // Ends every stop-flush drain's pass (idle ones at once). Any thread; runs on the main queue.
  void endStopFlush() override;
  // Whether record files of the lane remain stored, installed or not. Any thread.
  bool holdsRecords(const std::string& laneId) override;

  // ---- what the rest of the SDK reports ----

  // An answer's recording settings (none: the answer had none, the defaults) and the epoch its
  // request was sent in. Nothing without a live install. Any thread.
  void noteConfigResponseArrived(const std::optional<VernaloScreenRecordingSettings>& settings,
                                 std::optional<std::uint64_t> sentInEpoch);
  // The host stored (or removed, none) its session id. Any thread.
  void noteHostSessionIdWrite(const std::optional<std::string>& sessionId);
  // The host's foreground window opened, was answered, or closed unanswered. Dropped without a
  // live tracker. Any thread.
  void noteForegroundWindowOpened();
  void noteForegroundWindowAnswered(const std::string& sessionId);
  void noteForegroundWindowClosedUnanswered();
  // The host showed a screen; forwarded to the live install on the main thread. Any thread.
  void noteHostScreenView(const std::string& screenClass, const std::string& screenName);
  // A capture pass requested by the app, unless a forced pass is pending. Any thread.
  void requestCapture();
  // Host data erasure: every upload abandoned and every stored record deleted. Any thread. On the
  // main thread it returns once the erasure has started (a live store deletes on its own queue);
  // off it (a block of a dispatch queue too), once every record file is gone. Its waits are ones
  // the queues' pool knows of, and it runs the live store's queue itself when no thread holds it,
  // so callers on more queues than the pool has threads all return.
  void purgeStoredData();

  // ---- read-outs (tests, diagnostics) ----

  std::shared_ptr<VernaloScreenRecordingInstall> live() const;
  bool hasRetired() const;
  // Main thread.
  std::size_t stopFlushDrainCount() const { return stopFlushDrains_.size(); }
  std::size_t retiringDrainCount() const;

  // The settings with the frame edge at least 1 and the JPEG quality within 1…100.
  static VernaloScreenRecordingSettings clamped(VernaloScreenRecordingSettings settings);

 private:
  // A drain built for a stop flush, with the sender and retired objects it shares.
  struct StopFlushDrain {
    std::shared_ptr<VernaloScreenRecordingShotsSender> sender;
    std::shared_ptr<VernaloScreenRecordingDrainController> drain;
    VernaloScreenRecordingInstall::Retired retired;
  };
  // A closed install's drain with batches in flight, and the install that owns what it uses.
  struct RetiringDrain {
    std::shared_ptr<VernaloScreenRecordingDrainController> drain;
    std::shared_ptr<VernaloScreenRecordingInstall> owner;
  };

  VernaloScreenRecordingIntegration(VernaloScreenRecordingHostPort port,
                                    VernaloRecordingUtilities utilities);

  void install(const VernaloScreenRecordingSettings& settings, bool cacheUnreadable);
  void activate(const std::shared_ptr<VernaloScreenRecordingInstall>& install);
  // The tracker registered now, read under hostSessionLock_.
  std::shared_ptr<VernaloScreenRecordingSessionTracker> tracker() const;
  // Main thread.
  void abandonUploadsForHostDataErasure();
  // `erased` (when set) runs once every record file is deleted (on the store's io queue, or here).
  // Answers the live store that deletes on its io queue; null when done here.
  std::shared_ptr<VernaloScreenRecordingRecordStore> eraseOnMain(
      const std::function<void()>& erased);
  std::filesystem::path recordRoot() const;

  VernaloRecordingUtilities utilities_;

  const std::shared_ptr<std::recursive_mutex> gateLock_;
  std::shared_ptr<VernaloScreenRecordingInstall> live_;                // gateLock_
  std::optional<VernaloScreenRecordingInstall::Retired> lastRetired_;  // gateLock_
  std::vector<RetiringDrain> retiringDrains_;                          // gateLock_
  VernaloScreenRecordingHostPort port_;                                // read under gateLock_

  std::vector<StopFlushDrain> stopFlushDrains_;  // main thread

  mutable std::mutex hostStartLock_;
  bool awaitingFirstResolveAfterHostStart_ = false;
  std::uint64_t epochAtInstall_ = 0;
  bool installedBefore_ = false;

  // Whether any configuration answer has reached a live install of this integration; never reset.
  std::mutex firstResolveLock_;
  bool firstResolveHappened_ = false;

  mutable std::mutex hostSessionLock_;
  std::weak_ptr<VernaloScreenRecordingSessionTracker> hostSessionTracker_;
  bool hostWroteSinceRead_ = false;
};

}  // namespace vernalo
