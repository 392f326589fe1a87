#pragma once
// The mask walk of screenshot mode: visits the views and stand-alone layers (layers of no view) of
// one window, each at most once, asks the privacy policy about each, and returns what the
// screenshot must not show (VernaloMaskWalk). Stand-alone sublayers are visited before subviews,
// each element before its descendants, so every list is in pre-order, back to front.
//
// An element is skipped with everything below it when it is not drawn (hidden or at most 0.01
// opaque, unless its presentation copy is being faded in; or animating towards invisible), or
// when its frame has no area or lies wholly outside the clip of its nearest clipping ancestor
// (the window at the top). Frames come from the presentation tree while an element or an ancestor
// animates, else from the model. The walk notes `changeSeen` when the tree moved after its last
// commit (a layer waiting for layout that has been on screen, or a recorded or skipped element
// whose presentation copy differs from its model); such a frame is not trusted.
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
  // The presentation copy moved or resized against the model, outside an animation.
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

 private:
  struct Lists {
    std::vector<platform::Rect>& rects;
    std::vector<VernaloTextCandidate>& candidates;
    std::vector<platform::Rect>& marks;
  };
  // Where an element shows: its frame and visible part; none when skipped.
  struct Placement {
    platform::Rect visible;
    bool animating = false;
  };

  void walk(platform::View& view, const platform::Window& window, bool unmaskActive, bool animating,
            platform::Rect clip, Lists lists, VernaloWindowSubviewShares* shares);
  void walk(platform::Layer& layer, const platform::View& host, const platform::Window& window,
            bool unmaskActive, bool animating, platform::Rect clip, Lists lists);
  // The entry test, the frame and its visible part; none (after the change test) when skipped.
  std::optional<Placement> place(const platform::Layer& layer, const platform::Window& window,
                                 bool animating, platform::Rect clip, platform::Rect fallback);
  void noteMoved(const platform::Layer& layer);
  void noteChange() { changeSeen_ = true; }
  void addCandidate(const platform::Layer& layer, platform::Rect visible,
                    std::optional<std::string> text, Lists lists);

  VernaloPrivacyPolicy& policy_;
  bool changeSeen_ = false;
  std::optional<VernaloRemoteRuleScope> remote_;
};

}  // namespace vernalo
