#pragma once
// The mask walk of screenshot mode: visits the layers of one window as the renderer draws them,
// each at most once, asks the privacy policy about the view of each view's layer and about each
// stand-alone layer (a layer of no view), and returns what the screenshot must not show
// (VernaloMaskWalk). The walk follows the layer tree: a layer's stand-alone sublayers before the
// layers of views, each before what it holds, so every list is in pre-order, back to front.
//
// Masks stand where the renderer draws: every layer is taken with the state the renderer draws it
// with and placed in its superlayer as the renderer places it (platform/ui/OnScreen.hpp, read by
// both), so a layer inside one that moves, turns or fades (a view's layer the host added to a
// sliding sheet's layer or to a stand-alone layer, a parent animating) is masked where it is drawn
// now. A layer the renderer leaves out (never committed, hidden, at most 0.01 opaque) is skipped
// with all it holds. Marker views draw nothing and stand for their content where it is now: they
// are taken by their model.
//
// A view is judged through its own superview chain: the view of a layer held where its superview
// holds it is judged with that superview's unmask; one whose layer the host put elsewhere is judged
// through the chain of its superviews, masked with a masked ancestor, and masked whole when nothing
// can judge it (its chain does not reach the window, or its view is gone). A stand-alone layer is
// judged with the unmask of the view that holds it and of the stand-alone layers between.
//
// An element whose frame has no area or lies wholly outside the clip of its nearest clipping
// superlayer (the window at the top) shows nothing of its own; when it clips to its bounds nothing
// below it shows either and it is skipped, but when it does not, its sublayers are drawn wherever
// they land, so the walk still asks the policy about it (no rectangle, no text of its own) and goes
// on below it as usual. Privacy fails closed: whatever the screen draws is looked at.
//
// A masked element hides everything below it: the walk does not ask about what its layer holds,
// and it is hidden by one rectangle, the smallest holding its own visible part and the visible part
// of every drawn layer it holds (a masked container's overflowing subviews are blacked out with it,
// in one box whose shape tells no more than how far the drawing reaches, never where inside it).
//
// The walk notes `changeSeen` when a drawn layer it meets changed after the last commit
// (Layer::changedSinceCommit: its place, clip, visibility, contents or mask) or waits for layout
// after having been on screen: the renderer draws the last commit while other things it reads (the
// tree, a view's own drawing) are as they are now, so such a frame is not trusted.
//
// One resolver per recording install, built around the install's policy. Main thread only; the
// per-walk state lives in the resolver, so walks never overlap. Nothing fails.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/Layer.hpp"
#include "platform/ui/View.hpp"
#include "platform/ui/Window.hpp"
#include "recording/privacy/VernaloCovers.hpp"
#include "recording/privacy/VernaloMaskWalk.hpp"
#include "recording/privacy/VernaloPrivacyPolicy.hpp"
#include "recording/privacy/VernaloRemoteMaskRules.hpp"
#include "recording/privacy/VernaloViewVerdicts.hpp"

namespace vernalo {

class VernaloMaskRectResolver {
 public:
  // `policy` outlives the resolver.
  explicit VernaloMaskRectResolver(VernaloPrivacyPolicy& policy)
      : policy_(policy), views_(policy) {}
  VernaloMaskRectResolver(const VernaloMaskRectResolver&) = delete;
  VernaloMaskRectResolver& operator=(const VernaloMaskRectResolver&) = delete;

  // Walks `window`; `screen` scopes the server's mask rules. Main thread. A hidden, transparent,
  // empty or never committed window gives an empty walk.
  VernaloMaskWalk walk(const std::shared_ptr<platform::Window>& window,
                       const VernaloMaskScreen& screen);

  // The candidates that no rectangle of `rects`, grown by 0.01 pt on every side, contains; in
  // their order. Any thread.
  static std::vector<VernaloTextCandidate> candidates(std::vector<VernaloTextCandidate> candidates,
                                                      const std::vector<platform::Rect>& outside);

  // The text a label, text view or text field shows (in this order of tests); none otherwise.
  static std::optional<std::string> readableText(const platform::View& view);
  static std::optional<std::string> readableText(const platform::Layer& layer);

