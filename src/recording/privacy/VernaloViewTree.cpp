/*
 * Answers ancestry and order questions by walking the live view tree. The common ancestor is found
 * by climbing superviews from one view, while both descendant queries rest on the same recursive
 * walk, the ranged one cutting its slice out of the full list. Nothing is kept between calls, and
 * the returned shared pointers hold their views alive.
 */
#include "recording/privacy/VernaloViewTree.hpp"

namespace vernalo {
namespace {

void collect(const platform::View& view, std::vector<std::shared_ptr<platform::View>>& out) {
  for (const auto& child : view.subviews()) {
    out.push_back(child);
    collect(*child, out);
  }
}

}  // namespace

std::shared_ptr<platform::View> vernaloNearestCommonAncestor(const platform::View& a,
                                                             const platform::View& b) {
  // `a` itself has no owner to hand out when it is a root held elsewhere; shared_from_this works
  // for every view made by the platform's factories.
  for (auto candidate = std::const_pointer_cast<platform::View>(a.shared_from_this()); candidate;
       candidate = candidate->superview()) {
    if (b.isDescendantOf(*candidate)) return candidate;
  }
  return nullptr;
}

std::vector<std::shared_ptr<platform::View>> vernaloDescendants(const platform::View& root) {
  std::vector<std::shared_ptr<platform::View>> out;
  collect(root, out);
  return out;
}

std::vector<std::shared_ptr<platform::View>> vernaloDescendants(const platform::View& root,
                                                                const platform::View& first,
                                                                const platform::View& last) {
  auto all = vernaloDescendants(root);
  std::size_t firstAt = all.size();
  std::size_t lastAt = all.size();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].get() == &first) firstAt = i;
    if (all[i].get() == &last) lastAt = i;
  }
  // The list's size stands for "not found", so passing `root` itself gives an empty result, as
  // does passing one view twice.
  if (firstAt == all.size() || lastAt == all.size() || firstAt >= lastAt) return {};
  // With `first` at 2 and `last` at 5 this copies entries 3 and 4; for neighbours the two
  // iterators meet and the result is empty.
  return {all.begin() + static_cast<std::ptrdiff_t>(firstAt) + 1,
          all.begin() + static_cast<std::ptrdiff_t>(lastAt)};
}

}  // namespace vernalo
