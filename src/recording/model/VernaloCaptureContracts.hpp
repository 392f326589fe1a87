#pragma once
// The two halves of a capture pass and what passes between them. On the main thread a capture
// backend turns a window into a raw capture (a rendered image with its mask rectangles and text
// candidates, or a wireframe tree); on "screenRecording.processing" a frame processor turns the
// raw capture into record envelopes and reports each frame's change verdict. One backend and one
// processor per mode.
//
// The data types are plain values; a screenshot's image is immutable and shared by reference
// between the capture and the processor.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "platform/ui/Geometry.hpp"
#include "platform/ui/Window.hpp"
#include "platform/ui/graphics/Image.hpp"
#include "recording/control/VernaloScreenRecordingEnums.hpp"
#include "recording/control/VernaloScreenRecordingTelemetry.hpp"
#include "recording/control/VernaloWindowRegistry.hpp"
#include "recording/model/VernaloNodeModel.hpp"

namespace vernalo {

// What the scheduler hands to `acquire` for one pass.
struct VernaloCaptureContext {
  std::int64_t nowMs = 0;  // the pass's time, ms since 1970
  std::string href;        // the current screen's reference as the scheduler knows it
  std::optional<VernaloScreenRecordingTelemetry::ForcedReason> forcedReason;
  std::optional<std::string> screenRecordingSessionId;
  std::optional<std::string> screenName;
};

// A piece of text visible in a screenshot, found by the mask walk; scanned for personal data.
struct VernaloTextCandidate {
  platform::Rect rect;  // window points
  std::string text;     // never empty
  bool operator==(const VernaloTextCandidate&) const = default;
};

// Whether a processed frame differed from the previous one of its window.
struct VernaloFrameChangeVerdict {
  bool changed = false;
  std::int64_t timestampMs = 0;  // the capture's timestamp
  bool operator==(const VernaloFrameChangeVerdict&) const = default;
};

// Statistics of one wireframe walk.
struct VernaloWalkStats {
  std::int64_t emittedNodeCount = 0;
  std::int64_t visitedViewCount = 0;
  std::int64_t maxDepth = 0;
  std::int64_t culledHidden = 0;
  std::int64_t culledOffscreen = 0;
  double swiftUICoverageRatio = 0;
  std::int64_t swiftUIPlaceholderCount = 0;
};

// The result of one pass: a screenshot or a wireframe.
struct VernaloRawCapture {
  struct Screenshot {
    std::shared_ptr<const platform::Image> image;  // the rendered window, in pixels
    std::vector<platform::Rect> maskRects;         // window points, areas to black out
    std::vector<VernaloTextCandidate> textCandidates;
    double scale = 1;  // pixels per point of `image`
    platform::Size windowSize;
    std::int64_t timestamp = 0;  // the context's nowMs
    VernaloWindowKey windowKey;
    std::string href;
    std::optional<VernaloScreenRecordingTelemetry::ForcedReason> forcedReason;
    std::optional<std::string> screenRecordingSessionId;
  };
  struct Wireframe {
    VernaloNodeAttributes root;  // the window's tree
    VernaloWalkStats stats;
    platform::Size windowSize;
    std::int64_t timestamp = 0;
    VernaloWindowKey windowKey;
    std::string href;
    std::optional<VernaloScreenRecordingTelemetry::ForcedReason> forcedReason;
    std::optional<std::string> screenRecordingSessionId;
  };

  std::variant<Screenshot, Wireframe> payload;

  VernaloScreenRecordingMode mode() const {
    return std::holds_alternative<Screenshot>(payload) ? VernaloScreenRecordingMode::screenshot
                                                       : VernaloScreenRecordingMode::wireframe;
  }
  const Screenshot* screenshot() const { return std::get_if<Screenshot>(&payload); }
  const Wireframe* wireframe() const { return std::get_if<Wireframe>(&payload); }
};

// The main-thread half of a pass.
class VernaloCaptureBackend {
 public:
  virtual ~VernaloCaptureBackend() = default;
  // The mode this backend serves.
  virtual VernaloScreenRecordingMode mode() const = 0;
  // Captures one window. Main thread. None when the backend refuses or fails the pass (each
  // backend counts its own reasons).
  virtual std::optional<VernaloRawCapture> acquire(const std::shared_ptr<platform::Window>& window,
                                                   const VernaloCaptureContext& context) = 0;
};

// The background half of a pass. Every operation may be called from any thread and only enqueues
// work on the processor's serial queue, so they take effect in call order.
class VernaloFrameProcessor {
 public:
  using WindowKeys = std::unordered_set<VernaloWindowKey, VernaloWindowKeyHash>;

  virtual ~VernaloFrameProcessor() = default;
  // Hands one raw capture over; a capture of the other mode is ignored. Results arrive through
  // the processor's callbacks (envelopes, the change verdict, the end of the work).
  virtual void process(VernaloRawCapture capture) = 0;
  // A new recording session begins; `liveWindowKeys` name the windows still alive. Forwarded to
  // the envelope builder; the processor drops its own per-window history.
  virtual void resetForNewScreenRecordingSession(WindowKeys liveWindowKeys) = 0;
  // Back in the foreground: the next capture of each window is sent in full.
  virtual void resetDedupOnForeground() = 0;
  // Capture stopped: caches that only serve the next pass may be released.
  virtual void noteCaptureStopped() = 0;
};

}  // namespace vernalo
