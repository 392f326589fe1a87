#pragma once
// Property animations of layers and the commit that makes presentation copies.
//
// A layer has a model (what the app set) and, once committed, a presentation (what the screen
// shows). Changes made during a main-loop turn are committed at its end (Transaction::commit, run
// by the platform after each turn and on every display frame): the presentation copies take the
// model's values. An animation starts when added (the clock's uptime). On each display frame the
// presentation of an animated layer moves along its animations; when an animation ends it is
// removed and the presentation shows the model again. Main thread.

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "vernalo/Export.hpp"
#include "vernalo/platform/dispatch/Clock.hpp"
#include "vernalo/platform/ui/Geometry.hpp"

namespace vernalo::platform {

using AnimatableValue = std::variant<double, Point, Size, Rect, Transform3D>;

enum class TimingFunction { linear, easeIn, easeOut, easeInEaseOut };

// Animates one property of a layer. Key paths: "opacity", "position", "bounds", "bounds.size",
// "transform", "zPosition", "cornerRadius", "borderWidth", "shadowOpacity", "shadowRadius". A
// missing fromValue starts from the value that shows when the animation is added (the model's
// before the layer's first commit); a missing toValue ends at the model's value.
struct VERNALO_EXPORT BasicAnimation {
  std::string keyPath;
  std::optional<AnimatableValue> fromValue;
  std::optional<AnimatableValue> toValue;
  Clock::Duration duration = std::chrono::milliseconds(250);
  TimingFunction timing = TimingFunction::linear;
  // Called once on the main thread: true when it ran to its end, false when removed early.
  std::function<void(bool finished)> completion;
};

// The value between `from` (progress 0) and `to` (progress 1); `to` when the kinds differ.
VERNALO_EXPORT AnimatableValue interpolate(const AnimatableValue& from, const AnimatableValue& to,
                                           double progress);
// The progress along `timing` at linear progress `t` in [0, 1].
VERNALO_EXPORT double applyTiming(TimingFunction timing, double t);

class VERNALO_EXPORT Transaction {
 public:
  // Lays out the windows' views that need it, then commits every pending change (presentation
  // copies, animation starts). The platform runs it
  // at the end of each main-loop turn in which something changed and on every display frame; a
  // test without a running main loop calls it itself. Main thread.
  static void commit();
  // Whether a change waits for the next commit. Main thread.
  static bool hasPendingChanges();
  // Moves every running animation to the clock's uptime; ended animations are removed and their
  // completions run. Run on each display frame while animations run. Main thread.
  static void advanceAnimations();
  // Layers with an animation under way.
  static std::size_t runningAnimationCount();
};

}  // namespace vernalo::platform
