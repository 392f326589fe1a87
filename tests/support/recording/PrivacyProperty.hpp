#pragma once
// The privacy property of screen recording, checked on one tree of PrivacyTrees.hpp through the
// real capture objects, wired as an install wires them:
//
// - screenshot mode: policy, mask walk, renderer, backend (with its cover proof), processor with
//   the production stages (personal-data scan, compositor, JPEG encoder). The tree is drawn with
//   and without its masked content (made transparent in its place, so that everything else
//   stacks alike); every pixel where the two drawings differ and the masked content is bright is
//   what the masked content drew, and the emitted JPEG, decoded, must be mask black there (within
//   what JPEG does to black next to bright pixels). A tree changed after its commit must have its
//   pass dropped; the pass after the commit is then the one checked;
// - wireframe mode: policy, walker, backend, processor; no masked string in any record.
//
// Each check answers an empty string when the property holds, else what failed. Used by the
// property suite and the fuzz program (no test framework here). Main thread; a manual clock must
// be installed by the caller.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/Application.hpp"
#include "platform/ui/Screen.hpp"
#include "recording/capture/VernaloEnvelopeBuilder.hpp"
#include "recording/capture/VernaloFrameEncoder.hpp"
#include "recording/capture/VernaloGraphicsRenderer.hpp"
#include "recording/capture/VernaloScreenRecordingProcessingQueue.hpp"
#include "recording/capture/VernaloScreenshotBackend.hpp"
#include "recording/capture/VernaloScreenshotProcessor.hpp"
#include "recording/capture/VernaloSwiftUIDominanceDetector.hpp"
#include "recording/capture/VernaloWireframeBackend.hpp"
#include "recording/capture/VernaloWireframeDiffer.hpp"
#include "recording/capture/VernaloWireframeProcessor.hpp"
#include "recording/capture/VernaloWireframeWalker.hpp"
#include "recording/control/VernaloScreenRecordingSignposts.hpp"
#include "recording/control/VernaloUUIDv7.hpp"
#include "recording/control/VernaloWindowRegistry.hpp"
#include "recording/privacy/VernaloMaskRectResolver.hpp"
#include "recording/privacy/VernaloPrivacyPolicy.hpp"
#include "support/recording/EnvelopeFrame.hpp"
#include "support/recording/PrivacyTrees.hpp"

namespace vernalo::testing {

class PrivacyPropertyRig {
 public:
  // A pixel the masked content drew: the two drawings differ by at least this much in a channel,
  // and the masked content's luma is at least kBright there.
  static constexpr int kDrawnDifference = 64;
  static constexpr double kBright = 100;
  // The most luma a covered pixel may show in the decoded frame. The frames are encoded at
  // quality 90 by default (the encoder's setting changes nothing of the masks): there JPEG's
  // ringing leaves a covered pixel next to a bright edge at most about 12, while content that shows
  // through is 80 and more. At the recording's default quality 30 ringing alone reaches about 64.
  static constexpr double kCoveredLuma = 40;
  static constexpr double kScale = 2;

  explicit PrivacyPropertyRig(int qualityPercent = 90) : encoder_(qualityPercent, telemetry_) {}
  ~PrivacyPropertyRig() {
    processing_.queue()->sync([] {});
    wireframeQueue_.queue()->sync([] {});
  }
  PrivacyPropertyRig(const PrivacyPropertyRig&) = delete;
  PrivacyPropertyRig& operator=(const PrivacyPropertyRig&) = delete;

  // Pixels the masked content drew, found by the last screenshot check, and the most luma the
  // frame showed at one of them.
  int drawnPixels() const { return drawn_; }
  double brightestCovered() const { return brightest_; }
  std::pair<int, int> brightestAt() const { return brightestAt_; }
  // Passes dropped for a change made after the commit, so far.
  int lateDrops() const { return lateDrops_; }

