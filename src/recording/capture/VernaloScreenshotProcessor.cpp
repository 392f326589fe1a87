/*
 * Turns raw screenshots into envelopes: each is scaled down, fingerprinted, scanned for personal
 * data, masked, encoded and emitted, unless it repeats the last one shipped for its window. Frames
 * and resets all pass through `enqueue`, so the dedup entries, rule set and verdicts are touched
 * on the serial queue alone, and a reset acts after the frames queued before it. A frame whose
 * image step fails is counted as dropped and leaves the dedup entry as it was.
 */
#include "recording/capture/VernaloScreenshotProcessor.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/log/SdkLogger.hpp"
#include "recording/capture/VernaloFrameScaler.hpp"
#include "recording/capture/VernaloPassStages.hpp"

namespace vernalo {

namespace {

using Telemetry = VernaloScreenRecordingTelemetry;
constexpr VernaloScreenRecordingMode kMode = VernaloScreenRecordingMode::screenshot;

}  // namespace

// The object must be owned by a `shared_ptr`: `enqueue` takes a weak reference to it, and without
// an owner each block would find nothing and skip its work.
std::shared_ptr<VernaloScreenshotProcessor> VernaloScreenshotProcessor::create(
    Neighbours neighbours, std::int64_t maxLongEdgePx, Callbacks callbacks,
    std::optional<VernaloScreenshotFrameStages> stages) {
  VernaloScreenshotFrameStages chosen =
      stages ? std::move(*stages) : VernaloScreenshotFrameStages::production(neighbours.encoder);
  return std::shared_ptr<VernaloScreenshotProcessor>(new VernaloScreenshotProcessor(
      neighbours, maxLongEdgePx, std::move(callbacks), std::move(chosen)));
}

VernaloScreenshotProcessor::VernaloScreenshotProcessor(Neighbours neighbours,
                                                       std::int64_t maxLongEdgePx,
                                                       Callbacks callbacks,
                                                       VernaloScreenshotFrameStages stages)
    : neighbours_(neighbours),
      maxLongEdgePx_(maxLongEdgePx),
      callbacks_(std::move(callbacks)),
      stages_(std::move(stages)) {}

void VernaloScreenshotProcessor::enqueue(std::function<void(VernaloScreenshotProcessor&)> work) {
  // The weak reference keeps queued work from prolonging the processor's life. Once the processor
  // is gone, its remaining blocks do nothing, and no completion is reported for them. While a
  // block runs, `self` holds the processor.
  neighbours_.processing.queue()->async([weak = weak_from_this(), work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

void VernaloScreenshotProcessor::process(VernaloRawCapture capture) {
  enqueue([capture = std::move(capture)](VernaloScreenshotProcessor& self) mutable {
    if (auto* shot = std::get_if<VernaloRawCapture::Screenshot>(&capture.payload)) {
      self.processScreenshot(*shot);
      self.neighbours_.processing.freedMemory().noteFrameProcessed();
    }
    // Reached for repeated and dropped frames as well, and for a payload that is no screenshot.
    if (self.callbacks_.onProcessingComplete) self.callbacks_.onProcessingComplete();
  });
}

// With the entries gone, the next frame of each window ships even if its pixels did not change.
// The compiled rule set stays, as it depends on the configuration alone.
void VernaloScreenshotProcessor::resetForNewScreenRecordingSession(WindowKeys liveWindowKeys) {
  enqueue([keys = std::move(liveWindowKeys)](VernaloScreenshotProcessor& self) {
    self.neighbours_.envelopeBuilder.resetForNewScreenRecordingSession(keys);
    self.lastEntries_.clear();
    self.piiVerdicts_.clear();
  });
}

// Forgets only the frames to compare with; the envelope builder and the text verdicts keep their
// state.
void VernaloScreenshotProcessor::resetDedupOnForeground() {
  enqueue([](VernaloScreenshotProcessor& self) { self.lastEntries_.clear(); });
}

// One reason serves for a missing image and for a failed downscale, composite or encode.
void VernaloScreenshotProcessor::drop() {
  neighbours_.telemetry.count(
      Telemetry::Metric::framesDropped,
      {{"mode", label(kMode)}, {"reason", rawValue(Telemetry::DropReason::allocFailed)}});
}

std::shared_ptr<const platform::Image> VernaloScreenshotProcessor::downscale(
    const platform::Image& image, double factor) {
  const auto side = [factor](int pixels) {
    // Rounded, and never below one pixel: at factor 0.64 a side of 1000 becomes 640, while a side
    // of 1 at factor 0.3 rounds to 0 and is raised to 1.
    return static_cast<int>(std::max(1L, std::lround(pixels * factor)));
  };
  return VernaloFrameScaler::scaledDown(image, side(image.pixelWidth()), side(image.pixelHeight()));
}

// Asks for the configuration on each call but builds the rules only when it differs from the
// applied one, so a rejected pattern is counted once per change and not per frame. The reference
// holds until the next rebuild.
const VernaloPIIRuleSet& VernaloScreenshotProcessor::currentPIIRules() {
  VernaloEffectivePII effective =
      callbacks_.effectivePII ? callbacks_.effectivePII() : VernaloEffectivePII{};
  if (piiRuleSet_ && appliedPII_ == effective) return *piiRuleSet_;
  // Verdicts reached under the old rules do not hold for the new ones.
  piiVerdicts_.clear();
  // The rule set counts each rejected pattern itself ("pii_pattern_invalid").
  piiRuleSet_.emplace(effective.rules, effective.customPatterns, neighbours_.telemetry);
  appliedPII_ = std::move(effective);
  return *piiRuleSet_;
}

// Answers whether the frame can be skipped, and reports the change verdict either way. Pixels,
// size and mask shapes must all match; a frame without a fingerprint never counts as a repeat.
bool VernaloScreenshotProcessor::repeats(const VernaloRawCapture::Screenshot& capture,
                                         const std::optional<std::uint64_t>& fp, int width,
                                         int height, const std::vector<VernaloMaskShape>& shapes) {
  const auto entry = lastEntries_.find(capture.windowKey);
  if (fp && entry != lastEntries_.end() &&
      (entry->second.width != width || entry->second.height != height)) {
    neighbours_.telemetry.count(Telemetry::Metric::keyframeForced, {{"reason", "resize"}});
  }
  // An entry counts only if the builder's last screenshot was of this window. With windows A, B, A
  // in turn, the third frame ships even when it equals the first.
  const DedupEntry* previous =
      entry != lastEntries_.end() &&
              neighbours_.envelopeBuilder.lastScreenshotWindowKey() == capture.windowKey
          ? &entry->second
          : nullptr;
  const bool sameFingerprint = fp && previous != nullptr && previous->hash == *fp &&
                               previous->width == width && previous->height == height;
  const bool newScreen = capture.forcedReason == Telemetry::ForcedReason::newScreen;
  const auto verdict = [&](bool changed) {
    if (callbacks_.onChangeVerdict)
      callbacks_.onChangeVerdict(VernaloFrameChangeVerdict{changed, capture.timestamp});
  };
  if (sameFingerprint && previous->masks == shapes && !newScreen) {
    neighbours_.telemetry.count(Telemetry::Metric::framesSkippedDedup, {{"mode", label(kMode)}});
    verdict(false);
    return true;
  }
  // Tells of pixels, not of shipping: a frame sent only for new masks or a new screen reports no
  // change.
  verdict(!sameFingerprint);
  if (sameFingerprint && previous->masks != shapes) {
    lr.verbose([&] {
      return "Screenshot frame ships again on an unchanged fingerprint: its masks changed (" +
             std::to_string(previous->masks.size()) + " to " + std::to_string(shapes.size()) + ")";
    });
  }
  return false;
}

void VernaloScreenshotProcessor::processScreenshot(VernaloRawCapture::Screenshot& capture) {
  Telemetry& telemetry = neighbours_.telemetry;
  const auto& signposts = neighbours_.signposts;
  if (!capture.image) {
    drop();
    return;
  }
  // 1. Downscale to the long-edge cap.
  const double longEdge = std::max(capture.image->pixelWidth(), capture.image->pixelHeight());
  // With a cap of 1280, a long edge of 2560 gives 0.5; one of 1000 gives 1.28, and the image is
  // then used as it is.
  const double factor = longEdge > 0 ? static_cast<double>(maxLongEdgePx_) / longEdge : 1.0;
  double start = passUptimeSeconds();
  auto stage = signposts.begin(Telemetry::PassStage::downscale);
  // Taken out of the capture, so that the composite may paint the frame it alone holds.
  std::shared_ptr<const platform::Image> frame =
      factor < 1.0 ? downscale(*capture.image, factor) : std::move(capture.image);
  // Lets go of the full-size image after a downscale; after the move it is empty already.
  capture.image.reset();
  recordPassStage(telemetry, signposts, stage, start, kMode);
  if (!frame) {
    drop();
    return;
  }
  // 2. Fingerprint.
  const std::optional<std::uint64_t> fp = stages_.hash ? stages_.hash(*frame) : std::nullopt;

  // 3. Personal data: a hit (or a scan stopped on a pattern limit) masks the whole candidate.
  std::vector<platform::Rect> maskRects = capture.maskRects;
  // Marks where personal-data masks begin: after three masks from the capture it is 3, and the
  // first hit lands at index 3.
  const std::size_t plainFrom = maskRects.size();
  VernaloPIITextScanner::Counts totals;
  if (!capture.textCandidates.empty()) {
    start = passUptimeSeconds();
    stage = signposts.begin(Telemetry::PassStage::piiScan);
    const VernaloPIIRuleSet& rules = currentPIIRules();
    for (const VernaloTextCandidate& candidate : capture.textCandidates) {
      const VernaloPIITextScanner::Result& result = piiVerdicts_.scrub(candidate.text, rules);
      if (result.matches.empty() && !result.sensitive) continue;
      maskRects.push_back(candidate.rect);
      for (const auto& [rule, count] : result.matches) totals[rule] += count;
    }
    recordPassStage(telemetry, signposts, stage, start, kMode);
  }

  // 4, 5. Pixel scale and mask shapes.
  const double ps = capture.scale * std::min(factor, 1.0);
  const int width = frame->pixelWidth();
  const int height = frame->pixelHeight();
  // At scale 3 and factor 0.5, `ps` is 1.5, so 100 points span 150 pixels. The factor is capped at
  // 1 because a small frame is not enlarged.
  std::vector<VernaloMaskShape> shapes =
      VernaloMaskShape::shapes(maskRects, ps, width, height, plainFrom);

  // 6. Repetition.
  if (repeats(capture, fp, width, height, shapes)) return;

  // 7. Personal-data telemetry.
  for (const auto& [rule, count] : totals) {
    // Sent only after the repetition check, so a screen that stands still does not count its
    // matches again on each pass.
    telemetry.count(Telemetry::Metric::piiMatch, {{"rule", rawValue(rule)}}, count);
  }

  // 8. Composite.
  start = passUptimeSeconds();
  stage = signposts.begin(Telemetry::PassStage::composite);
  // `frame` is given away here, which is why width and height were read earlier.
  std::optional<VernaloMaskedImage> masked =
      stages_.composite ? stages_.composite(std::move(frame), maskRects, ps, plainFrom)
                        : std::nullopt;
  recordPassStage(telemetry, signposts, stage, start, kMode);
  if (!masked) {
    drop();
    return;
  }
  // 9. Encode.
  start = passUptimeSeconds();
  stage = signposts.begin(Telemetry::PassStage::encode);
  std::optional<std::string> uri = stages_.encode ? stages_.encode(*masked) : std::nullopt;
  recordPassStage(telemetry, signposts, stage, start, kMode);
  if (!uri) {
    drop();
    return;
  }
  // 10. Build and emit.
  VernaloScreenRecordingEnvelope envelope = neighbours_.envelopeBuilder.buildScreenshotEnvelope(
      capture.windowKey, capture.windowSize, capture.href, std::move(*uri), capture.timestamp,
      capture.screenRecordingSessionId);
  telemetry.count(Telemetry::Metric::framesCaptured, {{"mode", label(kMode)}});
  if (callbacks_.emit) callbacks_.emit(std::move(envelope));

  // 11. Remember.
  if (fp) {
    // Reached only once the envelope is built, so after a failure the same picture is tried again
    // and not taken for a repeat.
    lastEntries_[capture.windowKey] = DedupEntry{*fp, width, height, std::move(shapes)};
  } else {
    // The frame just shipped cannot be compared. Keeping the older entry could let a later frame
    // that equals it be skipped, although a different one was sent in between.
    lastEntries_.erase(capture.windowKey);
  }
}

}  // namespace vernalo
