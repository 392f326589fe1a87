/*
 * Walks the tree from the top, carrying down the rectangles drawn above the current node. At each
 * level a child is first tested as a whole subtree; if covered it is counted and dropped,
 * otherwise the same walk goes on among its children. The order of children is the drawing order,
 * later ones on top.
 */
#include "recording/capture/VernaloOcclusionCuller.hpp"

#include <algorithm>

namespace vernalo {
namespace {

// Edges included; a NaN coordinate is contained by nothing.
bool contains(const platform::Rect& outer, const platform::Rect& inner) {
  return inner.minX() >= outer.minX() && inner.maxX() <= outer.maxX() &&
         inner.minY() >= outer.minY() && inner.maxY() <= outer.maxY() && inner.width() >= 0 &&
         inner.height() >= 0;
}

}  // namespace

void VernaloOcclusionCuller::cullChildren(VernaloNodeAttributes& node,
                                          const std::vector<platform::Rect>& coveringRects,
                                          std::int64_t& culled) {
  if (node.children.empty()) return;
  auto& children = node.children;
  // The opaque frames after each index, built back to front and read as a suffix.
  std::vector<platform::Rect> laterOpaque;
  std::vector<std::size_t> laterCount(children.size(), 0);
  // For children A, B, C with B and C opaque, laterOpaque becomes C, B and laterCount 2, 1, 0: the
  // first laterCount[i] entries are the opaque frames drawn after child i.
  for (std::size_t i = children.size(); i-- > 0;) {
    laterCount[i] = laterOpaque.size();
    if (children[i].isOpaque) laterOpaque.push_back(children[i].frame);
  }
  std::vector<VernaloNodeAttributes> kept;
  kept.reserve(children.size());
  std::vector<platform::Rect> rects;
  for (std::size_t i = 0; i < children.size(); ++i) {
    rects.assign(coveringRects.begin(), coveringRects.end());
    // Later siblings in their order: the suffix of laterOpaque, reversed.
    for (std::size_t k = laterCount[i]; k-- > 0;) rects.push_back(laterOpaque[k]);
    if (isSubtreeFullyCovered(children[i], rects)) {
      culled += subtreeCount(children[i]);
      continue;
    }
    // The child's own frame is not in rects, since a node lies beneath its children and cannot
    // hide them.
    cullChildren(children[i], rects, culled);
    kept.push_back(std::move(children[i]));
  }
  children = std::move(kept);
}

bool VernaloOcclusionCuller::isSubtreeFullyCovered(const VernaloNodeAttributes& node,
                                                   const std::vector<platform::Rect>& rects) {
  if (rects.empty()) return false;
  const bool covered = std::any_of(rects.begin(), rects.end(), [&](const platform::Rect& rect) {
    return contains(rect, node.frame);
  });
  if (!covered) return false;
  // A child may reach outside its parent's frame, so a covered parent proves nothing about it; one
  // uncovered descendant keeps the whole chain above it.
  return std::all_of(
      node.children.begin(), node.children.end(),
      [&](const VernaloNodeAttributes& child) { return isSubtreeFullyCovered(child, rects); });
}

std::int64_t VernaloOcclusionCuller::subtreeCount(const VernaloNodeAttributes& node) {
  std::int64_t count = 1;
  for (const auto& child : node.children) count += subtreeCount(child);
  return count;
}

}  // namespace vernalo
