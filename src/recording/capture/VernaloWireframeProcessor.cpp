/*
 * Turns wireframe captures into envelopes: a full snapshot, a mutation against the tree last
 * shipped for the window, or nothing when no wire field changed. The public calls queue their
 * work, and the state they share is used on the processing queue. A pass culls, scrubs and encodes
 * backgrounds in the captured tree before it diffs, so the baseline and the new tree are compared
 * in the form that ships. Whatever ships becomes the next baseline. The resets drop the baselines,
 * which makes the next capture a full snapshot.
 */
#include "recording/capture/VernaloWireframeProcessor.hpp"

#include <chrono>
#include <source_location>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/log/SdkLogger.hpp"
#include "platform/dispatch/Clock.hpp"
#include "recording/capture/VernaloFrameEncoder.hpp"
#include "recording/capture/VernaloOcclusionCuller.hpp"
#include "recording/capture/VernaloWireframeSerializer.hpp"
#include "recording/model/VernaloWireInteger.hpp"
#include "recording/privacy/VernaloPIIRuleSet.hpp"
#include "recording/privacy/VernaloPIITextScanner.hpp"
#include "recording/privacy/VernaloPIIVerdictCache.hpp"

namespace vernalo {
namespace {

using Metric = VernaloScreenRecordingTelemetry::Metric;
using Stage = VernaloScreenRecordingTelemetry::PassStage;
using ForcedReason = VernaloScreenRecordingTelemetry::ForcedReason;
using Dimensions = VernaloScreenRecordingTelemetry::Dimensions;

constexpr const char* kMode = "wireframe";

double uptimeSeconds() {
  return std::chrono::duration<double>(platform::Clock::shared()->uptime()).count();
}

}  // namespace

struct VernaloWireframeProcessor::State {
  // What was last shipped for a window, after culling, scrubbing and background encoding. The href
  // and size are kept beside the tree because a change in either calls for a full snapshot before
  // any diff.
  struct Baseline {
    VernaloNodeAttributes tree;
    std::string href;
    platform::Size windowSize;
    // In capture time, and carried unchanged through mutations, so the keyframe interval runs from
    // the last full snapshot and not from the last envelope.
    std::int64_t lastFullSnapshotMs = 0;
  };
  struct Background {
    std::shared_ptr<const platform::Image> image;  // held, so its address names it alone
    // None marks an image over one of the size caps. The entry is still kept, so the image is not
    // encoded again while passes go on using it.
    std::optional<std::string> uri;
  };
  using Backgrounds = std::unordered_map<const platform::Image*, Background>;

  State(Neighbours n, int quality, Callbacks c, BackgroundRedraw r)
      : neighbours(n),
        encoder(quality, n.telemetry),
        callbacks(std::move(c)),
        redraw(std::move(r)) {}

  Neighbours neighbours;
  VernaloFrameEncoder encoder;
  Callbacks callbacks;
  BackgroundRedraw redraw;
  VernaloWireframeSerializer serializer;

  // Processing queue only, from here on.
  std::unordered_map<VernaloWindowKey, Baseline, VernaloWindowKeyHash> baselines;
  // The window of the last processed capture. Baselines are cleared when it changes, so at most
  // one window has a baseline at a time.
  std::optional<VernaloWindowKey> capturedWindowKey;
  // Windows whose baseline a return to the foreground dropped; their next full snapshot is counted
  // as foreground and not as a new screen.
  std::unordered_set<VernaloWindowKey, VernaloWindowKeyHash> pendingForegroundWindows;
  Backgrounds backgroundURIs;
  std::optional<VernaloPIIRuleSet> piiRuleSet;
  // The settings piiRuleSet was built from; the two are set together, and the verdict cache holds
  // for that rule set alone.
  std::optional<VernaloEffectivePII> appliedPII;
  VernaloPIIVerdictCache piiVerdicts;

  VernaloScreenRecordingTelemetry& telemetry() { return neighbours.telemetry; }

