/*
 * Takes one pass over one window and answers the rendered frame with the masks and text candidates
 * it still needs, or nothing when the pass is refused or no frame comes back. `acquire` leads: it
 * walks the view tree, renders the window while `runMasks_` takes part in the drawing, and merges
 * the masks of both sources. The order matters: the walk's boxes are grown before the cover proof
 * reads them, the proven covers are worked out while the frame still has its layers, and the drawn
 * masks are merged last, against what the proof left of the walk's.
 */
#include "recording/capture/VernaloScreenshotBackend.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/log/SdkLogger.hpp"
#include "platform/foundation/DecimalText.hpp"
#include "platform/ui/TransitionCoordinator.hpp"
#include "platform/ui/ViewController.hpp"
#include "recording/capture/VernaloPassStages.hpp"
#include "recording/privacy/VernaloAnimatedTransition.hpp"

namespace vernalo {

namespace {

using Telemetry = VernaloScreenRecordingTelemetry;
using platform::TransitionCoordinator;
using platform::ViewController;

// A number as the platform prints a double: a whole number keeps one decimal ("1.0").
std::string decimal(double value) {
  // The shortest exact text of a double takes at most 24 characters, so the buffer holds it and
  // the error code need not be read.
  char buffer[32];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, written.ptr);
  // A whole number comes out bare, so 1 becomes "1.0", while 0.35 and 1e+20 stay as they are. The
  // finite check keeps "inf" and "nan" from gaining a decimal.
  if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string twoDecimals(double value) { return platform::fixedDecimal(value, 2); }

// For the log only. Model alpha and on-screen opacity are given side by side because they differ
// while an animation runs; without a presentation copy the second reads "no copy".
std::string describeDeparting(const std::shared_ptr<ViewController>& controller) {
  if (!controller) return "?";
  const auto view = controller->viewIfLoaded();
  if (!view) return controller->className() + " view not loaded";
  const auto& shown = view->layer()->presentation();
  return controller->className() + " view " + (view->window() ? "attached" : "detached") +
         ", model alpha " + decimal(view->alpha()) + ", on screen " +
         (shown ? twoDecimals(shown->opacity) : std::string("no copy"));
}

// Each edge of `inner` may overshoot by `slack` points. With an outer right edge at 100, an inner
// one at 100.005 passes by default, and one at 100.5 needs a slack of half a point.
bool inside(const platform::Rect& inner, const platform::Rect& outer, double slack = 0.01) {
  return inner.minX() >= outer.minX() - slack && inner.minY() >= outer.minY() - slack &&
         inner.maxX() <= outer.maxX() + slack && inner.maxY() <= outer.maxY() + slack;
}

// One rectangle must hold `inner` by itself: two that cover it only together do not count. An
// empty list answers false.
bool insideAny(const platform::Rect& inner, const std::vector<platform::Rect>& outers,
               double slack = 0.01) {
  return std::ranges::any_of(outers,
                             [&](const platform::Rect& o) { return inside(inner, o, slack); });
}

}  // namespace

// Works by index: the walk's sources tell which view each box and mark was taken for, and a drawn
// run finds its box through its root. The walk is changed in place, so this must come before
// anything that reads its boxes.
void VernaloScreenshotBackend::growBoxes(VernaloMaskWalk& walk, const VernaloDrawnMasks& drawn,
                                         double scale) {
  if (std::ranges::none_of(drawn.rectRoots, [](const platform::View* r) { return r != nullptr; }))
    return;
  // A masked view's box and mark: the walk takes one of each for it, the view as their source.
  const double pixel = scale > 0 ? 1 / scale : 1;
  // `emplace` keeps the first index should a view turn up twice.
  std::unordered_map<const platform::View*, std::size_t> boxes;
  std::unordered_map<const platform::View*, std::size_t> marks;
  for (std::size_t i = 0; i < walk.rects.size() && i < walk.sources.rects.size(); ++i)
    boxes.emplace(walk.sources.rects[i], i);
  for (std::size_t i = 0; i < walk.marks.size() && i < walk.sources.marks.size(); ++i)
    marks.emplace(walk.sources.marks[i], i);
  for (std::size_t i = 0; i < drawn.rects.size() && i < drawn.rectRoots.size(); ++i) {
    const platform::View* root = drawn.rectRoots[i];
    if (root == nullptr) continue;
    const auto box = boxes.find(root);
    // A view the walk did not box (it found it not drawn, or outside every clip): the run keeps
    // a box of its own.
    if (box == boxes.end()) continue;
    // A run's box holds one pixel more on each side than its edges may touch: one that reaches no
    // further leaves the view's box as it is (and is left out as inside it).
    if (inside(drawn.rects[i], walk.rects[box->second], pixel)) continue;
    // Later runs are measured against the grown box. At scale 2 the slack is 0.5: with the box
    // ending at 100, a run ending at 100.5 changes nothing, one ending at 104 moves the edge to
    // 104, and a next one at 104.5 is left out again.
    walk.rects[box->second] = walk.rects[box->second].unionWith(drawn.rects[i]);
    if (const auto mark = marks.find(root); mark != marks.end())
      walk.marks[mark->second] = walk.marks[mark->second].unionWith(drawn.rects[i]);
  }
}

// Takes the lowest first run among the uppers found in the frame: if two begin at runs 12 and 7
// the answer is 7, so run 6 lies under the cover and run 7 does not.
std::uint32_t VernaloScreenshotBackend::coverFrom(const VernaloCoverProposal& proposal,
                                                  const VernaloGraphicsRenderer::Rendered& frame) {
  // The window's own drawing comes first; its direct sublayers' drawings begin the top-level views.
  // An upper that was not drawn covered nothing: then nothing drawn counts as under it.
  std::optional<std::uint32_t> from;
  for (const platform::DrawnLayer& drawn : frame.layers) {
    if (drawn.parent != 0) continue;
    for (const auto& upper : proposal.uppers) {
      if (drawn.layer == upper->layer().get())
        from = from ? std::min(*from, drawn.firstRun) : drawn.firstRun;
    }
  }
  // No unsigned run number is below 0, so this answer never lets a drawn mask be dropped.
  return from.value_or(0);
}

// The proof answers one set of items for all proposals. Crossing it with each proposal's own items
// finds the uppers, and so the first run, that belong to each proven rectangle.
std::vector<VernaloScreenshotBackend::ProvenCover> VernaloScreenshotBackend::provenCovers(
    const VernaloMaskWalk& walk, const VernaloWalkItems& proven,
    const VernaloGraphicsRenderer::Rendered& frame) {
  std::vector<ProvenCover> out;
  if (proven.empty()) return out;
  const auto only = [](const VernaloWalkItems::IndexSet& chosen,
                       const VernaloWalkItems::IndexSet& of) {
    // The indexes in both sets: {1, 4, 6} and {4, 6, 9} give {4, 6}.
    VernaloWalkItems::IndexSet both;
    for (std::size_t i : chosen) {
      if (of.contains(i)) both.insert(i);
    }
    return both;
  };
  for (const VernaloCoverProposal& proposal : walk.proposals) {
    const VernaloWalkItems items{only(proposal.items.rects, proven.rects),
                                 only(proposal.items.candidates, proven.candidates),
                                 only(proposal.items.marks, proven.marks)};
    if (items.empty()) continue;
    const std::uint32_t from = coverFrom(proposal, frame);
    for (const auto& item : walk.itemRects(items)) out.push_back(ProvenCover{item.second, from});
  }
  return out;
}

// Rectangles go first, since a candidate inside any kept mask, even one just added, is hidden
// already and needs no text scan. `drawn` is taken by value so that its candidates can be moved
// out.
void VernaloScreenshotBackend::unionDrawnMasks(VernaloMaskResolution& kept, VernaloDrawnMasks drawn,
                                               const std::vector<ProvenCover>& proven,
                                               double scale) {
  // A run's box holds the pixels its edges may touch, one more on each side: a walk's mask covers
  // it when it reaches that pixel.
  const double pixel = scale > 0 ? 1 / scale : 1;
  // Drawn before a cover, inside an item the proof found showing that cover: it does not show.
  const auto underCover = [&](const platform::Rect& rect, std::uint32_t run) {
    // Both conditions must hold. With `coverFrom` 7, run 6 inside the item is dropped; run 7
    // stays, and so does a run 6 that reaches outside the item.
    return std::ranges::any_of(proven, [&](const ProvenCover& cover) {
      return run < cover.coverFrom && inside(rect, cover.rect);
    });
  };
  const std::size_t walkRects = kept.rects.size();
  for (std::size_t i = 0; i < drawn.rects.size(); ++i) {
    const platform::Rect& rect = drawn.rects[i];
    if (underCover(rect, drawn.rectRuns[i])) continue;
    // Only the walk's own masks are compared, not those appended by this loop. The iterators are
    // taken anew on each turn because `push_back` may move the storage.
    if (std::ranges::any_of(kept.rects.begin(), kept.rects.begin() + static_cast<long>(walkRects),
                            [&](const platform::Rect& o) { return inside(rect, o, pixel); }))
      continue;
    kept.rects.push_back(rect);
  }
  if (drawn.candidates.empty()) return;
  // Keys and pointers refer into `kept.candidates`, so nothing may be appended to it while this
  // map is in use; new candidates wait in `added` until the last lookup is done.
  std::unordered_multimap<std::string_view, const VernaloTextCandidate*> walkedTexts;
  for (const auto& candidate : kept.candidates) walkedTexts.emplace(candidate.text, &candidate);
  std::vector<VernaloTextCandidate> added;
  for (std::size_t i = 0; i < drawn.candidates.size(); ++i) {
    VernaloTextCandidate& candidate = drawn.candidates[i];
    if (underCover(candidate.rect, drawn.candidateRuns[i]) ||
        insideAny(candidate.rect, kept.rects, pixel))
      continue;
    // A candidate repeats a walked one only when text and place both agree. The same word drawn
    // elsewhere is kept, as it needs a mask of its own if the scan finds something in it.
    const auto [from, to] = walkedTexts.equal_range(candidate.text);
    if (std::any_of(from, to, [&](const auto& entry) {
          return inside(candidate.rect, entry.second->rect, pixel);
        }))
      continue;
    added.push_back(std::move(candidate));
  }
  for (auto& candidate : added) kept.candidates.push_back(std::move(candidate));
}

VernaloScreenshotBackend::VernaloScreenshotBackend(
    VernaloMaskRectResolver& maskRectResolver, VernaloGraphicsRenderer& renderer,
    Telemetry& telemetry, const VernaloScreenRecordingSignposting& signposts,
    VernaloWindowRegistry& windows, std::function<void()> onCoverUnproved)
    : maskRectResolver_(maskRectResolver),
      runMasks_(maskRectResolver.policy()),
      coverMasks_(maskRectResolver.policy()),
      renderer_(renderer),
      telemetry_(telemetry),
      signposts_(signposts),
      windows_(windows),
      onCoverUnproved_(std::move(onCoverUnproved)) {}

// Only counts; the caller still has to end the pass.
void VernaloScreenshotBackend::refuse(Telemetry::DropReason reason) {
  telemetry_.count(Telemetry::Metric::framesDropped,
                   {{"mode", label(mode())}, {"reason", rawValue(reason)}});
}

void VernaloScreenshotBackend::recordStage(const VernaloSignpostInterval& interval,
                                           double since) const {
  recordPassStage(telemetry_, signposts_, interval, since, mode());
}

// True ends the pass, with the refusal already counted and logged. A pass forced by a new screen
// goes on through the transition and leaves only a log line.
bool VernaloScreenshotBackend::refusedForTransition(const platform::Window& window,
                                                    const VernaloCaptureContext& context) {
  const auto found = VernaloAnimatedTransition::active(window.rootViewController());
  if (!found) return false;
  const TransitionCoordinator& coordinator = *found->coordinator;
  const std::string duration = decimal(coordinator.transitionDuration());
  if (context.forcedReason != Telemetry::ForcedReason::newScreen) {
    refuse(Telemetry::DropReason::transition);
    lr.verbose([&] {
      return "Screenshot acquire refused: " + found->controller->className() +
             " is mid-transition (interactive=" + (coordinator.isInteractive() ? "true" : "false") +
             ", duration=" + duration + "s)";
    });
    return true;
  }
  lr.verbose([&] {
    const auto to = coordinator.viewController(TransitionCoordinator::kToViewControllerKey);
    return "Screenshot new_screen pass renders through " + found->controller->className() +
           "'s transition to " + (to ? to->className() : std::string("?")) +
           " (duration=" + duration + "s; leaving " +
           describeDeparting(
               coordinator.viewController(TransitionCoordinator::kFromViewControllerKey)) +
           ")";
  });
  return false;
}

std::optional<VernaloRawCapture> VernaloScreenshotBackend::acquire(
    const std::shared_ptr<platform::Window>& window, const VernaloCaptureContext& context) {
  // A null window is counted as invisible too. This and the transition check come before the walk,
  // so such refusals record no stage.
  if (!window || !window->isKeyWindow() || window->isHidden()) {
    refuse(Telemetry::DropReason::windowInvisible);
    return std::nullopt;
  }
  if (refusedForTransition(*window, context)) return std::nullopt;

  const double passStart = passUptimeSeconds();
  const auto walkStage = signposts_.begin(Telemetry::PassStage::maskWalk);
  VernaloMaskWalk walk =
      maskRectResolver_.walk(window, VernaloMaskScreen{context.screenName, context.href});
  // Recorded ahead of the check below, so a pass dropped as unstable still reports the time of its
  // walk.
  recordStage(walkStage, passStart);
  // Masks walked from a changed tree could lie beside the pixels of the older commit that would be
  // rendered.
  if (walk.changeSeen) {
    refuse(Telemetry::DropReason::unstable);
    lr.verbose(
        "Screenshot acquire dropped: the view tree changed after the last Core Animation "
        "commit");
    return std::nullopt;
  }

  const VernaloMaskScreen screen{context.screenName, context.href};
  // `proveCovers` has no parameter for the screen, so it is set here, ahead of that call.
  passScreen_ = screen;
  const double renderStart = passUptimeSeconds();
  const auto renderStage = signposts_.begin(Telemetry::PassStage::pixelcopy);
  // Must come before the render, which is handed `runMasks_` and has it judge images while they
  // are drawn.
  runMasks_.begin(*window, screen);
  auto frame = renderer_.render(*window, &runMasks_);
  recordStage(renderStage, renderStart);
  // Not counted here: the renderer counts its own failed allocation, and `refuse` would count it
  // twice.
  if (!frame) return std::nullopt;

  VernaloDrawnMasks drawn =
      runMasks_.resolve(frame->runs, frame->layers, frame->scale, *window, screen);
  growBoxes(walk, drawn, frame->scale);
  const VernaloWalkItems proven = proveCovers(walk, *frame, *window, drawn);
  VernaloMaskResolution kept = walk.resolution(proven);
  // Reads the first runs from the frame's layers, so it has to come before they are cleared.
  const std::vector<ProvenCover> covers = provenCovers(walk, proven, *frame);
  frame->runs.clear();
  frame->layers.clear();
  if (drawn.unplaced > 0) {
    lr.verbose([&] {
      return "Screenshot masks " + std::to_string(drawn.unplaced) +
             " drawn run(s) of views no walk of the window reaches";
    });
  }
  unionDrawnMasks(kept, std::move(drawn), covers, frame->scale);

  VernaloRawCapture::Screenshot shot;
  shot.image = std::move(frame->image);
  shot.maskRects = std::move(kept.rects);
  shot.textCandidates = std::move(kept.candidates);
  shot.scale = frame->scale;
  shot.windowSize = window->bounds().size;
  // The time given by the context, not the moment the drawing ended.
  shot.timestamp = context.nowMs;
  shot.windowKey = windows_.key(window);
  shot.href = context.href;
  shot.forcedReason = context.forcedReason;
  shot.screenRecordingSessionId = context.screenRecordingSessionId;
  // The bitmap goes here; its pixels live on in the image.
  return VernaloRawCapture{std::move(shot)};
}

}  // namespace vernalo
