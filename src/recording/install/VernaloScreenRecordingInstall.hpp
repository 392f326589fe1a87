#pragma once
// One installed recording machine, from SDK start to SDK stop. The install factory builds and
// wires its parts; the install feeds the recording session gate its events and carries out the
// effects the gate answers with (capture on and off, buffer, flush or drop records, open and
// request upload), begins recording sessions, takes server configuration to the gate, applies
// touch privacy, runs capture passes, follows the app to the background and back, turns
// navigation and the host's screen views into new-screen passes, and rebuilds the capture pair
// when a session starts in another mode.
//
// Every gate event is fed in one pattern: take the install's lock; if retired, nothing; else
// handle the event, carry out the decision's effects in order, then apply the decision's snapshot.
// Records, and the session start, also pass checks before the gate (`produceRecord`): a record of
// a replaced capture pair, or of another recording session, never reaches it.
//
// Lifetime: owned through a shared_ptr by the integration. Everything that runs later (main-queue
// hops, component callbacks) reaches the install only through its `Link` (weak) and does nothing
// once it is gone or retired. `close()` retires it and hands back the store, telemetry and gate
// for the stop flush.
//
// Threads: see each operation. Locks, in this order: the install's recursive `lock` (the
// integration's gate lock), then the `retired` flag's, then the gate's, the identity's or the
// store's order lock. No callback takes the install's lock while holding the gate's.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/threading/AtomicBool.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/ui/ViewController.hpp"
#include "recording/capture/VernaloEnvelopeBuilder.hpp"
#include "recording/capture/VernaloScreenRecordingEnvelope.hpp"
#include "recording/capture/VernaloScreenRecordingTouchQueue.hpp"
#include "recording/capture/VernaloTouchStreamRecorder.hpp"
#include "recording/control/VernaloAppearancePublisher.hpp"
#include "recording/control/VernaloCaptureScheduler.hpp"
#include "recording/control/VernaloQuietPeriodTimer.hpp"
#include "recording/control/VernaloRecordingGateController.hpp"
#include "recording/control/VernaloRedrawPublisher.hpp"
#include "recording/control/VernaloScreenChangeObserver.hpp"
#include "recording/control/VernaloScreenRecordingKeyboardObserver.hpp"
#include "recording/control/VernaloScreenRecordingLifecycleObserver.hpp"
#include "recording/control/VernaloScreenRecordingSessionSnapshot.hpp"
#include "recording/control/VernaloScreenRecordingSettings.hpp"
#include "recording/control/VernaloScreenRecordingTelemetry.hpp"
#include "recording/control/VernaloScreenRecordingWindowObserver.hpp"
#include "recording/control/VernaloTimeBank.hpp"
#include "recording/control/VernaloTopScreenResolver.hpp"
#include "recording/install/VernaloCapturePair.hpp"
#include "recording/install/VernaloOldLaneDrains.hpp"
#include "recording/install/VernaloScreenRecordingSessionIdentity.hpp"
#include "recording/install/VernaloScreenRecordingSessionTracker.hpp"
#include "recording/privacy/VernaloPrivacyPolicy.hpp"
#include "recording/store/VernaloScreenRecordingRecordStore.hpp"
#include "recording/upload/VernaloScreenRecordingDrainController.hpp"
#include "recording/upload/VernaloScreenRecordingShotsSender.hpp"

namespace vernalo {

class VernaloScreenRecordingInstall;

// The install's weak handle: every callback that must reach the install holds this, never the
// install. Empty until the factory's last step sets it, so no callback reaches a half-built
// install. Any thread.
class VernaloScreenRecordingInstallLink {
 public:
  std::shared_ptr<VernaloScreenRecordingInstall> install() const {
    std::lock_guard guard(mutex_);
    return install_.lock();
  }
  // The install when it lives and is not retired; else null.
  std::shared_ptr<VernaloScreenRecordingInstall> live() const;
  void setInstall(const std::shared_ptr<VernaloScreenRecordingInstall>& install) {
    std::lock_guard guard(mutex_);
    install_ = install;
  }

