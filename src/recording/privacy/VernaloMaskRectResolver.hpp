#pragma once
// The mask walk of screenshot mode: visits the views and stand-alone layers (layers of no view) of
// one window, each at most once, asks the privacy policy about each, and returns what the
// screenshot must not show (VernaloMaskWalk). Stand-alone sublayers are visited before subviews,
// each element before its descendants, so every list is in pre-order, back to front.
//
// An element is skipped with everything below it when it is not drawn (hidden or at most 0.01
// opaque, unless its presentation copy is being faded in; or animating towards invisible). An
// element whose frame has no area or lies wholly outside the clip of its nearest clipping
// ancestor (the window at the top) shows nothing of its own; when it clips to its bounds nothing
// below it shows either and it is skipped, but when it does not, its sublayers and subviews are
// drawn wherever they land, so the walk still asks the policy about it (no rectangle, no text of
// its own) and goes on below it as usual. Privacy fails closed: whatever the screen draws is
// looked at.
//
// A masked element hides everything below it: the walk does not ask about its descendants, and
// it is hidden by one rectangle, the smallest holding its own visible part and the visible part of
// every drawn descendant (a masked container's overflowing subviews are blacked out with it, in
// one box whose shape tells no more than how far the drawing reaches, never where inside it).
// Frames come from the presentation tree while an element or an ancestor animates, else from the
// model, always through the layer tree as it is drawn (a view whose layer the host added to another
// layer is placed there). The walk notes `changeSeen` when the tree moved after its last commit (a
// layer waiting for layout that has been on screen, or any drawn element it meets whose
// presentation copy differs from its model in position, bounds with the scroll offset, anchor
// point, transform or sublayer transform, outside an animation): the drawing shows the last commit,
// so such a frame is not trusted. Marker views draw nothing: their moving after the commit (they
// follow their content before the walk) is no change.
//
// One resolver per recording install, built around the install's policy. Main thread only; the
// per-walk state lives in the resolver, so walks never overlap. Nothing fails.

#include <optional>
#include <vector>

#include "platform/ui/Layer.hpp"
#include "platform/ui/View.hpp"
#include "platform/ui/Window.hpp"
#include "recording/privacy/VernaloMaskWalk.hpp"
#include "recording/privacy/VernaloPrivacyPolicy.hpp"
#include "recording/privacy/VernaloRemoteMaskRules.hpp"

namespace vernalo {

class VernaloWindowSubviewShares;

class VernaloMaskRectResolver {
 public:
  // `policy` outlives the resolver.
  explicit VernaloMaskRectResolver(VernaloPrivacyPolicy& policy) : policy_(policy) {}
  VernaloMaskRectResolver(const VernaloMaskRectResolver&) = delete;
  VernaloMaskRectResolver& operator=(const VernaloMaskRectResolver&) = delete;

  // Walks `window`; `screen` scopes the server's mask rules. Main thread. A hidden, transparent or
  // empty window gives an empty walk.
  VernaloMaskWalk walk(const std::shared_ptr<platform::Window>& window,
                       const VernaloMaskScreen& screen);

  // The candidates that no rectangle of `rects`, grown by 0.01 pt on every side, contains; in
  // their order. Any thread.
  static std::vector<VernaloTextCandidate> candidates(std::vector<VernaloTextCandidate> candidates,
                                                      const std::vector<platform::Rect>& outside);

  // Whether `layer` shows on screen now (see the header's rule). Main thread.
  static bool isDrawn(const platform::Layer& layer);
  // The presentation copy moved, resized, scrolled or turned against the model, outside an
  // animation.
  static bool movedSinceCommit(const platform::Layer& layer);
  // The frame of `layer` in `window` through the presentation tree; none unless `animating` and
  // both the layer and the window's layer have been committed.
  static std::optional<platform::Rect> presentedFrameInWindow(const platform::Layer& layer,
                                                              const platform::Window& window,
                                                              bool animating);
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
  // A layer the walk placed and its transform to the window, handed to the layers below it: a
  // sublayer's transform is its own step up to that layer, never a walk up its superlayers again.
  struct Above {
    const platform::Layer* layer = nullptr;
    platform::AffineTransform toWindow;
  };
  // Where an element shows: the visible part of its frame (none when it shows nothing of its
  // own), the clip for what lies below it, and whether anything below it can show at all.
  struct Placement {
    std::optional<platform::Rect> visible;
    platform::Rect childClip;
    bool animating = false;
    bool reachesBelow = true;
  };

  void walk(platform::View& view, const platform::Window& window, bool unmaskActive, bool animating,
            platform::Rect clip, const Above& above, Lists lists,
            VernaloWindowSubviewShares* shares);
  void walk(platform::Layer& layer, const platform::View& host, const platform::Window& window,
            bool unmaskActive, bool animating, platform::Rect clip, const Above& above,
            Lists lists);
  // The transform from `layer` to the window as the layer tree draws it (model values): one step
  // up from `above` when that is its superlayer, else through all its superlayers (a view's layer
  // the host added to another layer).
  static platform::AffineTransform toWindow(const platform::Layer& layer, const Above& above,
                                            const platform::Window& window);
  // The entry test, the frame and its visible part. The caller has noted whether `layer` moved.
  Placement place(const platform::Layer& layer, const platform::Window& window, bool animating,
                  platform::Rect clip, platform::Rect fallback);
  // Grows `extent` to hold the visible part of every drawn element below `layer` (placed as
  // `placed`). No policy question is asked.
  void extendBelow(const platform::Layer& layer, const platform::Window& window,
                   const Placement& placed, const Above& mine,
                   std::optional<platform::Rect>& extent);
  // The one rectangle of a masked element: the smallest that holds its visible part and the
  // visible part of everything drawn below it, taken for `source` (the element's view, or the view
  // whose layer holds it); a marked one's mark is that rectangle too.
  void addMasked(const platform::Layer& layer, const platform::Window& window,
                 const Placement& placed, const Above& mine, Lists lists,
                 const platform::View& source, bool marked);
  // Notes a change when `layer` was moved since the last commit. Each layer entered is noted once,
  // before it is placed: nothing later in its visit changes the answer.
  void noteMoved(const platform::Layer& layer);
  void noteChange() { changeSeen_ = true; }
  void addCandidate(platform::Rect visible, std::optional<std::string> text, Lists lists,
                    const platform::View& source);

  VernaloPrivacyPolicy& policy_;
  bool changeSeen_ = false;
  std::optional<VernaloRemoteRuleScope> remote_;
};

}  // namespace vernalo
