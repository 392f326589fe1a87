#pragma once
// The masks of a screenshot taken from what its drawing inked: each run the renderer reports
// (platform/ui/graphics/DrawnRuns.hpp) is put to the privacy policy through the view that owns
// it, so that whatever the pixels show was judged, wherever the drawing put it.
//
// A run is masked when its owner or an ancestor of it is masked as a whole (marked, of a masked
// class, matched by a server rule, an always-masked surface, a sensitive input, content the
// policy cannot recognise, a text or input control under its level), when the layer of no view
// that drew it is masked (a text layer, a layer's contents) or it is an image that layer paints
// under the image level, or when the levels mask its kind (VernaloPrivacyPolicy::masksRun; the
// host's own drawing wherever its owner's text or images are masked, whatever the owner's class).
// It is judged by every layer it is drawn inside as well: a view's layer the host added to a
// masked view's layer (or to a masked layer of no view) is masked with it, whatever the view's own
// superview chain says. A layer drawn apart from its place is a run of its box: a marked view's
// layer used as another view's layer mask masks that view where the mask lets it show, and a
// marked view a host's drawing draws again (drawHierarchy) is masked where it is drawn. Every
// other text run is a text candidate for the personal-data scan, whatever the level. A run whose
// owner the policy gives no verdict (no owner, or an owner whose superview chain does not reach
// the window: a layer drawn by a view outside the walked tree; or such a view's layer among those
// it is drawn inside) is masked, and counted once per owner and pass as fail-closed.
//
// A run the drawing found painted over by a later opaque fill shows nothing and is left out.
//
// An image painted beneath what is drawn on it (a pattern colour's paint, a view's layer contents)
// is judged while it is painted, as the image run it would be (this object is the drawing's
// ImagePaintJudge): one that would be masked is painted flat instead (DrawnRuns.hpp), so it needs
// no box, and a label on a textured card, or anything else drawn on such an image, keeps its own
// verdict instead of going under the image's box.
//
// The owners are evaluated top down from the window, with the unmask marks of their ancestors,
// once per view and drawing. Rectangles are in window points (device pixels over `scale`). Each
// masked rectangle notes the view masked as a whole it was drawn under in place, if any: that
// view is hidden by one box, which holds this rectangle too.
//
// One per drawing judged at a time (the backend keeps one for the frame's drawing and one for a
// cover's), over the install's policy. Main thread, inside a pass, while the drawn tree lives.
// Nothing fails.

#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "platform/ui/Window.hpp"
#include "platform/ui/graphics/DrawnRuns.hpp"
#include "recording/model/VernaloCaptureContracts.hpp"
#include "recording/privacy/VernaloPrivacyPolicy.hpp"
#include "recording/privacy/VernaloRemoteMaskRules.hpp"
#include "recording/privacy/VernaloViewVerdicts.hpp"

namespace vernalo {

struct VernaloDrawnMasks {
  std::vector<platform::Rect> rects;
  std::vector<VernaloTextCandidate> candidates;
  // The run each rectangle and candidate was taken from (its index among the runs resolved).
  std::vector<std::uint32_t> rectRuns;
  std::vector<std::uint32_t> candidateRuns;
  // Beside each rectangle: the outermost view masked as a whole that its run was drawn under, in
  // its place in the layer tree (so inside that view's one box: the backend grows the box to hold
  // it); null for a run masked on its own, drawn apart from its place, or of no verdict.
  std::vector<const platform::View*> rectRoots;
  std::size_t unplaced = 0;  // runs masked for want of a verdict
};

class VernaloDrawnRunMasks final : public platform::ImagePaintJudge {
 public:
  // `policy` outlives this object.
  explicit VernaloDrawnRunMasks(VernaloPrivacyPolicy& policy) : policy_(policy), views_(policy) {}

  // Starts judging one drawing of `window` (`screen` scopes the server's rules), forgetting the
  // verdicts of the last one. Set this object as the judge of the drawing's recorder: `hides`
  // answers for that drawing, and `resolve` of its runs goes on with the verdicts made meanwhile.
  // Main thread.
  void begin(const platform::Window& window, const VernaloMaskScreen& screen);
  // Whether the image `runs` is about to paint beneath what is drawn on it would be masked as a
  // run (a run of no known owner is, and is counted as fail-closed). Main thread, inside the
  // drawing begun last.
  bool hides(const platform::DrawnRuns& runs, bool symbolImage) override;

  // The masks and candidates of `runs`, drawn of `window` at `scale` pixels per point inside
  // `layers` (the drawing's layer table, DrawnRuns::layers()); `screen` scopes the server's rules.
  // Judged afresh unless the drawing of `layers` was begun with `window` on this object; the
  // verdicts are forgotten afterwards. Main thread.
  VernaloDrawnMasks resolve(const std::vector<platform::DrawnRun>& runs,
                            const std::vector<platform::DrawnLayer>& layers, double scale,
                            const platform::Window& window, const VernaloMaskScreen& screen);

 private:
  enum class Judgement { show, mask, unplaced };

  // What the layers a drawing is inside say, outermost first: all of their views known, any of
  // them masked as a whole (a view's layer) or masked (a layer of no view).
  struct Drawing {
    bool judged = false;
    bool known = true;
    bool masked = false;
    bool childUnmask = false;
    // Every layer of the chain drawn inside its own superlayer's drawing: where the layer tree
    // puts it, not apart (in a mask, or in a hierarchy another view's drawing draws).
    bool inPlace = true;
    // The outermost view of the chain masked as a whole; null when none is.
    const platform::View* root = nullptr;
  };

  const Drawing& drawingOf(std::int32_t index, const std::vector<platform::DrawnLayer>& layers);
  // How a run of `kind` drawn by `owner` (with `layer`, a layer of no view, when not null) inside
  // the layer drawing `drawnIn` of `layers` is judged.
  Judgement judge(const platform::View* owner, const platform::Layer* layer, std::int32_t drawnIn,
                  const std::vector<platform::DrawnLayer>& layers, platform::DrawnRunKind kind,
                  bool symbolImage);
  // The view masked as a whole whose box holds the masked `run` (Drawing::root), when the run
  // was drawn in its place below it; null otherwise.
  const platform::View* rootOf(const platform::DrawnRun& run,
                               const std::vector<platform::DrawnLayer>& layers);
  // Counts a run of `owner` that nobody the policy judged drew, once per owner and drawing.
  void countUnplaced(const platform::View* owner);
  void forget();

  VernaloPrivacyPolicy& policy_;
  // The drawing begun: its window, the server's rules in scope and its owners' verdicts.
  VernaloViewVerdicts views_;
  std::vector<Drawing> drawings_;  // by layer drawing; this drawing only
  std::set<const platform::View*> counted_;
};

}  // namespace vernalo
