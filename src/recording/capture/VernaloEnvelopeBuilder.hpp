#pragma once
// Turns what the capture side produces (a screenshot frame, a list of touch events, a list of
// frustration events) into record envelopes, and owns what must agree across every record of an
// install, whichever queue made it: each window's identity (a window id and a node id), one clock
// that never runs backwards, and the memory of the meta event each window last received.
//
// One builder per recording install, made by the composition root with the install's telemetry,
// the time-ordered id generator and a `sessionMode` function, all held by reference or value for
// the builder's life. Window states are made on first use and removed only by the reset; window
// and node ids are never reused while the builder lives.
//
// Threads: any (the processors on the processing queue, the touch stream on the touch queue).
// Locks, in this order: the builder's `stateLock`, then the recording gate's lock, which
// `sessionMode` takes inside it. Code holding the gate's lock must never call the builder. The
// telemetry's and the id generator's own locks are taken inside `stateLock` too; nothing calls back
// into the builder while it is held.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/ui/Geometry.hpp"
#include "recording/capture/VernaloScreenRecordingEnvelope.hpp"
#include "recording/control/VernaloScreenRecordingEnums.hpp"
#include "recording/control/VernaloScreenRecordingTelemetry.hpp"
#include "recording/control/VernaloUUIDv7.hpp"
#include "recording/control/VernaloWindowRegistry.hpp"

namespace vernalo {

class VernaloEnvelopeBuilder {
 public:
  // The recording session's mode now; reads the recording gate under the gate's own lock.
  using SessionMode = std::function<VernaloScreenRecordingMode()>;
  using WindowKeys = std::unordered_set<VernaloWindowKey, VernaloWindowKeyHash>;

  // One window's identity and the last meta event sent for it (absent: none since the state was
  // made or its meta memory cleared).
  struct WindowState {
    std::string windowId;
    std::int64_t nodeId = 0;
    std::optional<std::int64_t> lastMetaWidth;
    std::optional<std::int64_t> lastMetaHeight;
    std::optional<std::string> lastMetaHref;
  };

  // `stateLock` held for a caller that builds its own envelopes from the builder's state (the
  // wireframe processor): window states, the clock and the session's mode, under one lock for the
  // whole build. Do not call the builder's other operations while one is alive.
  class Locked {
   public:
    // The window's state, made (with a new window id and the next node id) when the window is new.
    // Read and change it only while this object holds the lock.
    WindowState& windowStateLocked(const VernaloWindowKey& windowKey) {
      return builder_.windowStateLocked(windowKey);
    }
    // The event time for a raw time (ms since 1970): never below the last one handed out.
    std::int64_t eventTime(std::int64_t rawTimestampMs) {
      return builder_.clockLocked(rawTimestampMs);
    }
    // The session's mode (takes the gate's lock inside the builder's).
    VernaloScreenRecordingMode sessionMode() const { return builder_.sessionMode_(); }

   private:
    friend class VernaloEnvelopeBuilder;
    explicit Locked(VernaloEnvelopeBuilder& builder)
        : builder_(builder), lock_(builder.stateLock_) {}

    VernaloEnvelopeBuilder& builder_;
    std::unique_lock<std::mutex> lock_;
  };

  VernaloEnvelopeBuilder(VernaloScreenRecordingTelemetry& telemetry, VernaloUUIDv7& ids,
                         SessionMode sessionMode);
  VernaloEnvelopeBuilder(const VernaloEnvelopeBuilder&) = delete;
  VernaloEnvelopeBuilder& operator=(const VernaloEnvelopeBuilder&) = delete;

  // Takes `stateLock` until the returned object goes. Blocks while another build runs.
  [[nodiscard]] Locked lock() { return Locked(*this); }

  // A frame envelope for one screenshot: [meta, full snapshot] when the window, its size (rounded
  // to wire integers) or its href changed since the last screenshot envelope, or its meta memory
  // was cleared; else [full snapshot]. Both events carry one event time. The full snapshot holds
  // one screenshot wireframe {"id": node id, "x": 0, "y": 0, "width", "height", "type":
  // "screenshot", "base64": `base64DataURI`}. Never fails.
  VernaloScreenRecordingEnvelope buildScreenshotEnvelope(
      const VernaloWindowKey& windowKey, platform::Size windowSize, const std::string& href,
      std::string base64DataURI, std::int64_t rawTimestampMs,
      std::optional<std::string> capturedForSessionId);

  // A touch envelope of the events in order, each with its time through the clock (type and data
  // unchanged); none for an empty list, which leaves every state alone. A touch on an unseen
  // window gives it its ids. The meta memory does not change.
  std::optional<VernaloScreenRecordingEnvelope> buildTouchEnvelope(
      const VernaloWindowKey& windowKey, std::vector<VernaloScreenRecordingEvent> events,
      std::optional<std::string> capturedForSessionId);

  // As buildTouchEnvelope, of kind frustration, with `screenRecordingSessionId` as the record's
  // session id override and no captured-for session.
  std::optional<VernaloScreenRecordingEnvelope> buildFrustrationEnvelope(
      const VernaloWindowKey& windowKey, std::optional<std::string> screenRecordingSessionId,
      std::vector<VernaloScreenRecordingEvent> events);

  // A new recording session: forgets the windows not in `liveWindowKeys` (seen again, they get new
  // ids) and the meta memory of those that live (they keep their ids). The clock and the next node
  // id do not change.
  void resetForNewScreenRecordingSession(const WindowKeys& liveWindowKeys);

  // The window of the last screenshot envelope built (none since the last reset); read under
  // `stateLock`, so do not call it while a Locked is alive.
  std::optional<VernaloWindowKey> lastScreenshotWindowKey();

 private:
  // All with `stateLock_` held.
  WindowState& windowStateLocked(const VernaloWindowKey& windowKey);
  std::int64_t clockLocked(std::int64_t rawTimestampMs);
  std::string modeLabelLocked() const;
  std::optional<VernaloScreenRecordingEnvelope> buildEventEnvelope(
      const VernaloWindowKey& windowKey, std::vector<VernaloScreenRecordingEvent> events,
      VernaloScreenRecordingEnvelopeKind kind);

  VernaloScreenRecordingTelemetry& telemetry_;
  VernaloUUIDv7& ids_;
  const SessionMode sessionMode_;

  std::mutex stateLock_;
  std::unordered_map<VernaloWindowKey, WindowState, VernaloWindowKeyHash> windowStates_;
  std::int64_t nextNodeId_ = 1;
  std::int64_t lastTimestampMs_ = 0;
  std::optional<VernaloWindowKey> lastScreenshotWindowKey_;
};

}  // namespace vernalo
