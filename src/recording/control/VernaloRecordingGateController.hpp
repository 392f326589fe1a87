#pragma once
// The recording session gate: decides, per event, whether capture runs, whether the records of the
// session are buffered, flushed to the upload queue or dropped, and when upload opens. It performs
// nothing itself; each answer lists the effects the install carries out, in order.
//
// Inside an open session privacy only tightens: a configuration that arrives is merged into the
// session's snapshot (stricter levels, mask lists united and unmask lists intersected with the
// session's start, either-enabled personal-data rules). The mode never loosens inside a session;
// a switch from screenshots to wireframes is the one tightening a merge cannot apply, so a
// configuration that records and asks for wireframes while a screenshot session is open closes
// that session (its buffer flushed as a close flushes it) and the install begins a new one, which
// takes the configuration whole. A new session starts from the latest configuration in full.
// Upload, once opened, stays open; the install may hold it back for a while (holdUpload).
//
// Threads: any. handle() and effectiveFrustrationSettings() hold the gate's own lock for their
// whole run; the session-outcome callback is called under it and must not call back into the
// gate.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "recording/control/VernaloFrustration.hpp"
#include "recording/control/VernaloScreenRecordingSessionSnapshot.hpp"
#include "recording/control/VernaloScreenRecordingSettings.hpp"

namespace vernalo {

class VernaloRecordingGateController {
 public:
  // The configuration known when the install is activated (cached, or the defaults).
  struct Installed {
    VernaloScreenRecordingSettings config;
  };
  // A configuration from an answer; either flag opens upload.
  struct LiveConfig {
    VernaloScreenRecordingSettings config;
    bool isFirstOfProcess = false;
    bool isFirstAfterHostStart = false;
  };
  // A recording session begins (the id is not read).
  struct SessionStarted {
    std::string sessionId;
  };
  struct RecordProduced {};
  struct QuietPeriodElapsed {};
  struct SessionClosed {};
  using Event = std::variant<Installed, LiveConfig, SessionStarted, RecordProduced,
                             QuietPeriodElapsed, SessionClosed>;

  enum class Effect {
    startCapture,
    stopCapture,
    bufferRecord,
    flushToQueue,
    dropBuffer,
    openUpload,
    requestUpload
  };
  enum class BufferReason { awaitingTrigger, awaitingMinimumDuration };
  enum class SessionOutcome { recording, disabled };

  struct Decision {
    bool capturing = false;
    std::vector<BufferReason> bufferReasons;  // sorted by raw value
    bool uploadAllowed = false;
    std::vector<Effect> effects;  // in the order the install carries them out
    VernaloScreenRecordingSessionSnapshot effectiveConfig;
  };

  // Records buffered before a flush: screenshot mode, wireframe mode.
  static constexpr std::int64_t kScreenshotFlushThreshold = 10;
  static constexpr std::int64_t kWireframeFlushThreshold = 50;

  VernaloRecordingGateController() = default;
  VernaloRecordingGateController(const VernaloRecordingGateController&) = delete;
  VernaloRecordingGateController& operator=(const VernaloRecordingGateController&) = delete;

  // Told at every session start whether the session records. Set once, before the first event.
  void setOnSessionOutcome(std::function<void(SessionOutcome)> callback);

  // The only way to change the gate. Any thread.
  Decision handle(const Event& event);

  // The known configuration's frustration settings (the defaults' when none is known) with the
  // snapshot's touch privacy. Any thread.
  VernaloFrustrationSettings effectiveFrustrationSettings() const;

  // The snapshot's mode: fixed for a session, the new configuration's from the next session on
  // (which a switch to wireframes begins at once).
  // Any thread; takes the gate's lock, so a caller holding a lock of its own takes it first (the
  // envelope builder calls this under its state lock).
  VernaloScreenRecordingMode sessionMode() const;

  // Reads of the gate's state, each under the gate's lock (same ordering rule as sessionMode()):
  // whether capture is on, whether upload has opened, the last configuration the gate learned
  // (none before any), and the session's snapshot.
  bool capturing() const;
  // Upload has opened and no hold is in force: what the drains ask before they send.
  bool uploadAllowed() const;
  // Whether a recording session is open (a configuration may have closed it: see above).
  bool sessionOpen() const;
  std::optional<VernaloScreenRecordingSettings> knownConfig() const;
  VernaloScreenRecordingSessionSnapshot snapshot() const;

  // Holds upload back while records that must never leave are being deleted: uploadAllowed()
  // reads false from the first hold until each hold has been released. Decisions still report
  // the gate's own flag. Any thread.
  void holdUpload();
  void releaseUploadHold();

 private:
  // One transition per event, all with the lock held.
  void on(const Installed& e, std::vector<Effect>& effects);
  void on(const LiveConfig& e, std::vector<Effect>& effects);
  void on(const SessionStarted& e, std::vector<Effect>& effects);
  void on(const RecordProduced& e, std::vector<Effect>& effects);
  void on(const QuietPeriodElapsed& e, std::vector<Effect>& effects);
  void on(const SessionClosed& e, std::vector<Effect>& effects);
  void applyConfig(const VernaloScreenRecordingSettings& config, bool opensUpload,
                   std::vector<Effect>& effects);
  void closeSessionIfOpen(std::vector<Effect>& effects);
  void takeSnapshotWhole(const VernaloScreenRecordingSettings& config);
  void startSession(std::vector<Effect>& effects);
  void produceRecord(std::vector<Effect>& effects);

  mutable std::mutex mutex_;
  std::function<void(SessionOutcome)> onSessionOutcome_;
  std::optional<VernaloScreenRecordingSettings> knownConfig_;
  VernaloScreenRecordingSessionSnapshot snapshot_;
  // The snapshot's lists, rules and map as the session started: every merge starts from them.
  VernaloScreenRecordingSessionSnapshot sessionStart_;
  bool sessionOpen_ = false;
  bool capturing_ = false;
  std::int64_t bufferedRecordCount_ = 0;
  std::vector<BufferReason> bufferReasons_;
  bool uploadAllowed_ = false;
  int uploadHolds_ = 0;
};

const char* rawValue(VernaloRecordingGateController::Effect effect);
const char* rawValue(VernaloRecordingGateController::BufferReason reason);
const char* rawValue(VernaloRecordingGateController::SessionOutcome outcome);

}  // namespace vernalo
