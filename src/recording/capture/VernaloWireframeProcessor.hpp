#pragma once
// The frame processor of wireframe mode. For each wireframe capture, on the shared processing
// queue: culls occluded nodes, scrubs personal data from the clear texts under the rule set in
// force, turns background images into JPEG data URIs (an image object met again in this or the
// previous pass reuses its URI), reports the node statistics, feeds the SwiftUI dominance
// detector, and then ships per window either a full snapshot ([meta, full], on a new screen, a
// resize, a forced pass, the first capture after a foreground, a failed diff, or a change 10,000 ms
// or more after the window's last full snapshot), an incremental mutation from the differ, or
// nothing when the tree did not change. Only the last captured window's baselines are kept.
//
// Background images: at most 25,165,824 pixels and a data URI of at most 65,536 bytes; a larger
// image ships without a URI and counts "background_too_large" every time it is met. An image the
// redraw or the encoder cannot turn into a JPEG ships without a URI, uncounted, and is tried again
// next pass. The redraw step is a seam (`BackgroundRedraw`): by default the image's own pixels are
// encoded; the install may pass the mask compositor's plain redraw.
//
// The personal-data rule set is rebuilt only when the effective settings change; the rule set
// counts the patterns it sets aside, and the processor logs each once per change.
//
// Memory: a pass's tree and records are many small blocks, made and freed on the threads that run
// the pass, and the C library keeps them resident in those threads' arenas; after each wireframe
// capture the processing queue's release is told (VernaloFreedMemoryRelease).
//
// One per install in wireframe mode; the queue, envelope builder, telemetry, signposts, detector
// and differ are the root's and install's and outlive it. Threads: every operation may be called
// from any thread and only enqueues work on the processing queue (so they take effect in call
// order); work queued before the processor goes does nothing. All state lives on that queue; the
// envelopes are built under the envelope builder's lock (which takes the recording gate's lock
// inside it); `emit`, `onChangeVerdict` and `onProcessingComplete` run on the processing queue
// outside that lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/ui/graphics/Image.hpp"
#include "recording/capture/VernaloEnvelopeBuilder.hpp"
#include "recording/capture/VernaloScreenRecordingEnvelope.hpp"
#include "recording/capture/VernaloScreenRecordingProcessingQueue.hpp"
#include "recording/capture/VernaloSwiftUIDominanceDetector.hpp"
#include "recording/capture/VernaloWireframeDiffer.hpp"
#include "recording/control/VernaloScreenRecordingSignposts.hpp"
#include "recording/control/VernaloScreenRecordingTelemetry.hpp"
#include "recording/model/VernaloCaptureContracts.hpp"
#include "recording/privacy/VernaloEffectivePII.hpp"

namespace vernalo {

class VernaloWireframeProcessor final : public VernaloFrameProcessor {
 public:
  static constexpr std::int64_t kKeyframeIntervalMs = 10'000;
  static constexpr std::int64_t kMaxBackgroundPixels = 24LL * 1024 * 1024;
  static constexpr std::size_t kMaxBackgroundUriBytes = 65'536;

  // Redraws a background image into a fresh bitmap before encoding; none when it cannot.
  using BackgroundRedraw =
      std::function<std::optional<platform::Image>(const platform::Image& image)>;

  struct Callbacks {
    std::function<VernaloEffectivePII()> effectivePII;  // the PII settings in force (any thread)
    std::function<void(VernaloScreenRecordingEnvelope)> emit;
    std::function<void()> onProcessingComplete;
    std::function<void(VernaloFrameChangeVerdict)> onChangeVerdict;
  };

  struct Neighbours {
    VernaloScreenRecordingProcessingQueue& processing;
    VernaloEnvelopeBuilder& envelopeBuilder;
    VernaloScreenRecordingTelemetry& telemetry;
    const VernaloScreenRecordingSignposting& signposts;
    VernaloSwiftUIDominanceDetector& dominanceDetector;
    const VernaloWireframeDiffing& differ;
  };

  // `imageQualityPercent`: the recording settings' JPEG quality for background images.
  // `redraw` empty: the image's own pixels.
  VernaloWireframeProcessor(Neighbours neighbours, int imageQualityPercent, Callbacks callbacks,
                            BackgroundRedraw redraw = {});
  ~VernaloWireframeProcessor() override;
  VernaloWireframeProcessor(const VernaloWireframeProcessor&) = delete;
  VernaloWireframeProcessor& operator=(const VernaloWireframeProcessor&) = delete;

  // Queues the capture's processing and then `onProcessingComplete` (also for a screenshot
  // capture, which is otherwise ignored).
  void process(VernaloRawCapture capture) override;
  // Queues: the builder's reset, the detector re-armed, every baseline, pending foreground mark,
  // verdict and background image forgotten. The rule set stays.
  void resetForNewScreenRecordingSession(WindowKeys liveWindowKeys) override;
  // Queues: every window with a baseline gets its next capture in full, reasoned "foreground".
  void resetDedupOnForeground() override;
  // Queues: the background images of the last pass are released.
  void noteCaptureStopped() override;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vernalo
