/*
 * Turns events about configuration, sessions and records into a list of effects that say when to
 * capture, buffer, flush, drop or upload. handle locks, lets the matching on overload change the
 * state and append effects in order, then copies the resulting state into the decision; carrying
 * out the effects is left to the caller. The privacy snapshot is replaced whole while no session
 * is open and merged with each new config during one. Upload permission is separate from the
 * session and survives its close.
 */
#include "recording/control/VernaloRecordingGateController.hpp"

#include <algorithm>
#include <string_view>

#include "recording/control/PrivacyListAlgebra.hpp"

namespace vernalo {

using Gate = VernaloRecordingGateController;

const char* rawValue(Gate::Effect effect) {
  switch (effect) {
    case Gate::Effect::startCapture:
      return "startCapture";
    case Gate::Effect::stopCapture:
      return "stopCapture";
    case Gate::Effect::bufferRecord:
      return "bufferRecord";
    case Gate::Effect::flushToQueue:
      return "flushToQueue";
    case Gate::Effect::dropBuffer:
      return "dropBuffer";
    case Gate::Effect::openUpload:
      return "openUpload";
    case Gate::Effect::requestUpload:
      break;
  }
  return "requestUpload";
}

const char* rawValue(Gate::BufferReason reason) {
  return reason == Gate::BufferReason::awaitingTrigger ? "awaitingTrigger"
                                                       : "awaitingMinimumDuration";
}

const char* rawValue(Gate::SessionOutcome outcome) {
  return outcome == Gate::SessionOutcome::disabled ? "disabled" : "recording";
}

void Gate::setOnSessionOutcome(std::function<void(SessionOutcome)> callback) {
  std::lock_guard lock(mutex_);
  onSessionOutcome_ = std::move(callback);
}

Gate::Decision Gate::handle(const Event& event) {
  std::lock_guard lock(mutex_);
  Decision decision;
  auto& effects = decision.effects;
  std::visit([&](const auto& e) { on(e, effects); }, event);
  decision.capturing = capturing_;
  decision.bufferReasons = bufferReasons_;
  // Sorting by name makes the order independent of how the reasons were added:
  // awaitingMinimumDuration comes before awaitingTrigger.
  std::ranges::sort(decision.bufferReasons, [](BufferReason a, BufferReason b) {
    return std::string_view(rawValue(a)) < std::string_view(rawValue(b));
  });
  decision.uploadAllowed = uploadAllowed_;
  decision.effectiveConfig = snapshot_;
  return decision;
}

VernaloScreenRecordingMode Gate::sessionMode() const {
  std::lock_guard lock(mutex_);
  return snapshot_.mode;
}

bool Gate::capturing() const {
  std::lock_guard lock(mutex_);
  return capturing_;
}

bool Gate::uploadAllowed() const {
  std::lock_guard lock(mutex_);
  // Holds are counted, so two holdUpload calls need two releases before this can be true again.
  // The decision's uploadAllowed carries the flag without the holds.
  return uploadAllowed_ && uploadHolds_ == 0;
}

bool Gate::sessionOpen() const {
  std::lock_guard lock(mutex_);
  return sessionOpen_;
}

void Gate::holdUpload() {
  std::lock_guard lock(mutex_);
  ++uploadHolds_;
}

void Gate::releaseUploadHold() {
  std::lock_guard lock(mutex_);
  // A release without a hold is ignored; a negative count would cancel out a later hold.
  if (uploadHolds_ > 0) --uploadHolds_;
}

std::optional<VernaloScreenRecordingSettings> Gate::knownConfig() const {
  std::lock_guard lock(mutex_);
  return knownConfig_;
}

VernaloScreenRecordingSessionSnapshot Gate::snapshot() const {
  std::lock_guard lock(mutex_);
  return snapshot_;
}

VernaloFrustrationSettings Gate::effectiveFrustrationSettings() const {
  std::lock_guard lock(mutex_);
  const auto config = knownConfig_.value_or(VernaloScreenRecordingSettings::defaults());
  VernaloFrustrationSettings out;
  out.frustration.enabled = config.frustrationEnabled;
  out.frustration.kinds = config.frustrationKinds;
  out.frustration.rageTapCount = config.frustrationRageTapCount;
  out.frustration.rageRadiusDp = config.frustrationRageRadiusDp;
  out.frustration.rageWindowMs = config.frustrationRageWindowMs;
  out.frustration.deadTapMs = config.frustrationDeadTapMs;
  // Touch privacy comes from the snapshot, not the config, so a stricter level kept for the open
  // session applies here too.
  out.privacyTouch = snapshot_.privacyTouch;
  return out;
}

void Gate::on(const Installed& e, std::vector<Effect>& effects) {
  // The config present at install never opens the upload; that takes a live config marked as first
  // of the process or first after a host start.
  applyConfig(e.config, false, effects);
}

void Gate::on(const LiveConfig& e, std::vector<Effect>& effects) {
  applyConfig(e.config, e.isFirstOfProcess || e.isFirstAfterHostStart, effects);
}

void Gate::on(const SessionStarted&, std::vector<Effect>& effects) { startSession(effects); }

void Gate::on(const RecordProduced&, std::vector<Effect>& effects) { produceRecord(effects); }

void Gate::on(const QuietPeriodElapsed&, std::vector<Effect>& effects) {
  // Moves leftover records to the queue without requesting an upload, and does so even while
  // uploads are not yet allowed.
  if (bufferedRecordCount_ > 0 && bufferReasons_.empty()) {
    bufferedRecordCount_ = 0;
    effects.push_back(Effect::flushToQueue);
  }
}

void Gate::on(const SessionClosed&, std::vector<Effect>& effects) { closeSessionIfOpen(effects); }

void Gate::takeSnapshotWhole(const VernaloScreenRecordingSettings& config) {
  snapshot_ = VernaloScreenRecordingSessionSnapshot::of(config);
  // Kept beside snapshot_ as the fixed base that applyConfig merges later list changes into.
  sessionStart_ = snapshot_;
}

void Gate::startSession(std::vector<Effect>& effects) {
  // Closing first puts the old session's flushToQueue and stopCapture ahead of the new
  // startCapture in the effects.
  closeSessionIfOpen(effects);
  sessionOpen_ = true;
  bufferedRecordCount_ = 0;
  bufferReasons_.clear();
  // A first run (nothing cached, no answer yet) records with the defaults; a stricter first answer
  // tightens later captures only.
  takeSnapshotWhole(knownConfig_.value_or(VernaloScreenRecordingSettings::defaults()));
  // A session under a disabled config is still open, just not capturing, so a later config that
  // enables recording can start capture within it.
  capturing_ = knownConfig_ ? knownConfig_->enabled : true;
  // Called from inside handle with mutex_ held, so the callback learns the outcome before the
  // caller receives the decision.
  if (onSessionOutcome_)
    onSessionOutcome_(knownConfig_ && !knownConfig_->enabled ? SessionOutcome::disabled
                                                             : SessionOutcome::recording);
  if (capturing_) effects.push_back(Effect::startCapture);
}

void Gate::produceRecord(std::vector<Effect>& effects) {
  if (!capturing_) return;
  ++bufferedRecordCount_;
  effects.push_back(Effect::bufferRecord);
  const std::int64_t threshold = snapshot_.mode == VernaloScreenRecordingMode::wireframe
                                     ? kWireframeFlushThreshold
                                     : kScreenshotFlushThreshold;
  // While uploads are not allowed the count keeps growing past the threshold; the next record
  // after they open then flushes the whole backlog at once.
  if (uploadAllowed_ && bufferedRecordCount_ >= threshold) {
    bufferedRecordCount_ = 0;
    effects.push_back(Effect::flushToQueue);
    effects.push_back(Effect::requestUpload);
  }
}

void Gate::closeSessionIfOpen(std::vector<Effect>& effects) {
  if (!sessionOpen_) return;
  // Both tests read state that is reset just below, so the effects must be appended first.
  // Flushing keeps the records of a closed session, unlike the drop in applyConfig.
  if (bufferedRecordCount_ > 0) effects.push_back(Effect::flushToQueue);
  if (capturing_) effects.push_back(Effect::stopCapture);
  bufferedRecordCount_ = 0;
  bufferReasons_.clear();
  sessionOpen_ = false;
  capturing_ = false;
}

void Gate::applyConfig(const VernaloScreenRecordingSettings& config, bool opensUpload,
                       std::vector<Effect>& effects) {
  knownConfig_ = config;
  // Pixels the service no longer wants stop now, not at the next session: the screenshot session
  // closes and the install begins one in wireframes.
  if (sessionOpen_ && config.enabled && snapshot_.mode == VernaloScreenRecordingMode::screenshot &&
      config.mode == VernaloScreenRecordingMode::wireframe) {
    // Leaves sessionOpen_ false, so the new config is taken whole below and the capture switch at
    // the end is skipped. A config that also disables recording does not come here; its buffered
    // screenshots are dropped instead of flushed.
    closeSessionIfOpen(effects);
  }
  if (!sessionOpen_) {
    takeSnapshotWhole(config);
  } else {
    // The three levels are compared with the current snapshot, so the strictest one seen stays
    // until the session ends, even if a later config relaxes it. The mode is left as it was.
    auto& s = snapshot_;
    s.privacyText = stricterOf(s.privacyText, config.privacyText);
    s.privacyImages = stricterOf(s.privacyImages, config.privacyImages);
    s.privacyTouch = stricterOf(s.privacyTouch, config.privacyTouch);
    // The lists and rules are merged from sessionStart_, not from the current snapshot, so the
    // result depends on the session's start and the newest config, and entries brought by a config
    // in between do not pile up.
    s.maskViewClasses = vernaloUnion(sessionStart_.maskViewClasses, config.privacyMaskViewClasses);
    s.unmaskViewClasses =
        vernaloIntersection(sessionStart_.unmaskViewClasses, config.privacyUnmaskViewClasses);
    s.maskTags = vernaloUnion(sessionStart_.maskTags, config.privacyMaskTags);
    s.unmaskTags = vernaloIntersection(sessionStart_.unmaskTags, config.privacyUnmaskTags);
    s.rules = vernaloEffectiveRules(sessionStart_.rules, config.privacyRules);
    s.piiRules = vernaloEitherEnabled(sessionStart_.piiRules, config.piiRules);
    s.piiCustomPatterns = vernaloUnion(sessionStart_.piiCustomPatterns, config.piiCustomPatterns);
  }
  // Testing the flag means openUpload is issued once, even if several configs qualify.
  if (opensUpload && !uploadAllowed_) {
    uploadAllowed_ = true;
    effects.push_back(Effect::openUpload);
  }
  // Without an open session there is no capture to switch; the next startSession reads
  // knownConfig_.
  if (!sessionOpen_) return;
  if (capturing_ && !config.enabled) {
    capturing_ = false;
    effects.push_back(Effect::stopCapture);
    // Records buffered before the switch-off are discarded, not queued, and the count returns to
    // zero so that a later close has nothing to flush.
    if (bufferedRecordCount_ > 0) {
      bufferedRecordCount_ = 0;
      effects.push_back(Effect::dropBuffer);
    }
  } else if (!capturing_ && config.enabled) {
    // Capture resumes in the same session with the merged snapshot and a count of zero, since
    // produceRecord ignores records while capturing_ is false.
    capturing_ = true;
    effects.push_back(Effect::startCapture);
  }
}

}  // namespace vernalo