  // The frame the screenshot path emits for `tree` (without its masked content unless
  // `withMasked`), decoded; none with `failure` set when the path made none.
  std::optional<DecodedFrame> emittedFrame(const PrivacyTree& tree, bool withMasked,
                                           std::string& failure) {
    use(tree);
    platform::Screen::main().setScale(kScale);
    platform::Application::shared().reset();
    window_ = PrivacyTreeBuilder::build(tree, withMasked);
    VernaloCaptureContext context;
    context.nowMs = now_ += 1000;
    context.forcedReason = VernaloScreenRecordingTelemetry::ForcedReason::newScreen;
    auto capture = backend_.acquire(window_, context);
    committedLate_ = false;
    if (!capture && resolver_.changeSeen() && tree.changesLate()) {
      // The tree changed after its commit and the pass dropped its frame; the next pass after
      // the commit takes it.
      ++lateDrops_;
      platform::Transaction::commit();
      committedLate_ = true;
      context.nowMs = now_ += 1000;
      capture = backend_.acquire(window_, context);
    }
    if (!capture) {
      failure = resolver_.changeSeen() ? "the mask walk saw the tree changing"
                                       : "the pass made no capture";
      return std::nullopt;
    }
    {
      const std::lock_guard lock(mutex_);
      emitted_.clear();
    }
    processor_->process(std::move(*capture));
    processing_.queue()->sync([] {});
    const std::lock_guard lock(mutex_);
    if (emitted_.size() != 1) {
      failure = "the processor emitted no frame";
      return std::nullopt;
    }
    auto frame = decodeEnvelopeFrame(emitted_.front());
    if (!frame) failure = "the emitted frame is no JPEG";
    return frame;
  }

  std::string checkScreenshot(const PrivacyTree& tree) {
    std::string failure;
    const auto frame = emittedFrame(tree, true, failure);
    if (!frame) return failure;
    const auto with = renderer_.render(*window_);
    platform::Application::shared().reset();
    const auto bare = PrivacyTreeBuilder::build(tree, false);
    if (committedLate_) platform::Transaction::commit();
    const auto without = renderer_.render(*bare);
    platform::Application::shared().reset();
    if (!with || !without) return "the tree could not be drawn";
    return compare(*with->image, *without->image, *frame);
  }

  std::string checkWireframe(const PrivacyTree& tree) {
    use(tree);
    platform::Screen::main().setScale(kScale);
    platform::Application::shared().reset();
    const auto window = PrivacyTreeBuilder::build(tree, true);
    VernaloCaptureContext context;
    context.nowMs = now_ += 1000;
    context.forcedReason = VernaloScreenRecordingTelemetry::ForcedReason::newScreen;
    context.screenRecordingSessionId = "property";
    auto capture = wireframeBackend_.acquire(window, context);
    platform::Application::shared().reset();
    if (!capture) return "the wireframe pass made no capture";
    wireframeEmitted_.clear();
    wireframeProcessor_.process(std::move(*capture));
    wireframeQueue_.queue()->sync([] {});
    std::string wire;
    for (const auto& envelope : wireframeEmitted_) {
      for (const auto& event : envelope.events) wire += event.data.dump();
    }
    if (wire.empty()) return "the wireframe processor emitted nothing";
    for (const std::string& secret : tree.secrets()) {
      if (const auto at = wire.find(secret); at != std::string::npos)
        return "a record carries \"" + secret + "\": " + wire.substr(at < 300 ? 0 : at - 300, 400);
    }
    return {};
  }

 private:
  static double luma(double r, double g, double b) { return 0.299 * r + 0.587 * g + 0.114 * b; }

  void use(const PrivacyTree& tree) {
    effective_.text = tree.text;
    effective_.images = VernaloScreenRecordingImagePrivacy::allow;
    effective_.maskViewClasses = {kPrivacyTreeVaultClass};
  }

