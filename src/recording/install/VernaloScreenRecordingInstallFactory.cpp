/*
 * Assembles an install in stages, each handing its shared pointers to the later ones: telemetry
 * and gate, session and store, drains, privacy, capture pair, triggers, touches, observers.
 * Control runs from platform events through the link to the live install, which signals the
 * scheduler, and the scheduler calls back for a capture pass. Records wait in the store, which the
 * drains empty through their senders. Callbacks mostly hold single parts weakly, to avoid
 * ownership cycles, and a strong capture marks a part that must last longer. build() runs the
 * stages in dependency order and moves their results into the install's parts at the end.
 */
#include "recording/install/VernaloScreenRecordingInstallFactory.hpp"

#include <utility>

#include "core/log/SdkLogger.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "recording/capture/VernaloTouchStreamRecorder.hpp"
#include "recording/privacy/VernaloTouchMaskProbe.hpp"
#include "recording/store/VernaloStateSampleClock.hpp"

namespace vernalo {
namespace {

using Factory = VernaloScreenRecordingInstallFactory;
using Install = VernaloScreenRecordingInstall;
using Gate = VernaloRecordingGateController;
using Telemetry = VernaloScreenRecordingTelemetry;
using Link = VernaloScreenRecordingInstallLink;
using Store = VernaloScreenRecordingRecordStore;
using Drain = VernaloScreenRecordingDrainController;
using Transition = VernaloFrustrationDetector::Transition;

// Runs `work` on the live install (neither gone nor retired); otherwise nothing.
template <class Work>
void withLive(const std::shared_ptr<Link>& link, Work&& work) {
  if (auto install = link->live()) work(*install);
}

// The screen change observer books one read when it observes and none is pending.
void bookScreenRead(Install& install) {
  // Redraws and gesture ends both come through here, so a burst of them shares the one pending
  // read.
  auto& observer = install.screenChangeObserver();
  if (observer.observing() && !observer.readPending()) observer.bookRead();
}

// Tells the touch recorder (when there is one) of a transition, then signals the scheduler.
void transitionAndSignal(Install& install, Transition transition, VernaloTriggerSource source) {
  if (auto recorder = install.touchRecorder()) recorder->noteTransition(transition);
  install.scheduler().signal(source);
}

// ---- stage: settings and gate ----

struct SettingsAndGate {
  std::shared_ptr<Telemetry> telemetry;
  VernaloScreenRecordingMode mode;
  std::shared_ptr<Gate> gate;
};

SettingsAndGate settingsAndGate(const VernaloScreenRecordingSettings& settings,
                                bool cacheUnreadable) {
  auto telemetry = std::make_shared<Telemetry>();
  // An unreadable cache counts as one more degraded item: 2 unrecognized settings plus an
  // unreadable cache are reported as a single count of 3, and a total of 0 reports nothing.
  const std::int64_t degraded = settings.unrecognizedCount + (cacheUnreadable ? 1 : 0);
  if (degraded > 0) {
    telemetry->count(Telemetry::Metric::degraded, {{"reason", "carrier_unrecognized"}}, degraded);
  }
  auto gate = std::make_shared<Gate>();
  // Held weakly so that the gate's callback does not keep the telemetry alive; an outcome that
  // arrives after it is gone is not counted.
  std::weak_ptr<Telemetry> counts = telemetry;
  gate->setOnSessionOutcome([counts](Gate::SessionOutcome outcome) {
    if (auto t = counts.lock()) {
      t->count(Telemetry::Metric::sessionGate, {{"decision", rawValue(outcome)}});
    }
  });
  return {std::move(telemetry), settings.mode, std::move(gate)};
}

// ---- stage: host session, recording session and store ----

struct SessionAndStore {
  std::shared_ptr<VernaloScreenRecordingSessionTracker> tracker;
  std::shared_ptr<VernaloScreenRecordingSessionIdentity> identity;
  std::shared_ptr<Store> store;
};

// Hands one of the store's release steps to `store` (held weakly). The step enqueues its own
// ordered task (not surviving an erasure, passing the records waiting for their state sample), so
// the release takes its place in the store's order when the tracker calls: ahead of any work handed
// in after the host's write, a stop's close among them, however busy the store's queue is.
std::function<void()> releaseStep(std::weak_ptr<Store> store, void (Store::*step)()) {
  // The weak pointer is needed because the store's stamp callback holds the tracker strongly. A
  // strong one here would close the ring from tracker to store and back, and neither would ever be
  // freed.
  return [store, step] {
    if (auto held = store.lock()) ((*held).*step)();
  };
}

// The order matters: the tracker and identity come first because the store's callbacks capture
// them, and the tracker's own callbacks are set last because they need the finished store.
SessionAndStore sessionAndStore(const std::shared_ptr<Telemetry>& telemetry,
                                VernaloScreenRecordingMode mode, const Factory::Inputs& inputs,
                                VernaloRecordingUtilities& utilities,
                                const std::shared_ptr<Link>& link) {
  auto tracker =
      std::make_shared<VernaloScreenRecordingSessionTracker>(inputs.inheritedHostSessionId);
  auto identity = std::make_shared<VernaloScreenRecordingSessionIdentity>(utilities.ids);
  std::weak_ptr<VernaloScreenRecordingSessionIdentity> weakIdentity = identity;
  auto store = Store::create(
      utilities.storeRegistry, telemetry,
      // The live capture pair's mode; the install-time mode once the install is gone.
      [link, mode] {
        // Asks install() and not live(), so a retired install that still exists goes on answering
        // with its own mode. A rebuilt pair may have made that differ from the `mode` captured
        // here.
        auto install = link->install();
        return install ? install->captureMode() : mode;
      },
      // Held strongly: the store outlives the install (the stop's flush and its close drain it
      // after the install is gone) and must still stamp and release its records with the session
      // this run observed. The tracker holds the store only weakly.
      [tracker] { return tracker->hostSessionStamp(); }, inputs.port.sampleState,
      VernaloStateSampleClock::system(),
      [weakIdentity]() -> std::optional<std::string> {
        // Unlike the tracker, the identity is held weakly, so the store gets no recording session
        // id once the identity is gone.
        auto i = weakIdentity.lock();
        return i ? i->current() : std::nullopt;
      },
      inputs.lane, utilities.rootDirectory);
  // Goes through the live check, so counts from a flush that runs after the install has retired
  // are dropped.
  store->setRecordsQueuedObserver(
      [link](int count) { withLive(link, [count](Install& i) { i.recordsQueued(count); }); });

  VernaloScreenRecordingSessionTracker::Callbacks callbacks;
  callbacks.onFirstWrite = releaseStep(store, &Store::noteHostSessionWriteObserved);
  callbacks.onReleaseKeepingIds = releaseStep(store, &Store::releaseWithStampedIds);
  // The parameter is left unnamed because the id is deliberately kept out of the log line.
  callbacks.onResolve = [](const std::string&) {
    lr.info("Screen recording: host session id observed; waiting records are released");
  };
  tracker->setCallbacks(std::move(callbacks));
  return {std::move(tracker), std::move(identity), std::move(store)};
}

// ---- stage: drains ----

struct Drains {
  // Receives only the current lane's sender; the sender of an old lane is moved straight into that
  // lane's drain.
  std::vector<std::shared_ptr<VernaloScreenRecordingShotsSender>> senders;
  std::shared_ptr<Drain> current;
  std::shared_ptr<VernaloOldLaneDrains> oldLanes;
};

Drains drains(const std::shared_ptr<Store>& store, const std::shared_ptr<Telemetry>& telemetry,
              const std::shared_ptr<Gate>& gate, const Factory::Inputs& inputs,
              VernaloRecordingUtilities& utilities) {
  // One port serves the current lane's sender and is copied into the old lanes' callback, which
  // may run long after this function has returned.
  const auto uploaderPort = Factory::uploaderPort(utilities, inputs.port);
  Drains out;
  auto sender =
      VernaloPlatformShotsUploader::forLane(std::nullopt, true, uploaderPort, std::nullopt);
  // The current lane's drain is the one made with `runsCaps` true. The old lanes' drains get
  // false, so the caps work over the shared store stays with a single drain.
  out.current = Drain::create(
      store, sender, telemetry, utilities.recordingsInFlight,
      Factory::drainOptions(
          gate, inputs.port,
          inputs.lane ? std::optional<std::string>(inputs.lane->id()) : std::nullopt, true));
  out.senders.push_back(std::move(sender));

  // An old lane's drain is made only once its records are found (off this thread): a host may
  // have left thousands of lanes, most without a record.
  std::weak_ptr<Gate> weakGate = gate;
  // The callback below captures this table by reference, which is sound because the utilities
  // outlive every install. The other captures are copies, since `inputs` need not live that long.
  auto& inFlight = utilities.recordingsInFlight;
  out.oldLanes = VernaloOldLaneDrains::create(
      [source = inputs.oldLanes] {
        std::vector<VernaloLane> lanes;
        // Without a source there are no old lanes, which is a normal case and gives an empty list.
        if (!source) return lanes;
        const auto records = source();
        lanes.reserve(records.size());
        // Only the lane of each record is kept, in the order the source gave.
        for (const auto& record : records) lanes.push_back(record.lane);
        return lanes;
      },
      store,
      [store, telemetry, weakGate, port = inputs.port, uploaderPort, &inFlight](
          const VernaloLane& lane, const std::string& laneId) {
        // An old lane's sender and drain are both made for that lane, but they work on the same
        // store, telemetry and in-flight table as the current lane's.
        auto oldSender =
            VernaloPlatformShotsUploader::forLane(lane, false, uploaderPort, std::nullopt);
        // The gate may be gone by the time an old lane is found. drainOptions() accepts the null
        // pointer: the drain is then refused uploads and reads default upload settings.
        return Drain::create(store, std::move(oldSender), telemetry, inFlight,
                             Factory::drainOptions(weakGate.lock(), port, laneId, false));
      });
  // After queue growth: a caps-only pass on the current drain when no pass is alive.
  std::weak_ptr<Drain> current = out.current;
  store->setCapsDueObserver([current] {
    if (auto d = current.lock()) d->startCapsPass();
  });
  return out;
}

// ---- stage: privacy and envelope ----

VernaloEffectivePrivacy effectivePrivacy(const Gate& gate) {
  // Takes one snapshot and copies every field from it, so text, images, classes, tags and rules
  // all belong to the same configuration. Reading the gate once per field could mix two.
  const auto snapshot = gate.snapshot();
  VernaloEffectivePrivacy out;
  out.text = snapshot.privacyText;
  out.images = snapshot.privacyImages;
  out.maskViewClasses = snapshot.maskViewClasses;
  out.unmaskViewClasses = snapshot.unmaskViewClasses;
  out.maskTags = snapshot.maskTags;
  out.unmaskTags = snapshot.unmaskTags;
  out.rules = snapshot.rules;
  return out;
}

struct PrivacyAndEnvelope {
  std::shared_ptr<VernaloPrivacyPolicy> policy;
  std::shared_ptr<VernaloEnvelopeBuilder> envelopeBuilder;
  std::shared_ptr<VernaloTopScreenResolver> resolver;
};

PrivacyAndEnvelope privacyAndEnvelope(Telemetry& telemetry, const std::shared_ptr<Gate>& gate,
                                      VernaloRecordingUtilities& utilities) {
  std::weak_ptr<Gate> weakGate = gate;
  // The policy is given a function and not fixed values, so each call reads what the gate knows at
  // that moment and a later configuration applies without a new policy.
  auto policy = std::make_shared<VernaloPrivacyPolicy>(
      [weakGate] {
        auto g = weakGate.lock();
        return g ? effectivePrivacy(*g) : VernaloEffectivePrivacy{};
      },
      telemetry);
  std::weak_ptr<VernaloPrivacyPolicy> weakPolicy = policy;
  // Built after the policy because its view test asks the policy; when the policy is gone the test
  // answers false.
  auto resolver = std::make_shared<VernaloTopScreenResolver>(
      utilities.application, [weakPolicy](const platform::View& view) {
        auto p = weakPolicy.lock();
        return p && p->isSwiftUIOriginView(view);
      });
  auto envelopeBuilder =
      std::make_shared<VernaloEnvelopeBuilder>(telemetry, utilities.ids, [weakGate] {
        auto g = weakGate.lock();
        // The mode is read from the gate at each call, because a session's mode can differ from
        // the installed one; screenshot is the answer when the gate is gone.
        return g ? g->sessionMode() : VernaloScreenRecordingMode::screenshot;
      });
  return {std::move(policy), std::move(envelopeBuilder), std::move(resolver)};
}

// ---- stage: triggers ----

struct Triggers {
  std::shared_ptr<VernaloTimeBank> timeBank;
  std::shared_ptr<VernaloQuietPeriodTimer> quiet;
  std::shared_ptr<VernaloCaptureScheduler> scheduler;
  std::shared_ptr<VernaloRedrawPublisher> redraw;
  std::shared_ptr<VernaloAppearancePublisher> appearance;
  std::shared_ptr<VernaloScreenChangeObserver> screenChange;
};

Triggers triggers(const VernaloScreenRecordingSettings& config, Telemetry& telemetry,
                  const std::shared_ptr<VernaloTopScreenResolver>& resolver,
                  VernaloRecordingUtilities& utilities, const std::shared_ptr<Link>& link) {
  Triggers out;
  // Set on the main queue. Its elapse reaches the gate as an event fed to the install, so a timer
  // that fires after retirement changes nothing.
  out.quiet = VernaloQuietPeriodTimer::create(
      Factory::kQuietPeriodSeconds, platform::DispatchQueue::main(),
      [link] { withLive(link, [](Install& i) { i.feed(Gate::QuietPeriodElapsed{}); }); });
  // Full at creation, its refill time the uptime now.
  out.timeBank = std::make_shared<VernaloTimeBank>(Factory::kTimeBankCapacityMs,
                                                   Factory::kTimeBankRefillMsPerSecond);
  // The first callback answers whether the gate is capturing and the second runs the pass. Both
  // ask the link afresh on each call, so an install retired between two passes is noticed by the
  // next.
  out.scheduler = VernaloCaptureScheduler::create(
      static_cast<double>(Factory::throttleMs(config)), *out.timeBank, telemetry, config.mode,
      [link] {
        auto install = link->live();
        return install && install->gate().capturing();
      },
      [link](std::optional<VernaloCaptureScheduler::ForcedReason> reason) {
        auto install = link->live();
        return install ? install->capturePass(reason) : VernaloCaptureOutcome::skipped;
      },
      utilities.signposts);
  out.redraw =
      std::make_shared<VernaloRedrawPublisher>(utilities.hooks, utilities.publisherSlots, [link] {
        withLive(link, [](Install& i) {
          // One redraw feeds two paths: the booked read can discover a new screen, while the
          // layout signal asks for a capture of the screen as it is.
          bookScreenRead(i);
          i.scheduler().signal(VernaloTriggerSource::layout);
        });
      });
  out.appearance = std::make_shared<VernaloAppearancePublisher>(
      utilities.hooks, utilities.publisherSlots, [link](platform::ViewController& controller) {
        // Capturing `controller` by reference is sound because withLive() runs the work before it
        // returns; nothing may keep this lambda for later.
        withLive(link, [&](Install& i) { i.screenChangeObserver().noteViewDidAppear(controller); });
      });
  std::weak_ptr<VernaloTopScreenResolver> weakResolver = resolver;
  out.screenChange = VernaloScreenChangeObserver::create(
      [weakResolver]() -> std::optional<VernaloScreenChangeObserver::Resolution> {
        // Each gap on the way (no resolver, no key window, no top controller) answers none, so the
        // observer never receives a half-filled resolution.
        auto r = weakResolver.lock();
        if (!r) return std::nullopt;
        auto window = r->activeKeyWindow();
        if (!window) return std::nullopt;
        auto top = r->resolveTop(*window);
        if (!top || !top->top) return std::nullopt;
        // Asked while the window and the path are still in place; both are moved out in the return
        // below.
        const bool awaits = r->awaitsContent(*top->top);
        return VernaloScreenChangeObserver::Resolution{std::move(window), top->top,
                                                       std::move(top->path), awaits};
      },
      [link](platform::ViewController& controller) {
        // A navigation only records the class and tells the touch recorder. The capture is
        // requested by the next callback, through noteScreenAppeared(), once the screen has an
        // href to go with it.
        withLive(link, [&](Install& i) { i.noteNavigation(controller); });
      },
      [link](const std::string& href) {
        withLive(link, [&](Install& i) { i.noteScreenAppeared(href); });
      },
      [link] { withLive(link, [](Install& i) { i.noteOverlaySettled(); }); });
  return out;
}

// ---- stage: touches ----

struct TouchParts {
  std::shared_ptr<VernaloScreenRecordingTouchQueue> queue;
  std::shared_ptr<VernaloTouchStreamRecorder> recorder;
};

TouchParts touch(const std::shared_ptr<Telemetry>& telemetry, const std::shared_ptr<Gate>& gate,
                 const std::shared_ptr<VernaloPrivacyPolicy>& policy,
                 const std::shared_ptr<VernaloEnvelopeBuilder>& envelopeBuilder,
                 const std::shared_ptr<VernaloScreenRecordingSessionIdentity>& identity,
                 VernaloRecordingUtilities& utilities, const std::shared_ptr<Link>& link) {
  TouchParts out;
  // Created before the recorder, which is built over it; build() then stores both in the parts
  // together.
  out.queue = std::make_shared<VernaloScreenRecordingTouchQueue>();
  std::weak_ptr<Gate> weakGate = gate;
  std::weak_ptr<VernaloPrivacyPolicy> weakPolicy = policy;
  std::weak_ptr<VernaloScreenRecordingSessionIdentity> weakIdentity = identity;
  VernaloTouchStreamRecorder::Callbacks callbacks;
  callbacks.screenRecordingSessionId = [link, weakIdentity]() -> std::optional<std::string> {
    auto i = weakIdentity.lock();
    // Both checks are needed: the identity can still exist when the install is already retired,
    // and touches must not be given a session id then.
    if (!i || !link->live()) return std::nullopt;
    return i->current();
  };
  callbacks.frustrationSettings = [weakGate] {
    auto g = weakGate.lock();
    return g ? g->effectiveFrustrationSettings() : VernaloFrustrationSettings{};
  };
  // An envelope emitted once the install is gone or retired is dropped here and does not reach the
  // store.
  callbacks.emit = [link](VernaloScreenRecordingEnvelope envelope) {
    withLive(link, [&](Install& i) { i.produceRecord(envelope, nullptr); });
  };
  callbacks.onActivity = [link] {
    withLive(link, [](Install& i) { i.scheduler().signal(VernaloTriggerSource::touch); });
  };
  // The end of a gesture books a screen read but does not itself signal the scheduler; the
  // activity callback above does that.
  callbacks.onGestureEnded = [link] { withLive(link, bookScreenRead); };
  // Outside the window's bounds nothing is suppressed; inside, the probe over the policy decides.
  callbacks.isTouchMasked = [weakPolicy](const platform::Window& window, platform::Point point) {
    auto p = weakPolicy.lock();
    return p && VernaloTouchMaskProbe(*p).suppressesInWindow(window, point);
  };
  out.recorder =
      VernaloTouchStreamRecorder::make(envelopeBuilder, telemetry, utilities.windows, *out.queue,
                                       utilities.center, std::move(callbacks));
  return out;
}

// ---- stage: lifecycle observers ----

struct Observers {
  std::shared_ptr<VernaloScreenRecordingLifecycleObserver> lifecycle;
  std::shared_ptr<VernaloScreenRecordingKeyboardObserver> keyboard;
  std::shared_ptr<VernaloScreenRecordingWindowObserver> window;
};

Observers lifecycleObservers(VernaloRecordingUtilities& utilities,
                             const std::shared_ptr<Link>& link) {
  Observers out;
  // Both callbacks have the same shape, so only their position tells them apart: foreground first,
  // background second. Swapping them would compile and begin sessions when the app leaves.
  out.lifecycle = std::make_shared<VernaloScreenRecordingLifecycleObserver>(
      utilities.center, [link] { withLive(link, [](Install& i) { i.noteForeground(); }); },
      [link] { withLive(link, [](Install& i) { i.noteBackground(); }); });
  out.keyboard = std::make_shared<VernaloScreenRecordingKeyboardObserver>(utilities.center, [link] {
    withLive(link, [](Install& i) {
      // The recorder hears of the transition before the signal, so it already knows of it when a
      // capture pass follows.
      transitionAndSignal(i, Transition::keyboardSettled, VernaloTriggerSource::keyboard);
    });
  });
  // Here too the position decides: the first callback handles a window transition, the second an
  // orientation change.
  out.window = std::make_shared<VernaloScreenRecordingWindowObserver>(
      utilities.center,
      [link] {
        withLive(link, [](Install& i) {
          transitionAndSignal(i, Transition::windowTransition, VernaloTriggerSource::newWindow);
        });
      },
      [link] {
        withLive(link, [](Install& i) {
          transitionAndSignal(i, Transition::orientationSettled, VernaloTriggerSource::orientation);
        });
      });
  return out;
}

}  // namespace

std::int64_t VernaloScreenRecordingInstallFactory::throttleMs(
    const VernaloScreenRecordingSettings& settings) {
  // For example, 400 stays 400, while 0 or -5 gives 250 in wireframe mode and 1000 in screenshot
  // mode. Install::rebuildPair() makes the same choice with its own literals, so a change to these
  // defaults has to be made there as well.
  if (settings.throttleMs > 0) return settings.throttleMs;
  return settings.mode == VernaloScreenRecordingMode::wireframe ? kWireframeThrottleMs
                                                                : kScreenshotThrottleMs;
}

VernaloUploadSettings VernaloScreenRecordingInstallFactory::uploadSettings(const Gate& gate) {
  // A gate that knows no configuration yet yields the values of defaults(). This is a different
  // case from a gate that is gone, for which drainOptions() returns a plain VernaloUploadSettings.
  const auto config = gate.knownConfig().value_or(VernaloScreenRecordingSettings::defaults());
  return VernaloUploadSettings{config.wifiOnly, config.maxRecordAgeHours};
}

VernaloScreenRecordingDrainController::Options VernaloScreenRecordingInstallFactory::drainOptions(
    const std::shared_ptr<Gate>& gate, const VernaloScreenRecordingHostPort& port,
    std::optional<std::string> laneId, bool runsCaps) {
  std::weak_ptr<Gate> weakGate = gate;
  Drain::Options options;
  // Evaluated at each call, so an upload permission withdrawn by the gate takes effect without
  // rebuilding the drain.
  options.uploadAllowed = [weakGate] {
    auto g = weakGate.lock();
    return g && g->uploadAllowed();
  };
  options.settings = [weakGate] {
    auto g = weakGate.lock();
    return g ? uploadSettings(*g) : VernaloUploadSettings{};
  };
  options.isMetered = port.isMetered;
  options.isOffline = port.isOffline;
  options.batchingEnabled = port.batchingEnabled;
  options.lane = std::move(laneId);
  // Passed in by the caller because it depends on which lane the drain serves: true for the
  // current one, false for the old ones.
  options.runsCaps = runsCaps;
  return options;
}

VernaloPlatformShotsUploader::Port VernaloScreenRecordingInstallFactory::uploaderPort(
    const VernaloRecordingUtilities& utilities, const VernaloScreenRecordingHostPort& port) {
  // Works on a copy, so the process-wide port in the utilities stays unchanged and each install
  // fills in its own transport, answers and stop count.
  VernaloPlatformShotsUploader::Port out = utilities.uploaderPort;
  out.baseTransport = port.baseTransport;
  out.applyResponse = port.applyResponse;
  out.stops = port.stops;
  return out;
}

std::shared_ptr<VernaloScreenRecordingInstall> VernaloScreenRecordingInstallFactory::build(
    const Inputs& inputs, VernaloRecordingUtilities& utilities) {
  Install::Parts parts;
  parts.installedAt = platform::Clock::shared()->now();
  parts.lock = inputs.lock;
  // Created empty before any stage runs, so callbacks can capture it although the install does not
  // exist yet; until it is set they find no install.
  parts.link = std::make_shared<Link>();
  parts.config = inputs.settings;
  const auto& link = parts.link;

  auto [telemetry, mode, gate] = settingsAndGate(inputs.settings, inputs.cacheUnreadable);
  // The store comes before the drains because they are built over it, and the privacy parts come
  // before the pair, the triggers and the touches, which take the policy, builder or resolver.
  auto session = sessionAndStore(telemetry, mode, inputs, utilities, link);
  auto lanes = drains(session.store, telemetry, gate, inputs, utilities);
  auto privacy = privacyAndEnvelope(*telemetry, gate, utilities);
  const VernaloCapturePairNeighbours neighbours{utilities.processing, utilities.windows,
                                                utilities.signposts};
  // Built straight from the settings. A later change of mode goes through Install::rebuildPair(),
  // which uses the same collaborators and neighbours.
  parts.pair = VernaloCapturePair::build(
      inputs.settings, {telemetry, gate, privacy.policy, privacy.envelopeBuilder, link},
      neighbours);
  auto trig = triggers(inputs.settings, *telemetry, privacy.resolver, utilities, link);
  // With any other setting the touch queue and recorder stay null, which is why the install tests
  // touchRecorder() before each use.
  if (inputs.settings.privacyTouch == VernaloScreenRecordingTouchPrivacy::show) {
    auto touches = touch(telemetry, gate, privacy.policy, privacy.envelopeBuilder, session.identity,
                         utilities, link);
    parts.touchQueue = std::move(touches.queue);
    parts.touchRecorder = std::move(touches.recorder);
  }
  auto observers = lifecycleObservers(utilities, link);

  // Moving starts only after every stage has taken its copies. A stage added below this point
  // would receive null pointers.
  parts.telemetry = std::move(telemetry);
  parts.gate = std::move(gate);
  parts.sessionTracker = std::move(session.tracker);
  parts.sessionIdentity = std::move(session.identity);
  parts.store = std::move(session.store);
  parts.senders = std::move(lanes.senders);
  parts.drain = std::move(lanes.current);
  parts.oldLanes = std::move(lanes.oldLanes);
  parts.privacyPolicy = std::move(privacy.policy);
  parts.envelopeBuilder = std::move(privacy.envelopeBuilder);
  parts.resolver = std::move(privacy.resolver);
  parts.timeBank = std::move(trig.timeBank);
  parts.quietTimer = std::move(trig.quiet);
  parts.scheduler = std::move(trig.scheduler);
  parts.redrawPublisher = std::move(trig.redraw);
  parts.appearancePublisher = std::move(trig.appearance);
  parts.screenChangeObserver = std::move(trig.screenChange);
  parts.lifecycleObserver = std::move(observers.lifecycle);
  parts.keyboardObserver = std::move(observers.keyboard);
  parts.windowObserver = std::move(observers.window);

  // A separate copy is needed because `link` refers to a member of `parts`, and `parts` is moved
  // away on the next line.
  auto linkToSet = parts.link;
  // The neighbours are passed along as well because the install needs them later, for the pairs it
  // rebuilds and for the window keys it reads on foreground.
  auto install = std::make_shared<Install>(std::move(parts), neighbours);
  // Last: from here on the callbacks reach the install.
  linkToSet->setInstall(install);
  return install;
}

}  // namespace vernalo
