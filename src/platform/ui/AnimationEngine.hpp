#pragma once
// The layers' commit and animation clock: which layers changed since the last commit, which run
// animations, and the display link that moves them. Internal to the UI layer. Main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ui/Animation.hpp"
#include "platform/ui/DisplayLink.hpp"
#include "platform/ui/Layer.hpp"

namespace vernalo::platform {

class Layer;

// The value of an animatable property by key path; nullopt for a key path that is not animatable.
std::optional<AnimatableValue> animatableValue(const LayerProperties& properties,
                                               std::string_view keyPath);
// Sets it; false (nothing changes) for an unknown key path or a value of another kind.
bool setAnimatableValue(LayerProperties& properties, std::string_view keyPath,
                        const AnimatableValue& value);

class AnimationEngine {
 public:
  static AnimationEngine& shared();

  // A layer's model changed: it is committed next time; a commit is booked for the end of the
  // main loop's turn when a loop runs.
  void noteChanged(Layer& layer);
  // Books a commit for the end of the main loop's turn (when a loop runs), for a change that
  // needs one but leaves the model as it is (a layout request).
  void bookCommit();
  // A layer has a new animation: frames are delivered until none runs.
  void noteAnimated(Layer& layer);
  // While `changes` runs, the model of every layer it changes is kept as it was before; answers
  // the layers changed with those values, in the order first changed.
  std::vector<std::pair<std::shared_ptr<Layer>, LayerProperties>> capture(
      const std::function<void()>& changes);
  void commit();
  bool hasPendingChanges() const { return !changed_.empty() || commitBooked_; }
  void advance();
  std::size_t runningCount() const;

 private:
  void ensureLink();
  void frame();
  void commitLayer(Layer& layer, Clock::Duration now);
  void commitTree(Layer& layer, Clock::Duration now);

  static constexpr std::size_t kPruneAt = 4096;
  std::vector<std::weak_ptr<Layer>> changed_;
  std::size_t pruneAt_ = kPruneAt;
  std::vector<std::weak_ptr<Layer>> animated_;
  std::shared_ptr<DisplayLink> link_;
  std::weak_ptr<Clock> linkClock_;  // the clock the link runs on
  bool commitBooked_ = false;
  // The capture under way (see capture()); null when none.
  std::vector<std::pair<std::shared_ptr<Layer>, LayerProperties>>* capture_ = nullptr;
};

}  // namespace vernalo::platform
