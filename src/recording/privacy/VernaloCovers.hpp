#pragma once
// Cover proposals: where a lower top-level subview of a window lies under opaque views of a higher
// one. The mask walk records, per direct subview of the window, which of its items (rectangles,
// candidates, marks) that subtree added (a Share); at the end of the walk `proposals` collects the
// opaque fills of the subviews above each one and proposes every item lying wholly inside a fill
// (and off its rounded-corner squares). A proposal is only a candidate: the screenshot backend
// withdraws an item only once the rendered pixels prove it hidden.
//
// A fill is trusted only where the screen shows what the model says: no animation, filter, mask,
// rotation or mirroring, full opacity, a presentation copy equal to the model, and an opaque,
// non-pattern background. The search of an upper stops at its first filling view per branch and
// at eight levels below its root.
//
// Main thread only, inside one walk; nothing is kept between walks. Nothing fails.

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/ui/Geometry.hpp"
#include "platform/ui/Layer.hpp"
#include "platform/ui/View.hpp"
#include "platform/ui/Window.hpp"
#include "recording/privacy/VernaloMaskWalk.hpp"

namespace vernalo {

// An area a view fills with an opaque colour.
struct VernaloOpaqueFill {
  platform::Rect rect;                      // visible part, window points
  std::vector<platform::Rect> openCorners;  // squares the fill may leave uncovered

  static constexpr int kMaxDepth = 8;

  // Appends the fills of `view` and its subviews (down to kMaxDepth below the upper's root).
  static void collect(const platform::View& view, const platform::Window& window,
                      platform::Rect clip, const std::vector<platform::Rect>& openCorners,
                      int depth, std::vector<VernaloOpaqueFill>& fills);
  // The screen shows what the model of `layer` says (`shown` is its presentation copy).
  static bool drawsAsItsModelSays(const platform::Layer& layer,
                                  const platform::LayerProperties& shown);
  // An opaque, non-pattern background in model and presentation copy.
  static bool fillsItsBounds(const platform::Layer& layer, const platform::LayerProperties& shown);
  // The four corner squares of `frame` when `layer` has rounded corners (top left, top right,
  // bottom left, bottom right); none otherwise.
  static std::vector<platform::Rect> corners(platform::Rect frame, const platform::Layer& layer);
};

class VernaloWindowSubviewShares {
 public:
  struct Range {
    std::size_t begin = 0;
    std::size_t end = 0;  // one past the last
  };
  // What one direct subview of the window added to the walk.
  struct Share {
    std::shared_ptr<platform::View> view;
    Range rects;
    Range candidates;
    Range marks;
  };
  // A share with its place in the stacking order: (zPosition, index among the window layer's
  // sublayers), of the model and of the presentation copy; compared lexicographically.
  struct Placed {
    Share share;
    std::pair<double, std::size_t> model;
    std::pair<double, std::size_t> shown;
  };

  std::vector<Share> shares;  // one per direct subview, in subview order

  // The proposals of this walk, grouped by their set of uppers and ordered by it.
  std::vector<VernaloCoverProposal> proposals(const platform::Window& window,
                                              const std::vector<platform::Rect>& rects,
                                              const std::vector<VernaloTextCandidate>& candidates,
                                              const std::vector<platform::Rect>& marks) const;
};

}  // namespace vernalo
