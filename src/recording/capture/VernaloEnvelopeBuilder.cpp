/*
 * Each build holds the state lock from the first clock reading to the mode label, so times, ids
 * and meta memory cannot interleave with another build. Screenshot builds compare the window
 * against what was last sent and then update that memory. Touch and frustration builds share one
 * path that only restamps events, and add their own session field to the finished envelope after
 * the lock is released. A session reset prunes the same window map that all builds fill on demand.
 */
#include "recording/capture/VernaloEnvelopeBuilder.hpp"

#include <algorithm>
#include <utility>

#include "recording/capture/VernaloEpochMillis.hpp"
#include "recording/model/VernaloWireInteger.hpp"

namespace vernalo {
namespace {

constexpr std::int64_t kFullSnapshot = 2;
constexpr std::int64_t kMeta = 4;

}  // namespace

VernaloEnvelopeBuilder::VernaloEnvelopeBuilder(VernaloScreenRecordingTelemetry& telemetry,
                                               VernaloUUIDv7& ids, SessionMode sessionMode)
    : telemetry_(telemetry), ids_(ids), sessionMode_(std::move(sessionMode)) {}

VernaloEnvelopeBuilder::WindowState& VernaloEnvelopeBuilder::windowStateLocked(
    const VernaloWindowKey& windowKey) {
  // A known window returns before an id or node number is spent.
  if (const auto found = windowStates_.find(windowKey); found != windowStates_.end()) {
    return found->second;
  }
  WindowState state;
  // A wall clock set before 1970 reads negative; the generator then gets 0.
  state.windowId = ids_.generate(std::max<std::int64_t>(0, epochMillisNow()));
  state.nodeId = nextNodeId_++;
  // References into an unordered_map survive rehashing, so callers may keep this one while they
  // hold the lock; only the erase in the reset ends it.
  return windowStates_.emplace(windowKey, std::move(state)).first->second;
}

// Raw times 1000, 990, 1005 come out as 1000, 1000, 1005, with one clamp counted. An equal time
// passes uncounted, and a negative first time becomes 0.
std::int64_t VernaloEnvelopeBuilder::clockLocked(std::int64_t rawTimestampMs) {
  if (rawTimestampMs < lastTimestampMs_) {
    telemetry_.count(VernaloScreenRecordingTelemetry::Metric::clockClamped);
    return lastTimestampMs_;
  }
  lastTimestampMs_ = rawTimestampMs;
  return rawTimestampMs;
}

std::string VernaloEnvelopeBuilder::modeLabelLocked() const {
  // Asked anew for each envelope, so a mode change shows in the next one; every mode but wireframe
  // is labelled screenshot.
  return sessionMode_() == VernaloScreenRecordingMode::wireframe ? "wireframe" : "screenshot";
}

VernaloScreenRecordingEnvelope VernaloEnvelopeBuilder::buildScreenshotEnvelope(
    const VernaloWindowKey& windowKey, platform::Size windowSize, const std::string& href,
    std::string base64DataURI, std::int64_t rawTimestampMs,
    std::optional<std::string> capturedForSessionId) {
  const std::lock_guard lock(stateLock_);
  const std::int64_t time = clockLocked(rawTimestampMs);
  WindowState& state = windowStateLocked(windowKey);
  // Rounded before the comparison below, so a size change too small to alter the wire integers
  // sends no new meta event.
  const std::int64_t width = VernaloWireInteger::rounded(windowSize.width);
  const std::int64_t height = VernaloWireInteger::rounded(windowSize.height);

  std::vector<VernaloScreenRecordingEvent> events;
  events.reserve(2);
  // Matching the window's own memory is not enough: it must also be the last one captured.
  // Screenshots of windows A, B, A each carry a meta event, even with A's size and href unchanged.
  const bool metaKnown = lastScreenshotWindowKey_ == windowKey && state.lastMetaWidth == width &&
                         state.lastMetaHeight == height && state.lastMetaHref == href;
  if (!metaKnown) {
    json::Json meta = json::objectWithCapacity(3);
    meta["width"] = width;
    meta["height"] = height;
    meta["href"] = href;
    events.push_back({kMeta, std::move(meta), time});
    state.lastMetaWidth = width;
    state.lastMetaHeight = height;
    state.lastMetaHref = href;
  }
  // Set only after the comparison above, which needs the previous window.
  lastScreenshotWindowKey_ = windowKey;

  json::Json wireframe = json::objectWithCapacity(7);
  wireframe["id"] = state.nodeId;
  wireframe["x"] = 0;
  wireframe["y"] = 0;
  wireframe["width"] = width;
  wireframe["height"] = height;
  wireframe["type"] = "screenshot";
  wireframe["base64"] = std::move(base64DataURI);
  json::Json offset = json::objectWithCapacity(2);
  offset["top"] = 0;
  offset["left"] = 0;
  json::Json snapshot = json::objectWithCapacity(2);
  snapshot["initialOffset"] = std::move(offset);
  json::Json wireframes = json::Json::array();
  wireframes.push_back(std::move(wireframe));  // moved: the data URI is the frame's bulk
  snapshot["wireframes"] = std::move(wireframes);
  events.push_back({kFullSnapshot, std::move(snapshot), time});

  return {state.windowId,    std::move(events), VernaloScreenRecordingEnvelopeKind::frame,
          modeLabelLocked(), std::nullopt,      std::move(capturedForSessionId)};
}

std::optional<VernaloScreenRecordingEnvelope> VernaloEnvelopeBuilder::buildEventEnvelope(
    const VernaloWindowKey& windowKey, std::vector<VernaloScreenRecordingEvent> events,
    VernaloScreenRecordingEnvelopeKind kind) {
  if (events.empty()) return std::nullopt;
  const std::lock_guard lock(stateLock_);
  const WindowState& state = windowStateLocked(windowKey);
  // Each event is clamped against the one before it: with the clock at 45, times 50, 40, 60 become
  // 50, 50, 60.
  for (auto& event : events) event.timestamp = clockLocked(event.timestamp);
  VernaloScreenRecordingEnvelope envelope;
  envelope.windowId = state.windowId;
  envelope.events = std::move(events);
  envelope.kind = kind;
  envelope.mode = modeLabelLocked();
  return envelope;
}

std::optional<VernaloScreenRecordingEnvelope> VernaloEnvelopeBuilder::buildTouchEnvelope(
    const VernaloWindowKey& windowKey, std::vector<VernaloScreenRecordingEvent> events,
    std::optional<std::string> capturedForSessionId) {
  auto envelope =
      buildEventEnvelope(windowKey, std::move(events), VernaloScreenRecordingEnvelopeKind::touch);
  if (envelope) envelope->capturedForSessionId = std::move(capturedForSessionId);
  return envelope;
}

std::optional<VernaloScreenRecordingEnvelope> VernaloEnvelopeBuilder::buildFrustrationEnvelope(
    const VernaloWindowKey& windowKey, std::optional<std::string> screenRecordingSessionId,
    std::vector<VernaloScreenRecordingEvent> events) {
  auto envelope = buildEventEnvelope(windowKey, std::move(events),
                                     VernaloScreenRecordingEnvelopeKind::frustration);
  if (envelope) envelope->screenRecordingSessionIdOverride = std::move(screenRecordingSessionId);
  return envelope;
}

void VernaloEnvelopeBuilder::resetForNewScreenRecordingSession(const WindowKeys& liveWindowKeys) {
  const std::lock_guard lock(stateLock_);
  lastScreenshotWindowKey_.reset();
  for (auto it = windowStates_.begin(); it != windowStates_.end();) {
    if (!liveWindowKeys.contains(it->first)) {
      // erase returns the next entry, so this branch must not advance the iterator again.
      it = windowStates_.erase(it);
      continue;
    }
    // Clearing the last window key already forces a meta event on the next screenshot; these
    // fields are also visible to holders of Locked.
    it->second.lastMetaWidth.reset();
    it->second.lastMetaHeight.reset();
    it->second.lastMetaHref.reset();
    ++it;
  }
}

std::optional<VernaloWindowKey> VernaloEnvelopeBuilder::lastScreenshotWindowKey() {
  std::lock_guard<std::mutex> lock(stateLock_);
  return lastScreenshotWindowKey_;
}

}  // namespace vernalo
