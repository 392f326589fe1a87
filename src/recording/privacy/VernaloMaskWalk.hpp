#pragma once
// What one mask walk of a window found before its screenshot is taken (see
// VernaloMaskRectResolver): the rectangles to black out, the texts to scan for personal data, the
// marks (rectangles of masked SwiftUI mask markers, each also among the rectangles), the places a
// higher top-level subview may cover (cover proposals), and whether the tree was seen changing
// after its last commit. Every rectangle is in the walked window's coordinates, in points; every
// list is in walk order (pre-order, back to front).
//
// Plain values; any thread once made.

#include <cstddef>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "platform/ui/Geometry.hpp"
#include "platform/ui/View.hpp"
#include "recording/model/VernaloCaptureContracts.hpp"

namespace vernalo {

// One item of a walk: an index into its rectangles, candidates or marks.
struct VernaloWalkItem {
  enum class Kind { rect, candidate, mark };
  Kind kind = Kind::rect;
  std::size_t index = 0;
  bool operator==(const VernaloWalkItem&) const = default;
};

struct VernaloWalkItemHash {
  std::size_t operator()(const VernaloWalkItem& item) const noexcept {
    // The kind first, then the index.
    return (std::hash<int>{}(static_cast<int>(item.kind)) * 31u) ^
           std::hash<std::size_t>{}(item.index);
  }
};

// A choice of items of one walk, as three ascending index sets.
struct VernaloWalkItems {
  using IndexSet = std::set<std::size_t>;
  IndexSet rects;
  IndexSet candidates;
  IndexSet marks;

  bool empty() const { return rects.empty() && candidates.empty() && marks.empty(); }
  std::size_t count() const { return rects.size() + candidates.size() + marks.size(); }
  bool operator==(const VernaloWalkItems&) const = default;
};

// Items of a lower top-level subview that lie wholly under opaque fills of the uppers. A proposal
// is checked on the rendered pixels before anything is withdrawn.
struct VernaloCoverProposal {
  std::vector<std::shared_ptr<platform::View>> uppers;  // bottom to top as shown
  VernaloWalkItems items;
};

// What is left of a walk once the proven covers are dropped.
struct VernaloMaskResolution {
  std::vector<platform::Rect> rects;
  std::vector<VernaloTextCandidate> candidates;
};

struct VernaloMaskWalk {
  // The view each item was taken for, list by list beside the items: the view whose layer holds a
  // stand-alone layer's item, the masked view for what it draws below it. Compared by identity
  // only, never followed: a cover proof asks whether the cover's own drawing holds that view.
  struct Sources {
    std::vector<const platform::View*> rects;
    std::vector<const platform::View*> candidates;
    std::vector<const platform::View*> marks;
  };

  std::vector<platform::Rect> rects;
  std::vector<VernaloTextCandidate> candidates;
  std::vector<platform::Rect> marks;
  Sources sources;
  std::vector<VernaloCoverProposal> proposals;
  bool changeSeen = false;

  // The view `item` was taken for; null when the walk did not say (a walk made by hand).
  const platform::View* sourceOf(const VernaloWalkItem& item) const;

  // The chosen items with their rectangles: rectangles, then candidates, then marks, each in
  // ascending index order. Indices must belong to this walk (a caller error otherwise).
  std::vector<std::pair<VernaloWalkItem, platform::Rect>> itemRects(
      const VernaloWalkItems& items) const;
  // The rectangles and candidates not in `dropping`, in order; candidates lying inside a kept mark
  // (grown by 0.01 pt) are dropped too, since the mark's mask hides them.
  VernaloMaskResolution resolution(const VernaloWalkItems& dropping) const;
};

}  // namespace vernalo
