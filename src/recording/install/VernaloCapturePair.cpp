/*
 * Builds the backend and processor of one recording mode and ties their lifetimes to the pieces
 * they refer to. Each builder fills a parts object first, makes the backend from references into
 * it, then the callbacks, which need that backend, and the processor last. The callbacks reach
 * back through the install's link and weak pointers, and do nothing or fall back to a default when
 * the target is gone. The parts travel in the returned pair, so the references stay valid as long
 * as the pair keeps them.
 */
#include "recording/install/VernaloCapturePair.hpp"

#include "core/log/SdkLogger.hpp"
#include "recording/capture/VernaloFrameEncoder.hpp"
#include "recording/capture/VernaloGraphicsRenderer.hpp"
#include "recording/capture/VernaloNodeRecorder.hpp"
#include "recording/capture/VernaloScreenshotBackend.hpp"
#include "recording/capture/VernaloScreenshotProcessor.hpp"
#include "recording/capture/VernaloSwiftUIDominanceDetector.hpp"
#include "recording/capture/VernaloWireframeBackend.hpp"
#include "recording/capture/VernaloWireframeDiffer.hpp"
#include "recording/capture/VernaloWireframeProcessor.hpp"
#include "recording/capture/VernaloWireframeWalker.hpp"
#include "recording/install/VernaloScreenRecordingInstall.hpp"
#include "recording/privacy/VernaloMaskRectResolver.hpp"

