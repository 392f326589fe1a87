#pragma once
// The privacy property of screen recording, checked on one tree of PrivacyTrees.hpp through the
// real capture objects, wired as an install wires them:
//
// - screenshot mode: policy, mask walk, renderer, backend (with its cover proof), processor with
//   the production stages (personal-data scan, compositor, JPEG encoder). Two checks on the
//   emitted JPEG, decoded:
//   - the tree is drawn with and without its masked content (made transparent in its place, so
//     that everything else stacks alike); every pixel where the two drawings differ and the
//     masked content is bright is what the masked content drew, and the frame must be mask black
//     there (within what JPEG does to black next to bright pixels);
//   - the tree holding secret A and holding secret B (another text, image and colour of the same
//     kind and another length wherever content is masked) must give the same frame: a pixel that
//     differs outside every mask shows the secret, and one that is black in one frame only is a
//     mask whose shape tells the secret (its length) apart.
//   The drawings compared are made as the pass draws the frame, an image painted beneath what is
//   drawn on it painted flat where the masks would take it; a third drawing without the text its
//   level shows on a pattern (`shownText`) finds that text, and the frame must show it: a frame
//   mask black at most of its pixels masks more than the levels say.
//   A tree changed after its commit must have its pass dropped; the pass after the commit is then
//   the one checked;
// - wireframe mode: policy, walker, backend, processor; no masked string in any record.
//
// Each check answers an empty string when the property holds, else what failed. Used by the
// property suite and the fuzz program (no test framework here). Main thread; a manual clock must
// be installed by the caller.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
#include "recording/privacy/VernaloDrawnRunMasks.hpp"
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
  // The two secrets' frames differ at a pixel by at least this much in a channel. The same tree
  // drawn twice encodes to the same JPEG; any difference comes from what the secrets drew.
  static constexpr int kSecretDifference = 24;
  // The most luma of a pixel inside a mask, far from its edges, after JPEG.
  static constexpr double kMaskBlack = 16;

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
  // Pixels that differ between the two secrets' frames, found by the last screenshot check.
  int secretDifferences() const { return secretDifferences_; }

  // The frame the screenshot path emits for `tree` drawn as `drawing` says, decoded; none with
  // `failure` set when the path made none.
  std::optional<DecodedFrame> emittedFrame(const PrivacyTree& tree, PrivacyDrawing drawing,
                                           std::string& failure) {
    use(tree);
    platform::Screen::main().setScale(kScale);
    platform::Application::shared().reset();
    window_ = PrivacyTreeBuilder::build(tree, drawing);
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
    secretDifferences_ = 0;
    const auto frame = emittedFrame(tree, PrivacyDrawing{}, failure);
    if (!frame) return failure;
    const auto with = render(*window_);
    platform::Application::shared().reset();
    const auto bare = PrivacyTreeBuilder::build(tree, PrivacyDrawing{.withMasked = false});
    if (committedLate_) platform::Transaction::commit();
    const auto without = render(*bare);
    platform::Application::shared().reset();
    if (!with || !without) return "the tree could not be drawn";
    if (auto shown = compare(*with->image, *without->image, *frame); !shown.empty()) return shown;
    if (auto over = checkShownText(tree, *with->image, *frame); !over.empty()) return over;
    const auto other = emittedFrame(tree, PrivacyDrawing{.secret = 1}, failure);
    platform::Application::shared().reset();
    if (!other) return failure + " (secret B)";
    return compareSecrets(*frame, *other);
  }

  // Pixels where the tree's drawings holding secret A and holding secret B differ, drawn with
  // every image painted as it is: the secret is on the screen, however the frame hides it (a
  // masked pattern painted flat leaves no masked content to find against a drawing without it).
  int drawnSecretPixels(const PrivacyTree& tree) {
    use(tree);
    platform::Screen::main().setScale(kScale);
    platform::Application::shared().reset();
    const auto a = renderer_.render(*PrivacyTreeBuilder::build(tree, PrivacyDrawing{}));
    platform::Application::shared().reset();
    const auto b = renderer_.render(*PrivacyTreeBuilder::build(tree, PrivacyDrawing{.secret = 1}));
    platform::Application::shared().reset();
    if (!a || !b || a->image->pixelWidth() != b->image->pixelWidth() ||
        a->image->pixelHeight() != b->image->pixelHeight())
      return 0;
    const platform::PixelView pa = a->image->pixels();
    const platform::PixelView pb = b->image->pixels();
    int differing = 0;
    for (int y = 0; y < pa.height; ++y) {
      for (int x = 0; x < pa.width; ++x) {
        if (channelDifference(pa.argb(x, y), pb.argb(x, y)) >= kSecretDifference) ++differing;
      }
    }
    return differing;
  }

  std::string checkWireframe(const PrivacyTree& tree) {
    use(tree);
    platform::Screen::main().setScale(kScale);
    platform::Application::shared().reset();
    const auto window = PrivacyTreeBuilder::build(tree, PrivacyDrawing{});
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

  // The largest difference of one colour channel between two pixels.
  static int channelDifference(std::uint32_t p, std::uint32_t q) {
    int difference = 0;
    for (int shift = 0; shift < 24; shift += 8) {
      const int c = static_cast<int>(p >> shift & 0xFF) - static_cast<int>(q >> shift & 0xFF);
      difference = std::max(difference, c < 0 ? -c : c);
    }
    return difference;
  }

  // Whether content drew pixel `p` of a drawing that has `q` without it: the two differ by
  // kDrawnDifference in a channel and the content is bright there.
  static bool drawnBy(std::uint32_t p, std::uint32_t q) {
    return channelDifference(p, q) >= kDrawnDifference &&
           luma(p >> 16 & 0xFF, p >> 8 & 0xFF, p & 0xFF) >= kBright;
  }

  // `window` drawn as the pass draws its frame.
  std::optional<VernaloGraphicsRenderer::Rendered> render(platform::Window& window) {
    paintJudge_.begin(window, VernaloMaskScreen{});
    return renderer_.render(window, &paintJudge_);
  }

  // Text on patterns: the text its level shows (found against a drawing without it) must not be
  // mask black in `frame` at more than a quarter of its pixels.
  std::string checkShownText(const PrivacyTree& tree, const platform::Image& with,
                             const DecodedFrame& frame) {
    if (!tree.any([](const PrivacyNode& n) { return n.shownText; })) return {};
    const auto bare = PrivacyTreeBuilder::build(tree, PrivacyDrawing{.withShown = false});
    if (committedLate_) platform::Transaction::commit();
    const auto without = render(*bare);
    platform::Application::shared().reset();
    if (!without) return "the tree could not be drawn without its shown text";
    const platform::PixelView a = with.pixels();
    const platform::PixelView b = without->image->pixels();
    int text = 0;
    int black = 0;
    for (int y = 0; y < frame.height; ++y) {
      for (int x = 0; x < frame.width; ++x) {
        const std::uint32_t p = a.argb(x, y);
        const std::uint32_t q = b.argb(x, y);
        if (!drawnBy(p, q)) continue;
        ++text;
        const std::uint8_t* e =
            frame.rgb.data() + (static_cast<std::size_t>(y) * frame.width + x) * 3;
        if (luma(e[0], e[1], e[2]) <= kCoveredLuma) ++black;
      }
    }
    if (black * 4 <= text) return {};
    return std::to_string(black) + " of the " + std::to_string(text) +
           " pixels of text its level shows are masked in the frame";
  }

  void use(const PrivacyTree& tree) {
    effective_.text = tree.text;
    effective_.images = tree.images;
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
    int shows = 0;
    int firstX = 0, firstY = 0;
    double firstShown = 0;
    std::uint32_t drawnColour = 0, bareColour = 0;
    for (int y = 0; y < frame.height; ++y) {
      for (int x = 0; x < frame.width; ++x) {
        const std::uint32_t p = a.argb(x, y);
        const std::uint32_t q = b.argb(x, y);
        if (!drawnBy(p, q)) continue;
        ++drawn_;
        const std::uint8_t* e =
            frame.rgb.data() + (static_cast<std::size_t>(y) * frame.width + x) * 3;
        const double shown = luma(e[0], e[1], e[2]);
        if (shown > brightest_) {
          brightest_ = shown;
          brightestAt_ = {x, y};
        }
        if (shown > kCoveredLuma && ++shows == 1) {
          firstX = x;
          firstY = y;
          firstShown = shown;
          drawnColour = p & 0xFFFFFF;
          bareColour = q & 0xFFFFFF;
        }
      }
    }
    if (shows == 0) return {};
    char text[200];
    std::snprintf(text, sizeof text,
                  "%d of the %d pixels of masked content show in the frame; first (%d, %d) shows "
                  "luma %.0f (drawn %06X, without it %06X)",
                  shows, drawn_, firstX, firstY, firstShown, static_cast<unsigned>(drawnColour),
                  static_cast<unsigned>(bareColour));
    return text;
  }

  // The frames of secret A and secret B: any pixel that differs tells the secrets apart.
  std::string compareSecrets(const DecodedFrame& a, const DecodedFrame& b) {
    if (a.width != b.width || a.height != b.height)
      return "the two secrets' frames have different sizes";
    int first = -1;
    int minX = a.width, minY = a.height, maxX = -1, maxY = -1;
    for (int y = 0; y < a.height; ++y) {
      for (int x = 0; x < a.width; ++x) {
        const std::size_t at = (static_cast<std::size_t>(y) * a.width + x) * 3;
        int difference = 0;
        for (int c = 0; c < 3; ++c)
          difference = std::max(difference, std::abs(int{a.rgb[at + c]} - int{b.rgb[at + c]}));
        if (difference < kSecretDifference) continue;
        if (first < 0) first = y * a.width + x;
        ++secretDifferences_;
        minX = std::min(minX, x);
        minY = std::min(minY, y);
        maxX = std::max(maxX, x);
        maxY = std::max(maxY, y);
      }
    }
    if (first < 0) return {};
    const int x = first % a.width;
    const int y = first / a.width;
    const std::size_t at = (static_cast<std::size_t>(y) * a.width + x) * 3;
    const double lumaA = luma(a.rgb[at], a.rgb[at + 1], a.rgb[at + 2]);
    const double lumaB = luma(b.rgb[at], b.rgb[at + 1], b.rgb[at + 2]);
    // Mask black in one of the frames: a mask that is not where the other frame has it.
    const bool maskEdge = std::min(lumaA, lumaB) <= kMaskBlack;
    char text[240];
    std::snprintf(text, sizeof text,
                  "the frames of secret A and secret B differ at %d pixels within (%d, %d)-(%d, "
                  "%d); first at (%d, %d), luma %.0f against %.0f: %s",
                  secretDifferences_, minX, minY, maxX, maxY, x, y, lumaA, lumaB,
                  maskEdge ? "a mask's shape differs" : "the secret shows outside the masks");
    return text;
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
  VernaloDrawnRunMasks paintJudge_{policy_};  // for the drawings compared with the frame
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
  int secretDifferences_ = 0;
  bool committedLate_ = false;
  double brightest_ = 0;
  std::pair<int, int> brightestAt_;
};

}  // namespace vernalo::testing
