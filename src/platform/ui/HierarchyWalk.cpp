/*
 * Recursive walks over views and layers that copy each child list before descending, so the copy
 * also keeps the children alive during their visits.
 */
#include "platform/ui/HierarchyWalk.hpp"

namespace vernalo::platform {

namespace {

void walkView(View& view, double parentAlpha, const std::function<bool(View&, double)>& visit) {
  const double alpha = parentAlpha * view.alpha();
  if (!visit(view, alpha)) return;
  const auto children = view.subviews();  // a visit may change the list
  for (const auto& child : children) walkView(*child, alpha, visit);
}

}  // namespace

void walkViews(View& root, const std::function<bool(View&, double)>& visit) {
  walkView(root, 1.0, visit);
}

void walkLayers(Layer& root, const std::function<bool(Layer&)>& visit) {
  if (!visit(root)) return;
  const auto children = root.sublayers();  // a visit may change the list
  // Two passes over the same copy put the stand-alone layers ahead of view layers without
  // disturbing the order within either group.
  for (const auto& child : children)
    if (!child->isViewLayer()) walkLayers(*child, visit);
  for (const auto& child : children)
    if (child->isViewLayer()) walkLayers(*child, visit);
}

}  // namespace vernalo::platform
