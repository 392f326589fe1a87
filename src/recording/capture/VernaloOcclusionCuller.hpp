#pragma once
// Removes from a wireframe tree the subtrees that lie wholly under an opaque node drawn later (a
// later sibling of the node or of one of its ancestors), so hidden content neither travels nor is
// diffed. A node counts as covered only when one single opaque rectangle contains its frame (edges
// included), and a subtree only when every node in it is covered so.
//
// Stateless; the processor runs it on the processing queue. Recursion is as deep as the tree.

#include <cstdint>
#include <vector>

#include "platform/ui/Geometry.hpp"
#include "recording/model/VernaloNodeModel.hpp"

namespace vernalo {

struct VernaloOcclusionCuller {
  VernaloOcclusionCuller() = delete;

  // Drops the covered children of `node`, recursively, each child tested against `coveringRects`
  // and the frames of its opaque later siblings; adds the number of nodes dropped to `culled`.
  static void cullChildren(VernaloNodeAttributes& node,
                           const std::vector<platform::Rect>& coveringRects, std::int64_t& culled);
  // Whether one of `rects` contains the node's frame and, for each child, one of them (maybe
  // another) contains the child's subtree. False with no rectangles.
  static bool isSubtreeFullyCovered(const VernaloNodeAttributes& node,
                                    const std::vector<platform::Rect>& rects);
  // The nodes of the subtree, the node included.
  static std::int64_t subtreeCount(const VernaloNodeAttributes& node);
};

}  // namespace vernalo
