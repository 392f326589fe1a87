#pragma once
// Small view-tree questions of the marker views. Main thread.

#include <memory>
#include <vector>

#include "platform/ui/View.hpp"

namespace vernalo {

// The nearest view that is `a` or an ancestor of it and also `b` or an ancestor of it; null when
// they share none.
std::shared_ptr<platform::View> vernaloNearestCommonAncestor(const platform::View& a,
                                                             const platform::View& b);
// Every view below `root` in depth-first pre-order (subviews back to front, each followed by its
// own descendants); `root` itself is not included.
std::vector<std::shared_ptr<platform::View>> vernaloDescendants(const platform::View& root);
// The descendants of `root` strictly after `first` and strictly before `last`; empty when either
// is not a descendant or `first` does not come before `last`.
std::vector<std::shared_ptr<platform::View>> vernaloDescendants(const platform::View& root,
                                                                const platform::View& first,
                                                                const platform::View& last);

}  // namespace vernalo