  std::string compare(const platform::Image& with, const platform::Image& without,
                      const DecodedFrame& frame) {
    drawn_ = 0;
    brightest_ = 0;
    if (frame.width != with.pixelWidth() || frame.height != with.pixelHeight() ||
        without.pixelWidth() != with.pixelWidth() || without.pixelHeight() != with.pixelHeight())
      return "the emitted frame has another size than the drawing";
    const platform::PixelView a = with.pixels();
    const platform::PixelView b = without.pixels();
    for (int y = 0; y < frame.height; ++y) {
      for (int x = 0; x < frame.width; ++x) {
        const std::uint32_t p = a.argb(x, y);
        const std::uint32_t q = b.argb(x, y);
        int difference = 0;
        for (int shift = 0; shift < 24; shift += 8) {
          const int c = static_cast<int>(p >> shift & 0xFF) - static_cast<int>(q >> shift & 0xFF);
          difference = std::max(difference, c < 0 ? -c : c);
        }
        if (difference < kDrawnDifference ||
            luma(p >> 16 & 0xFF, p >> 8 & 0xFF, p & 0xFF) < kBright)
          continue;
        ++drawn_;
        const std::uint8_t* e =
            frame.rgb.data() + (static_cast<std::size_t>(y) * frame.width + x) * 3;
        const double shown = luma(e[0], e[1], e[2]);
        if (shown > brightest_) {
          brightest_ = shown;
          brightestAt_ = {x, y};
        }
        if (shown > kCoveredLuma) {
          char text[160];
          std::snprintf(text, sizeof text,
                        "pixel (%d, %d) of masked content shows luma %.0f in the frame "
                        "(drawn %06X, without it %06X)",
                        x, y, shown, static_cast<unsigned>(p & 0xFFFFFF),
                        static_cast<unsigned>(q & 0xFFFFFF));
          return text;
        }
      }
    }
    return {};
  }

  std::int64_t now_ = 1'700'000'000'000;
  std::shared_ptr<platform::Window> window_;  // the last one photographed
  VernaloScreenRecordingTelemetry telemetry_;
  VernaloUUIDv7 ids_;
  VernaloEffectivePrivacy effective_;
  VernaloPrivacyPolicy policy_{[this] { return effective_; }, telemetry_};
  VernaloWindowRegistry windows_;
  VernaloOSSignposter signposts_;

  // Screenshot mode.
  VernaloEnvelopeBuilder builder_{telemetry_, ids_,
                                  [] { return VernaloScreenRecordingMode::screenshot; }};
  VernaloMaskRectResolver resolver_{policy_};
  VernaloGraphicsRenderer renderer_{telemetry_, VernaloScreenRecordingMode::screenshot, 2000};
  VernaloScreenshotBackend backend_{resolver_, renderer_, telemetry_, signposts_, windows_, [] {}};
  VernaloScreenRecordingProcessingQueue processing_;
  VernaloFrameEncoder encoder_;
  VernaloEffectivePII pii_;
  std::mutex mutex_;
  std::vector<VernaloScreenRecordingEnvelope> emitted_;  // processing queue; under mutex_
  std::shared_ptr<VernaloScreenshotProcessor> processor_ = VernaloScreenshotProcessor::create(
      {processing_, encoder_, builder_, telemetry_, signposts_}, 1280,
      {[this] { return pii_; },
       [this](VernaloScreenRecordingEnvelope envelope) {
         const std::lock_guard lock(mutex_);
         emitted_.push_back(std::move(envelope));
       },
       [] {}, [](VernaloFrameChangeVerdict) {}});

  // Wireframe mode.
  VernaloEnvelopeBuilder wireframeBuilder_{telemetry_, ids_,
                                           [] { return VernaloScreenRecordingMode::wireframe; }};
  VernaloWireframeWalker walker_{policy_, VernaloNodeRecorderRegistry::standard(), telemetry_};
  VernaloWireframeBackend wireframeBackend_{walker_, telemetry_, windows_};
  VernaloScreenRecordingProcessingQueue wireframeQueue_;
  VernaloSwiftUIDominanceDetector dominance_{0.6, 3, [] {}};
  VernaloWireframeDiffer differ_;
  std::vector<VernaloScreenRecordingEnvelope> wireframeEmitted_;  // read after the queue drained
  VernaloWireframeProcessor wireframeProcessor_{
      {wireframeQueue_, wireframeBuilder_, telemetry_, signposts_, dominance_, differ_},
      30,
      {[this] { return pii_; },
       [this](VernaloScreenRecordingEnvelope envelope) {
         wireframeEmitted_.push_back(std::move(envelope));
       },
       [] {}, [](VernaloFrameChangeVerdict) {}}};
  int drawn_ = 0;
  int lateDrops_ = 0;
  bool committedLate_ = false;
  double brightest_ = 0;
  std::pair<int, int> brightestAt_;
};

}  // namespace vernalo::testing
