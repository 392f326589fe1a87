/*
 * Works on a finished walk by index alone: items are named by their positions in its lists, and
 * filtering builds new lists, so the walk's indices stay valid between calls.
 */
#include "recording/privacy/VernaloMaskWalk.hpp"

#include "recording/privacy/VernaloMaskRectResolver.hpp"

namespace vernalo {

namespace {

// Indices count positions in `all`, not in the result: dropping {1} from {a, b, c} keeps a and c.
// An index past the end drops nothing.
template <class T>
std::vector<T> without(const std::vector<T>& all, const VernaloWalkItems::IndexSet& dropped) {
  if (dropped.empty()) return all;
  std::vector<T> kept;
  kept.reserve(all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (!dropped.contains(i)) kept.push_back(all[i]);
  }
  return kept;
}

}  // namespace

std::vector<std::pair<VernaloWalkItem, platform::Rect>> VernaloMaskWalk::itemRects(
    const VernaloWalkItems& items) const {
  std::vector<std::pair<VernaloWalkItem, platform::Rect>> out;
  out.reserve(items.count());
  using Kind = VernaloWalkItem::Kind;
  // `at` throws std::out_of_range for an index past the list, where `sourceOf` answers null.
  for (std::size_t i : items.rects) out.emplace_back(VernaloWalkItem{Kind::rect, i}, rects.at(i));
  for (std::size_t i : items.candidates)
    out.emplace_back(VernaloWalkItem{Kind::candidate, i}, candidates.at(i).rect);
  for (std::size_t i : items.marks) out.emplace_back(VernaloWalkItem{Kind::mark, i}, marks.at(i));
  return out;
}

const platform::View* VernaloMaskWalk::sourceOf(const VernaloWalkItem& item) const {
  const auto at = [&item](const std::vector<const platform::View*>& views) {
    return item.index < views.size() ? views[item.index] : nullptr;
  };
  switch (item.kind) {
    case VernaloWalkItem::Kind::rect:
      return at(sources.rects);
    case VernaloWalkItem::Kind::candidate:
      return at(sources.candidates);
    case VernaloWalkItem::Kind::mark:
      return at(sources.marks);
  }
  return nullptr;
}

// A marked element's rectangle and mark have separate indices, so `dropping` must name both: a
// mark kept alone would still remove texts its rectangle no longer hides.
VernaloMaskResolution VernaloMaskWalk::resolution(const VernaloWalkItems& dropping) const {
  return VernaloMaskResolution{
      without(rects, dropping.rects),
      VernaloMaskRectResolver::candidates(without(candidates, dropping.candidates),
                                          without(marks, dropping.marks))};
}

}  // namespace vernalo