 private:
  mutable std::mutex mutex_;
  std::weak_ptr<VernaloScreenRecordingInstall> install_;
};

class VernaloScreenRecordingInstall
    : public std::enable_shared_from_this<VernaloScreenRecordingInstall> {
 public:
  using Link = VernaloScreenRecordingInstallLink;
  using Gate = VernaloRecordingGateController;

  // What `close()` hands back: the objects the stop flush still drains.
  struct Retired {
    std::shared_ptr<VernaloScreenRecordingRecordStore> store;
    std::shared_ptr<VernaloScreenRecordingTelemetry> telemetry;
    std::shared_ptr<Gate> gate;
  };

  // The parts the factory builds, in the order they are destroyed last to first: a part listed
  // earlier outlives every part listed after it (later parts hold earlier ones by reference).
  struct Parts {
    std::shared_ptr<std::recursive_mutex> lock;  // the integration's gate lock
    std::shared_ptr<Link> link;
    VernaloScreenRecordingSettings config;  // also the first `latestConfig`
    platform::Clock::WallTime installedAt;
    std::shared_ptr<VernaloScreenRecordingTelemetry> telemetry;
    std::shared_ptr<Gate> gate;
    std::shared_ptr<VernaloScreenRecordingSessionTracker> sessionTracker;
    std::shared_ptr<VernaloScreenRecordingSessionIdentity> sessionIdentity;
    std::shared_ptr<VernaloScreenRecordingRecordStore> store;
    // The drains' shots senders, which the drains share.
    std::vector<std::shared_ptr<VernaloScreenRecordingShotsSender>> senders;
    std::shared_ptr<VernaloScreenRecordingDrainController> drain;
    // The old lanes' drains, made once a lane is found to hold records.
    std::shared_ptr<VernaloOldLaneDrains> oldLanes;
    std::shared_ptr<VernaloPrivacyPolicy> privacyPolicy;
    std::shared_ptr<VernaloEnvelopeBuilder> envelopeBuilder;
    std::shared_ptr<VernaloTopScreenResolver> resolver;
    VernaloCapturePair pair;
    std::shared_ptr<VernaloTimeBank> timeBank;  // the scheduler holds it by reference
    std::shared_ptr<VernaloQuietPeriodTimer> quietTimer;
    std::shared_ptr<VernaloCaptureScheduler> scheduler;
    std::shared_ptr<VernaloRedrawPublisher> redrawPublisher;
    std::shared_ptr<VernaloAppearancePublisher> appearancePublisher;
    std::shared_ptr<VernaloScreenChangeObserver> screenChangeObserver;
    std::shared_ptr<VernaloScreenRecordingTouchQueue> touchQueue;  // the recorder's queue
    std::shared_ptr<VernaloTouchStreamRecorder> touchRecorder;     // null: touches hidden
    std::shared_ptr<VernaloScreenRecordingLifecycleObserver> lifecycleObserver;
    std::shared_ptr<VernaloScreenRecordingKeyboardObserver> keyboardObserver;
    std::shared_ptr<VernaloScreenRecordingWindowObserver> windowObserver;
  };

  // `neighbours` are the composition root's and outlive the install. The link is not set here:
  // the factory sets it as its very last step. Caller's thread.
  VernaloScreenRecordingInstall(Parts parts, const VernaloCapturePairNeighbours& neighbours);
  // Releases the capture pair on the processing queue, after the work queued there.
  ~VernaloScreenRecordingInstall();
  VernaloScreenRecordingInstall(const VernaloScreenRecordingInstall&) = delete;
  VernaloScreenRecordingInstall& operator=(const VernaloScreenRecordingInstall&) = delete;

  // ---- gate side ----

  // Feeds one gate event in the common pattern (lock, retired check, handle, effects, snapshot).
  // The integration feeds `Installed` at activation; the quiet timer feeds `QuietPeriodElapsed`.
  // Records and session starts go through produceRecord / beginScreenRecordingSession instead.
  // Any thread; effects run on this thread except capture start and stop and touch-recorder
  // removal, which go to the main thread, and old-lane nudges, which reach the old lanes' drains
  // from the store's io queue once it has been listed.
  void feed(const Gate::Event& event);
  // A record a capture pair (with its backend) or the touch recorder (null backend) produced:
  // under the lock and unless retired, dropped when its pair was replaced or its recording session
  // is not the current one, else fed to the gate as `recordProduced`. A frame the gate does not
  // buffer counts `framesDropped` {mode, reason=gate}. Any thread.
  void produceRecord(const VernaloScreenRecordingEnvelope& envelope,
                     const std::shared_ptr<VernaloCaptureBackend>& backend);
  // Mints a new recording session id (also when retired) and, unless retired, feeds the gate
  // `sessionStarted`, rebuilding the capture pair first when the session records in the other
  // mode. Main thread (activation, foreground).
  void beginScreenRecordingSession();
  // The integration resolved a configuration (clamped): counts unrecognised keys and the first
  // configuration's delay, keeps it as `latestConfig` and feeds the gate `liveConfig`. Any thread.
  //
  // Nothing recorded under looser privacy than the service asks leaves the device. Each
  // configuration the install hears until one has opened upload (the first answer always) judges
  // every stored record of the lane, made before it by this install, an earlier install of this
  // process or an earlier process: a record made under looser privacy (VernaloPrivacyOrder; any
  // record when recording is off) is deleted and counted, never uploaded: the store lists the
  // queue for upload only behind the judgement. When the open session began under looser privacy
  // than the answer, the session ends (a frame still on its way for it is refused) and a new one
  // begins on the main thread, under the answer; so does a switch from screenshots to wireframes.
  void noteConfigResolved(const VernaloScreenRecordingSettings& settings, bool isFirstOfProcess,
                          bool isFirstAfterHostStart);
  // The store queued `count` records for the current lane. Any thread (the store's io queue).
  void recordsQueued(int count);
  // Records reached the queues by another way than this install's store (a closed install's store
  // committed its buffer to its lane): once stored records have been judged, they are judged
  // again against the same configuration (listings wait behind it); then a send pass on the own
  // drain and a listing for the old lanes, as any upload trigger. Nothing once retired. Any
  // thread.
  void sendRecordsQueuedElsewhere();
  // Ends the install: retired, the session closed (its buffer flushed before the store's close),
  // the store and drains closed, every observer, timer and publisher stopped. Main thread, once;
  // a second call returns the same objects and does nothing else.
  Retired close();

  // ---- capture side (main thread) ----

  // One capture pass on the key window; `dispatched` when a raw capture went to the processor.
  VernaloCaptureOutcome capturePass(std::optional<VernaloCaptureScheduler::ForcedReason> reason);
  void startCapturing();
  void stopCapturing();
  // The app returned to the foreground: processor and touch recorder reset, a new session begins.
  void noteForeground();
  // The app entered the background: the session closes; every drain is nudged to send.
  void noteBackground();
  // The screen change observer saw navigation to `controller`.
  void noteNavigation(platform::ViewController& controller);
  // The screen change observer saw a new screen settle: kept for the next new-screen pass, which
  // is signalled.
  void noteScreenAppeared(const std::string& href);
  // A dismissed overlay has left the screen: a new-screen pass while capture is on.
  void noteOverlaySettled();
  // The host reported a screen view; a new screen defers a forced new-screen pass.
  void noteHostScreenView(const std::string& screenClass,
                          const std::optional<std::string>& screenName);

  // ---- reads for the factory's callbacks and the integration (any thread unless noted) ----

  bool retired() const { return retired_.value(); }
  // The current capture pair's mode, under the lock.
  VernaloScreenRecordingMode captureMode() const;
  std::shared_ptr<VernaloCaptureBackend> backend() const;
  std::shared_ptr<VernaloFrameProcessor> processor() const;
  // The touch recorder, under the lock; null once removed or when touches are hidden.
  std::shared_ptr<VernaloTouchStreamRecorder> touchRecorder() const;
  VernaloScreenRecordingSettings latestConfig() const;
  // Main thread.
  std::optional<std::string> topScreenClass() const { return topScreenClass_; }
  std::optional<std::string> hostScreenName() const { return hostScreenName_; }
  std::optional<std::string> appearedScreenHref() const { return appearedScreenHref_; }

  std::recursive_mutex& lock() const { return *parts_.lock; }
  const std::shared_ptr<Link>& link() const { return parts_.link; }
  const VernaloScreenRecordingSettings& config() const { return parts_.config; }
  platform::Clock::WallTime installedAt() const { return parts_.installedAt; }
  VernaloScreenRecordingTelemetry& telemetry() const { return *parts_.telemetry; }
  Gate& gate() const { return *parts_.gate; }
  VernaloScreenRecordingSessionTracker& sessionTracker() const { return *parts_.sessionTracker; }
  VernaloScreenRecordingSessionIdentity& sessionIdentity() const { return *parts_.sessionIdentity; }
  VernaloScreenRecordingRecordStore& store() const { return *parts_.store; }
  VernaloScreenRecordingDrainController& drain() const { return *parts_.drain; }
  VernaloOldLaneDrains& oldLanes() const { return *parts_.oldLanes; }
  // The old lanes' drains made so far, in the lanes' order.
  std::vector<std::shared_ptr<VernaloScreenRecordingDrainController>> oldLaneDrains() const {
    return parts_.oldLanes->made();
  }
  VernaloPrivacyPolicy& privacyPolicy() const { return *parts_.privacyPolicy; }
  VernaloEnvelopeBuilder& envelopeBuilder() const { return *parts_.envelopeBuilder; }
  VernaloTopScreenResolver& resolver() const { return *parts_.resolver; }
  VernaloCaptureScheduler& scheduler() const { return *parts_.scheduler; }
  VernaloQuietPeriodTimer& quietTimer() const { return *parts_.quietTimer; }
  VernaloScreenChangeObserver& screenChangeObserver() const { return *parts_.screenChangeObserver; }
  VernaloScreenRecordingLifecycleObserver& lifecycleObserver() const {
    return *parts_.lifecycleObserver;
  }
  VernaloScreenRecordingKeyboardObserver& keyboardObserver() const {
    return *parts_.keyboardObserver;
  }
  VernaloScreenRecordingWindowObserver& windowObserver() const { return *parts_.windowObserver; }
  VernaloRedrawPublisher& redrawPublisher() const { return *parts_.redrawPublisher; }
  VernaloAppearancePublisher& appearancePublisher() const { return *parts_.appearancePublisher; }

 private:
  // Lock held, not retired: the checks before the gate, the gate, the effects, the snapshot.
  void decide(const Gate::Event& event, const VernaloScreenRecordingEnvelope* record,
              const std::shared_ptr<VernaloCaptureBackend>& pair);
  // Lock held: the common pattern without its retired check.
  void handleAndPerform(const Gate::Event& event);
  // Lock held: carries out `effects` in order.
  void perform(const std::vector<Gate::Effect>& effects,
               const VernaloScreenRecordingEnvelope* record);
  // Removes the touch recorder (on the main thread) when the snapshot hides touches.
  void applyPrivacySnapshot(const VernaloScreenRecordingSessionSnapshot& snapshot);
  // Lock held: a new capture pair for `mode`, the old one released on the processing queue.
  void rebuildPair(VernaloScreenRecordingMode mode);
  // Lock held: hands the store the judgement of every stored record of the lane against `asked`
  // (the store's listings wait behind it); when it is done the deleted records are counted
  // (framesDropped {mode, reason=gate}, beside the store's own count) and every drain is nudged
  // to send.
  void deleteLooserRecords(const VernaloScreenRecordingSessionSnapshot& asked, bool recording);
  // Main thread: the gate closed the session for a switch to wireframes, or the install closed it
  // for an answer stricter than the privacy it began with; a new one begins unless
  // a session began or closed since (`stamp` is `sessionEvents_` as it was then).
  void restartSessionAfterTightening(std::uint64_t stamp);
  // Runs `work` on the main thread (at once when already there), when the install still lives
  // and is not retired.
  void onMainUnlessRetired(std::function<void(VernaloScreenRecordingInstall&)> work);
  // Posts `work` to the main queue, likewise.
  void postToMainUnlessRetired(std::function<void(VernaloScreenRecordingInstall&)> work);
  // A send pass when uploads are allowed, else the periodic flush while records are pending.
  static void nudgeForSend(VernaloScreenRecordingDrainController& drain);
  void countGateDrop(VernaloScreenRecordingMode mode);
  static void releaseOnProcessingQueue(VernaloCapturePair pair,
                                       VernaloScreenRecordingProcessingQueue& processing);

  // Set at construction and never changed, except that `pair` and `touchRecorder` are moved out
  // into the guarded fields below (which go before the parts they use).
  Parts parts_;
  const VernaloCapturePairNeighbours neighbours_;
  AtomicBool retired_{false};

  // Guarded by the install's lock.
  VernaloCapturePair pair_;
  std::shared_ptr<VernaloTouchStreamRecorder> touchRecorder_;
  VernaloScreenRecordingSettings latestConfig_;
  bool closed_ = false;
  // The privacy the open (or last) recording session began with: no record of the session was
  // made under looser privacy, so its records carry it.
  VernaloScreenRecordingSessionSnapshot sessionPrivacy_;
  // Whether an answer has opened upload; until then each answer judges the stored records.
  bool uploadOpened_ = false;
  // The last configuration stored records were judged against (and whether it records), for the
  // records an earlier install commits to the lane later.
  std::optional<std::pair<VernaloScreenRecordingSessionSnapshot, bool>> judgedAgainst_;
  // Sessions begun and closed, the stamp of a deferred session restart.
  std::uint64_t sessionEvents_ = 0;

  // Main thread only.
  std::optional<std::string> topScreenClass_;
  std::optional<std::string> hostScreenName_;
  std::optional<std::string> appearedScreenHref_;
};

}  // namespace vernalo
