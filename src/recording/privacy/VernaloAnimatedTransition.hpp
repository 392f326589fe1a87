#pragma once
// Finds an animated view-controller transition under a controller: its own, else one under the
// controller it presents, else one under its first child that has one. The screenshot backend
// refuses (or describes) passes that fall in one; the cover proposals make none during one.
//
// Main thread only.

#include <memory>
#include <optional>

#include "platform/ui/TransitionCoordinator.hpp"
#include "platform/ui/ViewController.hpp"

namespace vernalo {

struct VernaloAnimatedTransition {
  struct Found {
    std::shared_ptr<platform::ViewController> controller;
    std::shared_ptr<platform::TransitionCoordinator> coordinator;
  };

  VernaloAnimatedTransition() = delete;

  // The first animated transition found, or none.
  static std::optional<Found> active(const std::shared_ptr<platform::ViewController>& controller);
};

}  // namespace vernalo