  bool changeSeen() const { return changeSeen_; }
  VernaloPrivacyPolicy& policy() const { return policy_; }

 private:
  // The walk's lists, each item added with the view it is taken for (VernaloMaskWalk::Sources).
  struct Lists {
    std::vector<platform::Rect>& rects;
    std::vector<VernaloTextCandidate>& candidates;
    std::vector<platform::Rect>& marks;
    VernaloMaskWalk::Sources& sources;

    void addRect(const platform::Rect& rect, const platform::View& source) {
      rects.push_back(rect);
      sources.rects.push_back(&source);
    }
    void addMark(const platform::Rect& rect, const platform::View& source) {
      marks.push_back(rect);
      sources.marks.push_back(&source);
    }
    void addCandidate(VernaloTextCandidate candidate, const platform::View& source) {
      candidates.push_back(std::move(candidate));
      sources.candidates.push_back(&source);
    }
  };
  // The layer a walk enters from, as the walk took it: a sublayer's place is one step from it,
  // never a climb up the superlayers again.
  struct Above {
    const platform::Layer* layer = nullptr;  // null above the window's layer
    const platform::LayerProperties* state = nullptr;
    platform::AffineTransform toWindow;
    platform::Rect clip;  // what of the window the layers below may show in
    // The nearest view whose layer is or holds `layer`, and the unmask in force for the views it
    // holds and for the stand-alone layers below `layer`.
    const platform::View* host = nullptr;
    bool viewUnmask = false;
    bool layerUnmask = false;
  };
  // Where an element shows: its transform to the window, the visible part of its frame (none when
  // it shows nothing of its own), the clip for what lies below it, and whether anything below it
  // can show at all.
  struct Placement {
    platform::AffineTransform toWindow;
    std::optional<platform::Rect> visible;
    platform::Rect childClip;
    bool reachesBelow = true;
  };
  // What the direct subviews of the window added, as the window's layer holds their layers.
  using TopShares = std::vector<VernaloWindowSubviewShares::Share>;

  void enter(platform::Layer& layer, const Above& above, Lists lists, TopShares* shares);
  // The state the walk takes `layer` with (the renderer's; a marker view's model); null when the
  // renderer does not draw it, nor anything it holds. Notes a change when a drawn layer changed
  // after its last commit or waits for layout after it.
  const platform::LayerProperties* take(const platform::Layer& layer);
  // The frame of `layer` in `state` below `above`, and its visible part.
  static Placement place(const platform::Layer& layer, const platform::LayerProperties& state,
                         const Above& above);
  // The evaluation of `view`, whose layer lies below `above`; none when it is masked (by itself,
  // with a masked ancestor, or for want of a verdict: no view, or a chain not reaching the window).
  // `unmask` receives the unmask in force for the view.
  std::optional<VernaloMaskEvaluation> judge(const platform::View* view, const Above& above,
                                             bool& unmask);
  // Grows `extent` to hold the visible part of every drawn layer below `layer` (taken in `state`
  // and placed as `placed`). No policy question is asked.
  void extendBelow(const platform::Layer& layer, const platform::LayerProperties& state,
                   const Placement& placed, std::optional<platform::Rect>& extent);
  // The one rectangle of a masked element: the smallest that holds its visible part and the
  // visible part of everything drawn below it, taken for `source` (the element's view, or the view
  // whose layer holds it); a marked one's mark is that rectangle too.
  void addMasked(const platform::Layer& layer, const platform::LayerProperties& state,
                 const Placement& placed, Lists lists, const platform::View& source, bool marked);
  void noteChange() { changeSeen_ = true; }
  void addCandidate(platform::Rect visible, std::optional<std::string> text, Lists lists,
                    const platform::View& source);

  VernaloPrivacyPolicy& policy_;
  // The verdicts of views met where their superviews did not put them; this walk only.
  VernaloViewVerdicts views_;
  bool changeSeen_ = false;
  std::optional<VernaloRemoteRuleScope> remote_;
};

}  // namespace vernalo
