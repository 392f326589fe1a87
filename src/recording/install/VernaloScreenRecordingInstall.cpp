// The gate side of the install: feeding events, carrying out effects, recording sessions,
// configuration, touch privacy and close.
#include "recording/install/VernaloScreenRecordingInstall.hpp"

#include <algorithm>
#include <chrono>

#include "core/log/SdkLogger.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/MainLoop.hpp"
#include "recording/control/VernaloPrivacyOrder.hpp"

namespace vernalo {

using Install = VernaloScreenRecordingInstall;
using Telemetry = VernaloScreenRecordingTelemetry;
using Effect = VernaloRecordingGateController::Effect;

std::shared_ptr<Install> VernaloScreenRecordingInstallLink::live() const {
  auto install = this->install();
  if (!install || install->retired()) return nullptr;
  return install;
}

Install::VernaloScreenRecordingInstall(Parts parts, const VernaloCapturePairNeighbours& neighbours)
    : parts_(std::move(parts)),
      neighbours_(neighbours),
      pair_(std::exchange(parts_.pair, {})),
      touchRecorder_(std::exchange(parts_.touchRecorder, nullptr)),
      latestConfig_(parts_.config) {}

Install::~VernaloScreenRecordingInstall() {
  releaseOnProcessingQueue(std::move(pair_), neighbours_.processing);
}

// ---- gate events ----

void Install::feed(const Gate::Event& event) {
  std::lock_guard guard(*parts_.lock);
  if (retired()) return;
  handleAndPerform(event);
}

void Install::handleAndPerform(const Gate::Event& event) {
  const auto decision = parts_.gate->handle(event);
  perform(decision.effects, nullptr);
  applyPrivacySnapshot(decision.effectiveConfig);
}

void Install::produceRecord(const VernaloScreenRecordingEnvelope& envelope,
                            const std::shared_ptr<VernaloCaptureBackend>& backend) {
  std::lock_guard guard(*parts_.lock);
  if (retired()) return;
  decide(Gate::RecordProduced{}, &envelope, backend);
}

void Install::decide(const Gate::Event& event, const VernaloScreenRecordingEnvelope* record,
                     const std::shared_ptr<VernaloCaptureBackend>& pair) {
  // A record of a replaced pair never reaches the gate.
  if (pair && pair != pair_.backend) {
    countGateDrop(pair->mode());
    return;
  }
  const bool isFrame = record && record->kind == VernaloScreenRecordingEnvelopeKind::frame;
  // Nor does a record taken for another recording session; only frames are counted.
  if (record && record->capturedForSessionId) {
    const auto current = parts_.sessionIdentity->current();
    if (!current || *current != *record->capturedForSessionId) {
      if (isFrame) countGateDrop(pair_.mode());
      return;
    }
  }
  const auto decision = parts_.gate->handle(event);
  if (std::holds_alternative<Gate::SessionStarted>(event)) {
    sessionPrivacy_ = decision.effectiveConfig;
    if (decision.effectiveConfig.mode != pair_.mode()) rebuildPair(decision.effectiveConfig.mode);
  }
  perform(decision.effects, record);
  if (isFrame &&
      std::ranges::find(decision.effects, Effect::bufferRecord) == decision.effects.end()) {
    countGateDrop(pair_.mode());
  }
  applyPrivacySnapshot(decision.effectiveConfig);
}

void Install::perform(const std::vector<Effect>& effects,
                      const VernaloScreenRecordingEnvelope* record) {
  for (const Effect effect : effects) {
    switch (effect) {
      case Effect::startCapture:
        onMainUnlessRetired([](Install& install) { install.startCapturing(); });
        break;
      case Effect::stopCapture:
        onMainUnlessRetired([](Install& install) { install.stopCapturing(); });
        break;
      case Effect::bufferRecord: {
        if (!record) break;
        const auto sessionId = parts_.sessionIdentity->current();
        if (!sessionId) break;
        // Dropped by the store once it is closing; the record still keeps recording from going
        // quiet.
        parts_.store->bufferRecord(*record, {*sessionId}, sessionPrivacy_);
        parts_.quietTimer->noteRecord();
        break;
      }
      case Effect::flushToQueue:
        parts_.store->flushBufferToQueue();
        parts_.quietTimer->stop();
        break;
      case Effect::dropBuffer:
        parts_.store->dropBuffer(parts_.sessionIdentity->current());
        parts_.quietTimer->stop();
        break;
      case Effect::openUpload:
        uploadOpened_ = true;
        lr.info("Screen recording: upload gate opened (first live config of this process)");
        nudgeForSend(*parts_.drain);
        parts_.oldLanes->request(VernaloOldLaneDrains::sendPass);
        break;
      case Effect::requestUpload:
        parts_.drain->requestSizeTriggeredFlush();
        parts_.oldLanes->request(VernaloOldLaneDrains::sizeTriggeredSend);
        break;
    }
  }
}

void Install::nudgeForSend(VernaloScreenRecordingDrainController& drain) {
  // A send pass behind the store's pending tasks, else the periodic flush while records wait.
  drain.requestFlush();
}

void Install::recordsQueued(int count) {
  if (!parts_.drain->onRecordsQueued(count)) return;
  if (!retired()) parts_.oldLanes->request(VernaloOldLaneDrains::sizeTriggeredSend);
}

void Install::sendRecordsQueuedElsewhere() {
  std::lock_guard guard(*parts_.lock);
  if (retired()) return;
  if (judgedAgainst_) {
    // The judgement's end nudges every drain.
    deleteLooserRecords(judgedAgainst_->first, judgedAgainst_->second);
    return;
  }
  nudgeForSend(*parts_.drain);
  parts_.oldLanes->request(VernaloOldLaneDrains::sendPass);
}

void Install::beginScreenRecordingSession() {
  const std::string id = parts_.sessionIdentity->startNewSession(platform::Clock::shared()->now());
  std::lock_guard guard(*parts_.lock);
  if (retired()) return;
  ++sessionEvents_;
  decide(Gate::SessionStarted{id}, nullptr, nullptr);
}

void Install::noteConfigResolved(const VernaloScreenRecordingSettings& settings,
                                 bool isFirstOfProcess, bool isFirstAfterHostStart) {
  if (settings.unrecognizedCount > 0) {
    parts_.telemetry->count(Telemetry::Metric::degraded, {{"reason", "carrier_unrecognized"}},
                            settings.unrecognizedCount);
  }
  if (isFirstOfProcess) {
    const auto elapsed = platform::Clock::shared()->now() - parts_.installedAt;
    parts_.telemetry->record(Telemetry::Metric::firstConfigMs,
                             std::chrono::duration<double, std::milli>(elapsed).count());
  }
  std::lock_guard guard(*parts_.lock);
  latestConfig_ = settings;
  if (retired()) return;
  const bool wasOpen = parts_.gate->sessionOpen();
  const bool judges = !uploadOpened_;
  const auto asked = VernaloScreenRecordingSessionSnapshot::of(settings);
  const bool sessionLooser =
      judges && wasOpen && settings.enabled && vernaloIsLooser(sessionPrivacy_, asked);
  if (sessionLooser) {
    // Every record of the session so far goes; so does every frame still on its way for it.
    ++sessionEvents_;
    handleAndPerform(Gate::SessionClosed{});
  }
  // Handed to the store before the gate can open upload: the store lists the queue for any pass
  // behind the judgement, so a pass the answer lets send sees only what the judgement kept. It
  // judges buffers as well as the queue, so a flush the answer causes may run before or after it.
  if (judges) {
    judgedAgainst_.emplace(asked, settings.enabled);
    deleteLooserRecords(asked, settings.enabled);
  }
  handleAndPerform(Gate::LiveConfig{settings, isFirstOfProcess, isFirstAfterHostStart});
  if (wasOpen && !parts_.gate->sessionOpen()) {
    if (sessionLooser) {
      lr.info(
          "Screen recording: the service asks for stricter privacy than the session began with; "
          "the session ends and a new one begins");
    } else {
      lr.info(
          "Screen recording: wireframes asked for; the screenshot session ends and a new one "
          "begins");
    }
    onMainUnlessRetired([stamp = sessionEvents_](Install& install) {
      install.restartSessionAfterTightening(stamp);
    });
  }
}

void Install::deleteLooserRecords(const VernaloScreenRecordingSessionSnapshot& asked,
                                  bool recording) {
  std::weak_ptr<Link> link = parts_.link;
  std::weak_ptr<VernaloScreenRecordingTelemetry> telemetry = parts_.telemetry;
  auto judged = [link, telemetry](const VernaloScreenRecordingRecordStore::LooserRecords& deleted) {
    if (auto t = telemetry.lock()) {
      for (const auto& [mode, count] : deleted.byMode) {
        t->count(Telemetry::Metric::framesDropped, {{"mode", label(mode)}, {"reason", "gate"}},
                 count);
      }
    }
    auto l = link.lock();
    auto install = l ? l->live() : nullptr;
    if (!install) return;
    nudgeForSend(*install->parts_.drain);
    install->parts_.oldLanes->request(VernaloOldLaneDrains::sendPass);
  };
  parts_.store->deleteLooserRecords(asked, recording, std::move(judged));
}

void Install::restartSessionAfterTightening(std::uint64_t stamp) {
  {
    std::lock_guard guard(*parts_.lock);
    if (sessionEvents_ != stamp || parts_.gate->sessionOpen()) return;
  }
  // As a return to the foreground begins one: the recording starts over for every window.
  processor()->resetForNewScreenRecordingSession(neighbours_.windows.liveKeys());
  if (auto recorder = touchRecorder()) recorder->resetForNewScreenRecordingSession();
  beginScreenRecordingSession();
}

void Install::applyPrivacySnapshot(const VernaloScreenRecordingSessionSnapshot& snapshot) {
  if (snapshot.privacyTouch != VernaloScreenRecordingTouchPrivacy::hide) return;
  {
    std::lock_guard guard(*parts_.lock);
    if (!touchRecorder_) return;
  }
  // Touches stay off for the rest of the install: a later snapshot that shows them again does not
  // bring the recorder back.
  onMainUnlessRetired([](Install& install) {
    std::lock_guard guard(*install.parts_.lock);
    if (!install.touchRecorder_) return;
    if (install.parts_.gate->snapshot().privacyTouch != VernaloScreenRecordingTouchPrivacy::hide)
      return;
    install.touchRecorder_->uninstall();
    install.touchRecorder_.reset();
    lr.info("Screen recording: touch stream stopped by a privacy tightening (REQ-SHR-CFG-016a)");
  });
}

Install::Retired Install::close() {
  std::lock_guard guard(*parts_.lock);
  Retired retired{parts_.store, parts_.telemetry, parts_.gate};
  if (closed_) return retired;
  closed_ = true;
  retired_.setValue(true);
  // The session's buffer is flushed (its capture stop does nothing: retired is set; capture is
  // stopped below) before the store's close task commits what is left.
  const auto decision = parts_.gate->handle(Gate::SessionClosed{});
  perform(decision.effects, nullptr);
  applyPrivacySnapshot(decision.effectiveConfig);
  parts_.store->close();
  parts_.drain->close();
  parts_.oldLanes->close();
  parts_.quietTimer->stop();
  parts_.scheduler->stop();
  parts_.redrawPublisher->uninstall();
  parts_.appearancePublisher->uninstall();
  parts_.screenChangeObserver->stop();
  if (touchRecorder_) touchRecorder_->uninstall();
  parts_.lifecycleObserver->uninstall();
  parts_.keyboardObserver->uninstall();
  parts_.windowObserver->uninstall();
  lr.info("Screen recording stopped");
  return retired;
}

// ---- reads ----

VernaloScreenRecordingMode Install::captureMode() const {
  std::lock_guard guard(*parts_.lock);
  return pair_.mode();
}

std::shared_ptr<VernaloCaptureBackend> Install::backend() const {
  std::lock_guard guard(*parts_.lock);
  return pair_.backend;
}

std::shared_ptr<VernaloFrameProcessor> Install::processor() const {
  std::lock_guard guard(*parts_.lock);
  return pair_.processor;
}

std::shared_ptr<VernaloTouchStreamRecorder> Install::touchRecorder() const {
  std::lock_guard guard(*parts_.lock);
  return touchRecorder_;
}

VernaloScreenRecordingSettings Install::latestConfig() const {
  std::lock_guard guard(*parts_.lock);
  return latestConfig_;
}

// ---- helpers ----

void Install::countGateDrop(VernaloScreenRecordingMode mode) {
  parts_.telemetry->count(Telemetry::Metric::framesDropped,
                          {{"mode", label(mode)}, {"reason", "gate"}});
}

void Install::onMainUnlessRetired(std::function<void(Install&)> work) {
  if (platform::MainLoop::isMainThread()) {
    if (!retired()) work(*this);
    return;
  }
  postToMainUnlessRetired(std::move(work));
}

void Install::postToMainUnlessRetired(std::function<void(Install&)> work) {
  platform::DispatchQueue::main().async([weak = weak_from_this(), work = std::move(work)] {
    auto install = weak.lock();
    if (install && !install->retired()) work(*install);
  });
}

void Install::releaseOnProcessingQueue(VernaloCapturePair pair,
                                       VernaloScreenRecordingProcessingQueue& processing) {
  if (!pair.backend && !pair.processor && !pair.parts) return;
  // After the frames already queued, which still use the pair's pieces.
  processing.queue()->async([pair = std::move(pair)]() mutable { pair = {}; });
}

}  // namespace vernalo
