/*
 * Searches recursively from a controller for a transition that is animated; a null controller ends
 * the search with none.
 */
#include "recording/privacy/VernaloAnimatedTransition.hpp"

namespace vernalo {

std::optional<VernaloAnimatedTransition::Found> VernaloAnimatedTransition::active(
    const std::shared_ptr<platform::ViewController>& controller) {
  if (!controller) return std::nullopt;
  // A coordinator that is not animated does not count, and the search goes on below this
  // controller.
  if (auto coordinator = controller->transitionCoordinator();
      coordinator && coordinator->isAnimated()) {
    return Found{controller, std::move(coordinator)};
  }
  if (auto presented = controller->presentedViewController()) return active(presented);
  for (const auto& child : controller->children()) {
    if (auto found = active(child)) return found;
  }
  return std::nullopt;
}

}  // namespace vernalo