namespace vernalo {

namespace {

using Telemetry = VernaloScreenRecordingTelemetry;

// The install parts every pair keeps alive, then the pieces of its mode (each declared before
// what refers to it, so it goes after it).
struct SharedParts {
  // Sits in the base class, which is destroyed after the derived members, so telemetry and policy
  // outlive the pieces below that refer to them.
  VernaloCapturePairInputs inputs;
};
struct ScreenshotParts : SharedParts {
  std::unique_ptr<VernaloMaskRectResolver> maskRectResolver;
  std::unique_ptr<VernaloGraphicsRenderer> renderer;
  std::unique_ptr<VernaloFrameEncoder> encoder;
};
struct WireframeParts : SharedParts {
  std::unique_ptr<VernaloWireframeWalker> walker;
  std::unique_ptr<VernaloSwiftUIDominanceDetector> detector;
  std::unique_ptr<VernaloWireframeDiffer> differ;
};

// The callbacks both processors share, reaching the install through its link.
struct ProcessorCallbacks {
  std::function<VernaloEffectivePII()> effectivePII;
  std::function<void(VernaloScreenRecordingEnvelope)> emit;
  std::function<void()> onProcessingComplete;
  std::function<void(VernaloFrameChangeVerdict)> onChangeVerdict;
};

ProcessorCallbacks processorCallbacks(const VernaloCapturePairInputs& inputs,
                                      const std::shared_ptr<VernaloCaptureBackend>& backend) {
  ProcessorCallbacks callbacks;
  // The gate is read at each call, so the processor gets the rules of the current snapshot without
  // a rebuild. If the gate is gone, it gets a default-constructed value.
  callbacks.effectivePII = [gate = std::weak_ptr(inputs.gate)] {
    auto strong = gate.lock();
    return strong ? VernaloCapturePair::effectivePII(*strong) : VernaloEffectivePII{};
  };
  // Each record carries the backend it came from, so a record of a replaced pair is recognised.
  callbacks.emit = [link = inputs.link,
                    weakBackend = std::weak_ptr(backend)](VernaloScreenRecordingEnvelope envelope) {
    auto install = link->install();
    // Held weakly, so the callback does not keep the backend alive. Once the backend has been
    // released, its late records are dropped here.
    auto from = weakBackend.lock();
    if (install && from) install->produceRecord(envelope, from);
  };
  callbacks.onProcessingComplete = [link = inputs.link] {
    // The scheduler hops to the main thread itself when called elsewhere.
    if (auto install = link->live()) install->scheduler().processingDidComplete();
  };
  callbacks.onChangeVerdict = [link = inputs.link](VernaloFrameChangeVerdict verdict) {
    auto install = link->live();
    if (!install) return;
    // A verdict is dropped when there is no live install or the install has no touch recorder.
    if (auto recorder = install->touchRecorder()) recorder->noteFrameChangeVerdict(verdict);
  };
  return callbacks;
}

VernaloCapturePair screenshotPair(const VernaloScreenRecordingSettings& config,
                                  const VernaloCapturePairInputs& inputs,
                                  const VernaloCapturePairNeighbours& neighbours) {
  auto parts = std::make_shared<ScreenshotParts>();
  // Copying the shared pointers keeps their targets alive, so the references taken from `inputs`
  // below stay valid after the caller's own copy is gone.
  parts->inputs = inputs;
  Telemetry& telemetry = *inputs.telemetry;
  parts->maskRectResolver = std::make_unique<VernaloMaskRectResolver>(*inputs.policy);
  parts->renderer = std::make_unique<VernaloGraphicsRenderer>(
      telemetry, VernaloScreenRecordingMode::screenshot, config.maxFrameLongEdgePx);
  parts->encoder = std::make_unique<VernaloFrameEncoder>(
      static_cast<int>(config.imageQualityPercent), telemetry);

  // Asks the scheduler for another pass, unless it is paused or the install is no longer live. The
  // link is captured rather than the install, which is looked up when the callback runs.
  auto onCoverUnproved = [link = inputs.link] {
    auto install = link->live();
    if (install && !install->scheduler().paused()) install->scheduler().requestTrailingPass();
  };
  // Takes the resolver and renderer by reference. They live on the heap inside the parts, so
  // moving the pair around does not move them.
  auto backend = std::make_shared<VernaloScreenshotBackend>(
      *parts->maskRectResolver, *parts->renderer, telemetry, neighbours.signposts,
      neighbours.windows, std::move(onCoverUnproved));

  // Needs the finished backend, because the emit callback stores a weak pointer to it.
  auto callbacks = processorCallbacks(inputs, backend);
  auto processor = VernaloScreenshotProcessor::create(
      {neighbours.processing, *parts->encoder, *inputs.envelopeBuilder, telemetry,
       neighbours.signposts},
      config.maxFrameLongEdgePx,
      {std::move(callbacks.effectivePII), std::move(callbacks.emit),
       std::move(callbacks.onProcessingComplete), std::move(callbacks.onChangeVerdict)});
  // The order follows the pair's members. Destruction runs the other way: processor, backend, then
  // parts. The parts pointer becomes a shared_ptr<void> but still destroys the full
  // ScreenshotParts, as the deleter was fixed when it was made.
  return {std::move(parts), std::move(backend), std::move(processor)};
}

VernaloCapturePair wireframePair(const VernaloScreenRecordingSettings& config,
                                 const VernaloCapturePairInputs& inputs,
                                 const VernaloCapturePairNeighbours& neighbours) {
  auto parts = std::make_shared<WireframeParts>();
  parts->inputs = inputs;
  Telemetry& telemetry = *inputs.telemetry;
  parts->walker = std::make_unique<VernaloWireframeWalker>(
      *inputs.policy, VernaloNodeRecorderRegistry::standard(), telemetry);
  auto backend =
      std::make_shared<VernaloWireframeBackend>(*parts->walker, telemetry, neighbours.windows);

  // Only counts and logs; the configured mode stays as it is. If telemetry is already gone the
  // count is skipped, but the log line is still written.
  auto onMismatch = [telemetry = std::weak_ptr(inputs.telemetry)] {
    if (auto strong = telemetry.lock()) {
      strong->count(Telemetry::Metric::modeMismatch, {{"reason", "swiftui_dominance"}});
    }
    lr.info(
        "Screen recording: SwiftUI dominance detected; the configured wireframe mode likely "
        "cannot usefully capture this stack (REQ-SHR-CFG-003, telemetry only)");
  };
  // Lives in the parts because the processor takes it, like the differ, by reference.
  parts->detector = std::make_unique<VernaloSwiftUIDominanceDetector>(
      VernaloCapturePair::kDominanceThreshold, VernaloCapturePair::kDominanceConsecutivePasses,
      std::move(onMismatch));
  parts->differ = std::make_unique<VernaloWireframeDiffer>();

  auto callbacks = processorCallbacks(inputs, backend);
  // The image quality goes straight to the processor here, while the screenshot builder gives it
  // to an encoder of its own. The configured frame edge is not used in this mode.
  auto processor = std::make_shared<VernaloWireframeProcessor>(
      VernaloWireframeProcessor::Neighbours{neighbours.processing, *inputs.envelopeBuilder,
                                            telemetry, neighbours.signposts, *parts->detector,
                                            *parts->differ},
      static_cast<int>(config.imageQualityPercent),
      VernaloWireframeProcessor::Callbacks{
          std::move(callbacks.effectivePII), std::move(callbacks.emit),
          std::move(callbacks.onProcessingComplete), std::move(callbacks.onChangeVerdict)});
  return {std::move(parts), std::move(backend), std::move(processor)};
}

}  // namespace

VernaloCapturePair VernaloCapturePair::build(const VernaloScreenRecordingSettings& config,
                                             const VernaloCapturePairInputs& inputs,
                                             const VernaloCapturePairNeighbours& neighbours) {
  // Any mode other than wireframe gets the screenshot pair.
  return config.mode == VernaloScreenRecordingMode::wireframe
             ? wireframePair(config, inputs, neighbours)
             : screenshotPair(config, inputs, neighbours);
}

VernaloEffectivePII VernaloCapturePair::effectivePII(const VernaloRecordingGateController& gate) {
  // A local copy, so moving the rules out of it leaves the gate's own state untouched.
  auto snapshot = gate.snapshot();
  return {std::move(snapshot.piiRules), std::move(snapshot.piiCustomPatterns)};
}

}  // namespace vernalo
