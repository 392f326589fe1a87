#pragma once
// The frame processor of screenshot mode. For each screenshot capture, on
// "screenRecording.processing": downscale to the long-edge cap, fingerprint, scan the text
// candidates for personal data (through the verdict cache; a hit, or a scan stopped on a pattern
// limit, masks the candidate's rectangle as a plain rectangle), derive the mask shapes, skip a
// frame that repeats the last one shipped for its window (same fingerprint, size and shapes, the
// window also the last one shipped, the pass not forced by a new screen), paint the masks, encode
// the JPEG, build the envelope and emit it; then remember the frame for its window.
//
// Every change verdict goes to `onChangeVerdict`; `onProcessingComplete` follows every capture.
// Drops (downscale, composite or encode without a result) count
// "screen_recording_frames_dropped_total" {"mode": "screenshot", "reason": "alloc_failed"}.
//
// Memory: a frame is megabytes, freed on this queue after its encode, and the C library keeps
// freed blocks of that size in its arenas (resident, though the heap in use stays flat). After each
// frame the processing queue's release is told (VernaloFreedMemoryRelease).
//
// Threads: the protocol operations may be called from any thread and only enqueue; the blocks hold
// the processor weakly. Every piece of state is touched only on the processing queue. The
// envelope builder is shared with other producers; its last screenshot window is read under its
// lock. The callbacks run on the processing queue. Make it with `create` (shared ownership).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "recording/capture/VernaloEnvelopeBuilder.hpp"
#include "recording/capture/VernaloFrameEncoder.hpp"
#include "recording/capture/VernaloScreenRecordingProcessingQueue.hpp"
#include "recording/capture/VernaloScreenshotFrameStages.hpp"
#include "recording/control/VernaloScreenRecordingSignposts.hpp"
#include "recording/control/VernaloScreenRecordingTelemetry.hpp"
#include "recording/model/VernaloCaptureContracts.hpp"
#include "recording/privacy/VernaloEffectivePII.hpp"
#include "recording/privacy/VernaloPIIRuleSet.hpp"
#include "recording/privacy/VernaloPIIVerdictCache.hpp"

namespace vernalo {

class VernaloScreenshotProcessor final
    : public VernaloFrameProcessor,
      public std::enable_shared_from_this<VernaloScreenshotProcessor> {
 public:
  using EffectivePII = std::function<VernaloEffectivePII()>;
  using Emit = std::function<void(VernaloScreenRecordingEnvelope)>;
  using OnChangeVerdict = std::function<void(VernaloFrameChangeVerdict)>;

  struct Neighbours {
    VernaloScreenRecordingProcessingQueue& processing;
    const VernaloFrameEncoder& encoder;
    VernaloEnvelopeBuilder& envelopeBuilder;
    VernaloScreenRecordingTelemetry& telemetry;
    const VernaloScreenRecordingSignposting& signposts;
  };
  struct Callbacks {
    EffectivePII effectivePII;
    Emit emit;
    std::function<void()> onProcessingComplete;
    OnChangeVerdict onChangeVerdict;
  };

  // The neighbours outlive the processor. `stages` default to production(encoder).
  static std::shared_ptr<VernaloScreenshotProcessor> create(
      Neighbours neighbours, std::int64_t maxLongEdgePx, Callbacks callbacks,
      std::optional<VernaloScreenshotFrameStages> stages = std::nullopt);

  void process(VernaloRawCapture capture) override;
  void resetForNewScreenRecordingSession(WindowKeys liveWindowKeys) override;
  void resetDedupOnForeground() override;
  void noteCaptureStopped() override {}

  // The processed frame scaled by `factor` (rounded, at least one pixel; area averaged); none
  // when memory is short. Any thread.
  static std::shared_ptr<const platform::Image> downscale(const platform::Image& image,
                                                          double factor);

 private:
  struct DedupEntry {
    std::uint64_t hash = 0;
    int width = 0;
    int height = 0;
    std::vector<VernaloMaskShape> masks;
  };

  VernaloScreenshotProcessor(Neighbours neighbours, std::int64_t maxLongEdgePx, Callbacks callbacks,
                             VernaloScreenshotFrameStages stages);
  void enqueue(std::function<void(VernaloScreenshotProcessor&)> work);
  // Takes the capture's image (the frame is painted in place when nothing else holds it).
  void processScreenshot(VernaloRawCapture::Screenshot& capture);
  // Whether the frame repeats the window's last one (then it is skipped); reports the verdict.
  bool repeats(const VernaloRawCapture::Screenshot& capture, const std::optional<std::uint64_t>& fp,
               int width, int height, const std::vector<VernaloMaskShape>& shapes);
  const VernaloPIIRuleSet& currentPIIRules();
  void drop();

  Neighbours neighbours_;
  std::int64_t maxLongEdgePx_;
  Callbacks callbacks_;
  VernaloScreenshotFrameStages stages_;
  // Processing queue only.
  std::map<VernaloWindowKey, DedupEntry> lastEntries_;
  std::optional<VernaloPIIRuleSet> piiRuleSet_;
  std::optional<VernaloEffectivePII> appliedPII_;
  VernaloPIIVerdictCache piiVerdicts_;
};

}  // namespace vernalo
