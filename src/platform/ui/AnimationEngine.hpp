#pragma once
// The layers' commit and animation clock: which layers changed since the last commit, which run
// animations, and the display link that moves them. Internal to the UI layer. Main thread.

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/ui/Animation.hpp"
#include "platform/ui/DisplayLink.hpp"

namespace vernalo::platform {

class Layer;
struct LayerProperties;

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
  // A layer has a new animation: frames are delivered until none runs.
  void noteAnimated(Layer& layer);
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
};

}  // namespace vernalo::platform
