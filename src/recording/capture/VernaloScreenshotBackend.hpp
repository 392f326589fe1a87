#pragma once
// The capture backend of screenshot mode. For one pass on one window it refuses windows that are
// not the visible key window, windows mid-transition (unless the pass was forced by a new screen)
// and trees changed after their last commit (where or whether a layer is drawn: the renderer draws
// the last commit); otherwise it runs the mask walk, renders the window, proves the walk's cover
// proposals on the rendered pixels, and hands on the frame with the masks and text candidates that
// are left (VernaloRawCapture::Screenshot).
//
// Masks follow what is drawn: the renderer reports every run it inked with its owner, and the
// masks and candidates the policy takes from those runs (VernaloDrawnRunMasks) are added to the
// walk's. The walk's masks stay: they cover what no run reports (a marked view's fills). A view
// masked as a whole is hidden by one box: the walk's box for it (its visible part and all drawn
// below it) grown to hold every masked run drawn in place below it, so that no run past it adds a
// box of its own that would trace the content's shape.
//
// Images painted beneath what is drawn on them are judged while the frame is drawn: one the
// masks would take is painted flat (VernaloDrawnRunMasks), in the frame and in a cover's drawing
// alike.
//
// Cover proof: the upper views of a proposal are drawn alone into a bitmap the size of the
// proposal's items; an item whose pixels are byte for byte the same in frame and cover drawing
// shows the cover, so its mask is withdrawn. Any doubt keeps the mask. A cover never proves what
// it draws itself: an item taken for a view whose layer (or a layer of a view below it) the
// uppers' drawing holds, borrowed into it or drawn by a view of it, keeps its mask, since the
// cover's drawing shows that view as the frame does. A cover hides only what lies under it: of the
// drawn runs inside a proven item, only those drawn before the uppers began lose their masks and
// candidates; the cover's own runs, and whatever was drawn above, keep theirs. When a proof keeps
// something, `onCoverUnproved` is queued on the main queue for one more pass, at most three times
// in a row.
//
// Refusals count "screen_recording_frames_dropped_total" {"mode": "screenshot", "reason"}:
// "window_invisible", "transition" (logged), "unstable" (logged), "alloc_failed" (counted by the
// renderer). Log lines go to the recording logger at level 0 (verbose). Stages "mask_walk" and
// "pixelcopy" are signposted and recorded on "screen_recording_pass_duration_ms".
//
// Main thread only (views, walk, render, the follow-up counter). The neighbours are the install's
// and outlive the backend.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "recording/capture/VernaloGraphicsRenderer.hpp"
#include "recording/control/VernaloScreenRecordingSignposts.hpp"
#include "recording/control/VernaloScreenRecordingTelemetry.hpp"
#include "recording/control/VernaloWindowRegistry.hpp"
#include "recording/model/VernaloCaptureContracts.hpp"
#include "recording/privacy/VernaloDrawnRunMasks.hpp"
#include "recording/privacy/VernaloMaskRectResolver.hpp"

namespace vernalo {

class VernaloScreenshotBackend final : public VernaloCaptureBackend {
 public:
  static constexpr int kMaxCoverFollowUps = 3;

  VernaloScreenshotBackend(VernaloMaskRectResolver& maskRectResolver,
                           VernaloGraphicsRenderer& renderer,
                           VernaloScreenRecordingTelemetry& telemetry,
                           const VernaloScreenRecordingSignposting& signposts,
                           VernaloWindowRegistry& windows, std::function<void()> onCoverUnproved);

  VernaloScreenRecordingMode mode() const override {
    return VernaloScreenRecordingMode::screenshot;
  }
  std::optional<VernaloRawCapture> acquire(const std::shared_ptr<platform::Window>& window,
                                           const VernaloCaptureContext& context) override;

  // Follow-up passes the cover proof asked for in a row. Main thread.
  int coverFollowUpsInARow() const { return coverFollowUpsInARow_; }

  // Proves the walk's cover proposals on `frame`; answers the items proven hidden. `drawn` are
  // the masks taken from the frame's runs: the pixels of those a cover's uppers drew (or what lies
  // above them) are left out of the comparison, as they are masked whatever the verdict, so the
  // verdict never rests on what masked content shows. Main thread.
  VernaloWalkItems proveCovers(const VernaloMaskWalk& walk,
                               const VernaloGraphicsRenderer::Rendered& frame,
                               const platform::Window& window, const VernaloDrawnMasks& drawn);

 private:
  // An item the cover proof found showing a cover, and the first run its upper views drew: what
  // was drawn before lies under the cover, what was drawn from there on is the cover's own or
  // above it.
  struct ProvenCover {
    platform::Rect rect;
    std::uint32_t coverFrom = 0;
  };
  // The first run `proposal`'s uppers drew in `frame`; 0 when none of them was drawn (then
  // everything drawn counts as theirs).
  static std::uint32_t coverFrom(const VernaloCoverProposal& proposal,
                                 const VernaloGraphicsRenderer::Rendered& frame);
  // The proven items of `walk` with the first run their proposal's uppers drew in `frame`.
  static std::vector<ProvenCover> provenCovers(const VernaloMaskWalk& walk,
                                               const VernaloWalkItems& proven,
                                               const VernaloGraphicsRenderer::Rendered& frame);
  // Grows the box (and mark) the walk took for each view masked as a whole to hold the masked runs
  // drawn in place below it (`drawn`'s roots, drawn at `scale` pixels per point). Main thread.
  static void growBoxes(VernaloMaskWalk& walk, const VernaloDrawnMasks& drawn, double scale);
  // Adds to the walk's masks and candidates those taken from what the drawing inked (drawn at
  // `scale` pixels per point): each one not already inside a mask of the walk (to the pixel), nor
  // drawn under a cover inside an item the cover proof found showing that cover.
  static void unionDrawnMasks(VernaloMaskResolution& kept, VernaloDrawnMasks drawn,
                              const std::vector<ProvenCover>& proven, double scale);
  void refuse(VernaloScreenRecordingTelemetry::DropReason reason);
  bool refusedForTransition(const platform::Window& window, const VernaloCaptureContext& context);
  void recordStage(const VernaloSignpostInterval& interval, double since) const;

  VernaloMaskRectResolver& maskRectResolver_;
  VernaloDrawnRunMasks runMasks_;
  VernaloDrawnRunMasks coverMasks_;  // judges the images of a cover's drawing
  VernaloMaskScreen passScreen_;     // the screen of the pass under way
  VernaloGraphicsRenderer& renderer_;
  VernaloScreenRecordingTelemetry& telemetry_;
  const VernaloScreenRecordingSignposting& signposts_;
  VernaloWindowRegistry& windows_;
  std::function<void()> onCoverUnproved_;
  int coverFollowUpsInARow_ = 0;
};

}  // namespace vernalo