  void processWireframe(VernaloRawCapture::Wireframe& capture);
  const VernaloPIIRuleSet& currentPIIRules();
  void encodeBackgroundImages(VernaloNodeAttributes& node, const Backgrounds& previous);
  std::optional<std::string> background(const std::shared_ptr<const platform::Image>& image,
                                        const Backgrounds& previous);
  std::optional<Background> encodeBackground(const std::shared_ptr<const platform::Image>& image);
  // `since` is an uptimeSeconds() reading taken before the interval began: from 12.0 to 12.25
  // records 250 ms, under the interval's own stage.
  void recordDuration(const VernaloSignpostInterval& interval, double since) {
    neighbours.signposts.end(interval);
    telemetry().record(Metric::passDurationMs, (uptimeSeconds() - since) * 1000,
                       {{"mode", kMode}, {"stage", rawValue(interval.stage)}});
  }
  // Reported once per processed capture, ahead of the envelope it announces.
  void verdict(bool changed, std::int64_t timestamp) {
    if (callbacks.onChangeVerdict) callbacks.onChangeVerdict({changed, timestamp});
  }
  void fullSnapshot(VernaloRawCapture::Wireframe& capture);
  void incremental(VernaloRawCapture::Wireframe& capture, VernaloWireframeDiffOutcome outcome,
                   std::int64_t lastFullSnapshotMs);
  VernaloScreenRecordingEnvelope envelope(VernaloEnvelopeBuilder::Locked& locked,
                                          const VernaloRawCapture::Wireframe& capture,
                                          std::vector<VernaloScreenRecordingEvent> events);
  // Called after the envelope builder's lock is released, so the emit callback does not run under
  // it. The frame is counted even when no emit callback is set.
  void ship(VernaloScreenRecordingEnvelope envelope) {
    telemetry().count(Metric::framesCaptured, {{"mode", kMode}});
    if (callbacks.emit) callbacks.emit(std::move(envelope));
  }
};

VernaloWireframeProcessor::VernaloWireframeProcessor(Neighbours neighbours, int imageQualityPercent,
                                                     Callbacks callbacks, BackgroundRedraw redraw)
    : state_(std::make_shared<State>(neighbours, imageQualityPercent, std::move(callbacks),
                                     std::move(redraw))) {}

VernaloWireframeProcessor::~VernaloWireframeProcessor() = default;

namespace {

// Queues `work` on the processing queue with the state held weakly: once the processor is gone,
// queued work does nothing.
template <class State, class F>
void enqueue(const std::shared_ptr<State>& state, F work) {
  state->neighbours.processing.queue()->async(
      [weak = std::weak_ptr<State>(state), work = std::move(work)]() mutable {
        // The strong reference lasts for the whole call, so a processor destroyed midway does not
        // take the state from under running work.
        if (auto strong = weak.lock()) work(*strong);
      });
}

}  // namespace

void VernaloWireframeProcessor::process(VernaloRawCapture capture) {
  enqueue(state_, [capture = std::move(capture)](State& state) mutable {
    if (auto* wireframe = std::get_if<VernaloRawCapture::Wireframe>(&capture.payload)) {
      state.processWireframe(*wireframe);
      state.neighbours.processing.freedMemory().noteFrameProcessed();
    }
    // Also runs for a payload of another kind, which is otherwise ignored, and for a frame that
    // shipped nothing. Captures still queued when the processor goes away do not report
    // completion.
    if (state.callbacks.onProcessingComplete) state.callbacks.onProcessingComplete();
  });
}

// Clears what passes hand on to each other, apart from the PII rule set. The foreground marks go
// too, so the next full snapshot counts as a new screen unless the capture carries a forced
// reason.
void VernaloWireframeProcessor::resetForNewScreenRecordingSession(WindowKeys liveWindowKeys) {
  enqueue(state_, [keys = std::move(liveWindowKeys)](State& state) {
    state.neighbours.envelopeBuilder.resetForNewScreenRecordingSession(keys);
    state.neighbours.dominanceDetector.reset();
    state.baselines.clear();
    state.pendingForegroundWindows.clear();
    state.capturedWindowKey.reset();
    state.piiVerdicts.clear();
    state.backgroundURIs.clear();
  });
}

void VernaloWireframeProcessor::resetDedupOnForeground() {
  enqueue(state_, [](State& state) {
    // The keys must be saved before the baselines go. A second call with no capture in between
    // finds no baselines but leaves the earlier marks in place.
    for (const auto& [key, baseline] : state.baselines) state.pendingForegroundWindows.insert(key);
    state.baselines.clear();
  });
}

// Lets go of the images and their encoded strings. Baselines stay, so a later capture of the same
// window can still be diffed; its backgrounds are encoded anew.
void VernaloWireframeProcessor::noteCaptureStopped() {
  enqueue(state_, [](State& state) { state.backgroundURIs.clear(); });
}

// Edits the captured tree in place and, when something ships, moves it into the baseline. The
// build duration spans the whole pass, including the diff and the emit callback.
void VernaloWireframeProcessor::State::processWireframe(VernaloRawCapture::Wireframe& capture) {
  const double start = uptimeSeconds();
  const VernaloSignpostInterval build = neighbours.signposts.begin(Stage::build);
  VernaloNodeAttributes& root = capture.root;

  std::int64_t culled = 0;
  VernaloOcclusionCuller::cullChildren(root, {}, culled);

  // Fetched before scrubbing because this call also empties piiVerdicts when the settings changed;
  // scrubTree must not meet verdicts of older rules.
  const VernaloPIIRuleSet& rules = currentPIIRules();
  for (const auto& [rule, count] : VernaloPIITextScanner::scrubTree(root, rules, &piiVerdicts))
    telemetry().count(Metric::piiMatch, {{"rule", rawValue(rule)}}, count);

  // The cache is rebuilt from the images this pass uses. If the last pass used A and B and this
  // one uses A and C, A is carried over, C is encoded, and B is released with `previous` at the
  // end of the pass.
  const Backgrounds previous = std::exchange(backgroundURIs, {});
  encodeBackgroundImages(root, previous);

  // The walker's count predates occlusion culling: 40 emitted nodes with 6 occluded give 34.
  const std::int64_t nodeCount = capture.stats.emittedNodeCount - culled;
  telemetry().record(Metric::wireframeNodeCount, static_cast<double>(nodeCount));
  const std::pair<const char*, std::int64_t> culledCounts[]{
      {"hidden", capture.stats.culledHidden},
      {"offscreen", capture.stats.culledOffscreen},
      {"occluded", culled}};
  for (const auto& [reason, count] : culledCounts) {
    if (count > 0) telemetry().count(Metric::wireframeNodesCulled, {{"reason", reason}}, count);
  }
  if (capture.stats.swiftUIPlaceholderCount > 0)
    telemetry().count(Metric::degraded, {{"reason", "swiftui_placeholder"}});
  if (nodeCount > 0) neighbours.dominanceDetector.observe(capture.stats.swiftUICoverageRatio);

  // Going from window A to B and back to A ships A in full again, since its baseline was dropped
  // at B.
  if (capturedWindowKey != capture.windowKey) {
    baselines.clear();
    capturedWindowKey = capture.windowKey;
  }

  // Set when the pass itself decides on a full snapshot; one the capture already asked for is not
  // counted as forced here. `full` is cleared in just two cases, an unchanged tree and a shipped
  // mutation.
  std::optional<ForcedReason> reason;
  bool full = true;
  auto found = baselines.find(capture.windowKey);
  if (found == baselines.end()) {
    const bool wasPending = pendingForegroundWindows.erase(capture.windowKey) > 0;
    verdict(true, capture.timestamp);
    if (!capture.forcedReason)
      reason = wasPending ? ForcedReason::foreground : ForcedReason::newScreen;
  } else if (capture.forcedReason) {
    // A forced capture skips the diff and ships in full even if its tree equals the baseline.
    verdict(true, capture.timestamp);
  } else {
    const Baseline& baseline = found->second;
    if (baseline.tree.id != root.id || baseline.href != capture.href) {
      reason = ForcedReason::newScreen;
    } else if (baseline.windowSize.width != capture.windowSize.width ||
               baseline.windowSize.height != capture.windowSize.height) {
      reason = ForcedReason::resize;
    } else {
      const double diffStart = uptimeSeconds();
      const VernaloSignpostInterval diff = neighbours.signposts.begin(Stage::diff);
      std::optional<VernaloWireframeDiffOutcome> outcome;
      try {
        outcome = neighbours.differ.diff(baseline.tree, root);
      } catch (...) {
        outcome.reset();  // answered below with a full snapshot
      }
      // Reached whether the differ returned or threw, so the interval is closed on both paths.
      recordDuration(diff, diffStart);
      using Kind = VernaloWireframeDiffOutcome::Kind;
      if (!outcome) {
        reason = ForcedReason::diffFailed;
      } else if (outcome->kind == Kind::unchanged) {
        // Tested before the keyframe interval, so a still screen ships nothing however long it
        // lasts. The older baseline stays, being equal on the wire.
        telemetry().count(Metric::framesSkippedDedup, {{"mode", kMode}});
        verdict(false, capture.timestamp);
        full = false;
      } else if (outcome->kind == Kind::rootReplaced) {
        // The root ids were found equal above, so VernaloWireframeDiffer does not answer this
        // here, but another implementation of the interface may.
        reason = ForcedReason::newScreen;
      } else if (capture.timestamp - baseline.lastFullSnapshotMs >= kKeyframeIntervalMs) {
        reason = ForcedReason::keyframeInterval;
      } else {
        // The time is passed by value because incremental overwrites the entry that `baseline`
        // refers to.
        incremental(capture, std::move(*outcome), baseline.lastFullSnapshotMs);
        full = false;
      }
    }
    // Covers the full snapshots chosen in this branch; the unchanged and mutation cases leave
    // `reason` empty and have already given their verdict.
    if (reason) verdict(true, capture.timestamp);
  }
  if (reason) telemetry().count(Metric::keyframeForced, {{"reason", rawValue(*reason)}});
  if (full) fullSnapshot(capture);

  recordDuration(build, start);
}

// The caller holds the builder's lock and passes it in, so the window id, session mode and event
// time come from one hold of it.
VernaloScreenRecordingEnvelope VernaloWireframeProcessor::State::envelope(
    VernaloEnvelopeBuilder::Locked& locked, const VernaloRawCapture::Wireframe& capture,
    std::vector<VernaloScreenRecordingEvent> events) {
  VernaloScreenRecordingEnvelope out;
  out.windowId = locked.windowStateLocked(capture.windowKey).windowId;
  out.events = std::move(events);
  out.kind = VernaloScreenRecordingEnvelopeKind::frame;
  // Follows the session's mode and not this processor's: any mode but wireframe is labelled
  // screenshot.
  out.mode = label(locked.sessionMode() == VernaloScreenRecordingMode::wireframe
                       ? VernaloScreenRecordingMode::wireframe
                       : VernaloScreenRecordingMode::screenshot);
  out.capturedForSessionId = capture.screenRecordingSessionId;
  return out;
}

void VernaloWireframeProcessor::State::fullSnapshot(VernaloRawCapture::Wireframe& capture) {
  json::Json wireframes = json::Json::array();
  // Serialized before the lock is taken, to keep the tree walk out of it, and before the root is
  // moved into the baseline.
  wireframes.push_back(serializer.json(capture.root));
  VernaloScreenRecordingEnvelope built;
  {
    auto locked = neighbours.envelopeBuilder.lock();
    const std::int64_t ts = locked.eventTime(capture.timestamp);
    auto& window = locked.windowStateLocked(capture.windowKey);
    const std::int64_t width = VernaloWireInteger::rounded(capture.windowSize.width);
    const std::int64_t height = VernaloWireInteger::rounded(capture.windowSize.height);
    std::vector<VernaloScreenRecordingEvent> events;
    events.push_back({4, {{"width", width}, {"height", height}, {"href", capture.href}}, ts});
    json::Json data = json::objectWithCapacity(2);
    data["initialOffset"] = {{"top", 0}, {"left", 0}};
    data["wireframes"] = std::move(wireframes);
    events.push_back({2, std::move(data), ts});
    // Keeps the builder's record of the window in step with the size and href event above, under
    // the same lock.
    window.lastMetaWidth = width;
    window.lastMetaHeight = height;
    window.lastMetaHref = capture.href;
    built = envelope(locked, capture, std::move(events));
  }
  // Keeps the unrounded size, so a resize is noticed even if both sizes round to the same
  // integers. The raw capture time is stored, as later captures are measured against it.
  baselines.insert_or_assign(capture.windowKey, Baseline{std::move(capture.root), capture.href,
                                                         capture.windowSize, capture.timestamp});
  pendingForegroundWindows.erase(capture.windowKey);
  ship(std::move(built));
}

void VernaloWireframeProcessor::State::incremental(VernaloRawCapture::Wireframe& capture,
                                                   VernaloWireframeDiffOutcome outcome,
                                                   std::int64_t lastFullSnapshotMs) {
  verdict(true, capture.timestamp);
  // The counts are taken first because the vectors are moved into the event below.
  const auto adds = static_cast<std::int64_t>(outcome.adds.size());
  const auto removes = static_cast<std::int64_t>(outcome.removes.size());
  const auto updates = static_cast<std::int64_t>(outcome.updates.size());
  VernaloScreenRecordingEnvelope built;
  {
    auto locked = neighbours.envelopeBuilder.lock();
    const std::int64_t ts = locked.eventTime(capture.timestamp);
    json::Json data = json::objectWithCapacity(4);
    data["source"] = 0;
    data["adds"] = std::move(outcome.adds);
    data["removes"] = std::move(outcome.removes);
    data["updates"] = std::move(outcome.updates);
    std::vector<VernaloScreenRecordingEvent> events;
    events.push_back({3, std::move(data), ts});
    built = envelope(locked, capture, std::move(events));
  }
  // The tree moves on but the snapshot time does not: after a full snapshot at 1000 and mutations
  // at 1500 and 2000, it is still 1000.
  baselines.insert_or_assign(capture.windowKey, Baseline{std::move(capture.root), capture.href,
                                                         capture.windowSize, lastFullSnapshotMs});
  const std::pair<const char*, std::int64_t> ops[]{
      {"add", adds}, {"remove", removes}, {"update", updates}};
  for (const auto& [op, count] : ops) {
    if (count > 0) telemetry().count(Metric::wireframeDiffOps, {{"op", op}}, count);
  }
  ship(std::move(built));
}

// Asks for the settings on each pass and rebuilds only when they differ, the first pass included,
// as appliedPII is then empty. The returned reference holds until the next rebuild.
const VernaloPIIRuleSet& VernaloWireframeProcessor::State::currentPIIRules() {
  VernaloEffectivePII effective =
      callbacks.effectivePII ? callbacks.effectivePII() : VernaloEffectivePII{};
  if (piiRuleSet && appliedPII == effective) return *piiRuleSet;
  piiVerdicts.clear();
  // The rule set counts each pattern it sets aside; the line below is said once per change.
  piiRuleSet.emplace(effective.rules, effective.customPatterns, telemetry());
  appliedPII = std::move(effective);
  for (const auto& pattern : piiRuleSet->rejectedPatterns) {
    // The pattern is the service's configuration, not captured text.
    lr.info(
        [&] {
          return "Screen recording: PII custom pattern \"" + pattern +
                 "\" was dropped; it does not compile or exceeds the caps (REQ-SHR-MSK-005g)";
        },
        std::source_location{});
  }
  return *piiRuleSet;
}

void VernaloWireframeProcessor::State::encodeBackgroundImages(VernaloNodeAttributes& node,
                                                              const Backgrounds& previous) {
  // Takes the image out of the node as it is encoded, so the baseline tree keeps strings and not
  // bitmaps.
  if (auto image = std::exchange(node.style.backgroundImageSource, nullptr))
    node.style.backgroundImage = background(image, previous);
  for (auto& child : node.children) encodeBackgroundImages(child, previous);
}

// Looks in this pass's cache, then the previous pass's, then encodes, so nodes sharing an image
// encode it once. None means either too large, which is remembered, or a failed attempt, which is
// not.
std::optional<std::string> VernaloWireframeProcessor::State::background(
    const std::shared_ptr<const platform::Image>& image, const Backgrounds& previous) {
  std::optional<Background> entry;
  if (auto found = backgroundURIs.find(image.get());
      found != backgroundURIs.end() && found->second.image == image) {
    entry = found->second;
  } else if (auto before = previous.find(image.get());
             before != previous.end() && before->second.image == image) {
    entry = before->second;
  } else {
    entry = encodeBackground(image);
    if (!entry) return std::nullopt;  // tried again next pass
  }
  // Also needed for an entry found in `previous`: without it, an image in constant use would be
  // encoded every other pass.
  backgroundURIs.insert_or_assign(image.get(), *entry);
  // Runs on cache hits too, so one oversized image on three nodes counts three times in each pass.
  if (!entry->uri) telemetry().count(Metric::degraded, {{"reason", "background_too_large"}});
  return entry->uri;
}

// An empty result is a failure worth retrying, while a Background without a uri is a lasting
// answer that the image is too large.
std::optional<VernaloWireframeProcessor::State::Background>
VernaloWireframeProcessor::State::encodeBackground(
    const std::shared_ptr<const platform::Image>& image) {
  // Widened before multiplying: 50000 by 50000 is 2,500,000,000, which a signed 32-bit integer
  // cannot hold.
  const std::int64_t pixels = static_cast<std::int64_t>(image->pixelWidth()) *
                              static_cast<std::int64_t>(image->pixelHeight());
  // Tested before redrawing, so an oversized image costs neither a redraw nor an encode. An image
  // of exactly the cap still passes.
  if (pixels > kMaxBackgroundPixels) return Background{image, std::nullopt};
  std::optional<platform::Image> redrawn = redraw ? redraw(*image) : std::optional(*image);
  if (!redrawn) return std::nullopt;
  std::optional<std::string> uri = encoder.encodeDataUri(redrawn->pixels());
  if (!uri) return std::nullopt;
  if (uri->size() > kMaxBackgroundUriBytes) return Background{image, std::nullopt};
  // Holds the node's image and not the redrawn copy, because later lookups compare against the
  // node's.
  return Background{image, std::move(uri)};
}

}  // namespace vernalo
