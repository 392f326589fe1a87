/*
 * Interpolates layer properties along key paths and drives the commits and animation frames that
 * bring layer presentations up to date. A changed layer is marked dirty and listed, and one commit
 * is booked on the main queue while the main loop runs; the commit lays out the windows, then
 * commits the listed layers and the window trees at one clock reading. Animated layers are kept in
 * a second list, advanced on each tick of a display link that exists only while animations need
 * it. Both lists hold weak references, so neither keeps a layer alive, and both are swapped out
 * before being walked, so callbacks can add to them.
 */
#include "platform/ui/Animation.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/MainLoop.hpp"
#include "platform/ui/AnimationEngine.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Layer.hpp"
#include "platform/ui/MainThreadCheck.hpp"
#include "platform/ui/Window.hpp"

namespace vernalo::platform {

namespace {

// Not clamped: t outside 0 to 1 extrapolates. mix(10, 20, 0.25) gives 12.5.
double mix(double a, double b, double t) { return a + (b - a) * t; }

struct Mixer {
  double t;
  AnimatableValue operator()(double a, double b) const { return mix(a, b, t); }
  AnimatableValue operator()(Point a, Point b) const {
    return Point{mix(a.x, b.x, t), mix(a.y, b.y, t)};
  }
  AnimatableValue operator()(Size a, Size b) const {
    return Size{mix(a.width, b.width, t), mix(a.height, b.height, t)};
  }
  AnimatableValue operator()(const Rect& a, const Rect& b) const {
    // The Point and Size overloads return the variant, so the part is taken out again; the
    // argument types fix which alternative it holds.
    return Rect{std::get<Point>((*this)(a.origin, b.origin)),
                std::get<Size>((*this)(a.size, b.size))};
  }
  AnimatableValue operator()(const Transform3D& a, const Transform3D& b) const {
    Transform3D out;
    // The matrix is mixed element by element, not split into rotation and scale: halfway between
    // scales 1 and 3 the element is 2.
    for (std::size_t i = 0; i < out.m.size(); ++i) out.m[i] = mix(a.m[i], b.m[i], t);
    return out;
  }
  // Chosen when the two values differ in type, or share one without an overload above: there is no
  // blend, and the end value applies at any progress.
  template <class A, class B>
  AnimatableValue operator()(const A&, const B& b) const {
    return b;
  }
};

template <class T>
bool assign(T& field, const AnimatableValue& value) {
  // A value of another type leaves the field untouched and answers false; nothing is converted.
  if (const T* v = std::get_if<T>(&value)) {
    field = *v;
    return true;
  }
  return false;
}

}  // namespace

AnimatableValue interpolate(const AnimatableValue& from, const AnimatableValue& to,
                            double progress) {
  return std::visit(Mixer{progress}, from, to);
}

double applyTiming(TimingFunction timing, double t) {
  t = std::clamp(t, 0.0, 1.0);
  switch (timing) {
    case TimingFunction::linear:
      return t;
    case TimingFunction::easeIn:
      // Starts slowly: t = 0.5 gives 0.25, where easeOut gives 0.75.
      return t * t;
    case TimingFunction::easeOut:
      return t * (2 - t);
    case TimingFunction::easeInEaseOut:
      // Slow at both ends: t = 0.25 gives 0.0625 * 2.5 = 0.15625, and 0.5 stays 0.5.
      return t * t * (3 - 2 * t);
  }
  return t;
}

// The key paths here must match those of setAnimatableValue(), or a property could be read but not
// written back. An unknown path gives nullopt.
std::optional<AnimatableValue> animatableValue(const LayerProperties& p, std::string_view keyPath) {
  if (keyPath == "opacity") return p.opacity;
  if (keyPath == "position") return p.position;
  if (keyPath == "bounds") return p.bounds;
  if (keyPath == "bounds.size") return p.bounds.size;
  if (keyPath == "transform") return p.transform;
  if (keyPath == "zPosition") return p.zPosition;
  if (keyPath == "cornerRadius") return p.cornerRadius;
  if (keyPath == "borderWidth") return p.borderWidth;
  if (keyPath == "shadowOpacity") return p.shadowOpacity;
  if (keyPath == "shadowRadius") return p.shadowRadius;
  return std::nullopt;
}

bool setAnimatableValue(LayerProperties& p, std::string_view keyPath,
                        const AnimatableValue& value) {
  if (keyPath == "opacity") return assign(p.opacity, value);
  if (keyPath == "position") return assign(p.position, value);
  if (keyPath == "bounds") return assign(p.bounds, value);
  // Replaces the size alone; the origin of the bounds stays.
  if (keyPath == "bounds.size") return assign(p.bounds.size, value);
  if (keyPath == "transform") return assign(p.transform, value);
  if (keyPath == "zPosition") return assign(p.zPosition, value);
  if (keyPath == "cornerRadius") return assign(p.cornerRadius, value);
  if (keyPath == "borderWidth") return assign(p.borderWidth, value);
  if (keyPath == "shadowOpacity") return assign(p.shadowOpacity, value);
  if (keyPath == "shadowRadius") return assign(p.shadowRadius, value);
  return false;
}

void Transaction::commit() {
  checkMainThread("Transaction::commit");
  AnimationEngine::shared().commit();
}
bool Transaction::hasPendingChanges() { return AnimationEngine::shared().hasPendingChanges(); }
void Transaction::advanceAnimations() {
  checkMainThread("Transaction::advanceAnimations");
  AnimationEngine::shared().advance();
}
std::size_t Transaction::runningAnimationCount() {
  return AnimationEngine::shared().runningCount();
}

AnimationEngine& AnimationEngine::shared() {
  static auto* const engine = new AnimationEngine();  // never destroyed; main thread only
  return *engine;
}

std::vector<std::pair<std::shared_ptr<Layer>, LayerProperties>> AnimationEngine::capture(
    const std::function<void()>& changes) {
  std::vector<std::pair<std::shared_ptr<Layer>, LayerProperties>> captured;
  // Captures nest: an inner one collects its own changes, and the outer list takes over again once
  // it ends.
  auto* outer = std::exchange(capture_, &captured);
  changes();
  capture_ = outer;
  return captured;
}

void AnimationEngine::noteChanged(Layer& layer) {
  if (capture_ != nullptr) {
    auto owned = layer.weak_from_this().lock();
    // One entry per layer: the model copied at its first note in this capture stays, whatever is
    // noted later.
    if (owned && std::none_of(capture_->begin(), capture_->end(),
                              [&](const auto& entry) { return entry.first == owned; }))
      capture_->emplace_back(std::move(owned), layer.model_);
  }
  layer.dirty_ = true;
  if (!layer.listed_) {
    auto weak = layer.weak_from_this();
    // A layer still being made is not owned yet: the first commit of its tree takes it.
    if (!weak.expired()) {
      layer.listed_ = true;
      // Without a main loop nothing commits until someone asks: keep the list to live layers.
      if (changed_.size() >= pruneAt_) {
        std::erase_if(changed_, [](const auto& w) { return w.expired(); });
        // Doubling the threshold keeps pruning rare: with 300 live layers left, the next one comes
        // at 600 entries, or at kPruneAt if that is larger.
        pruneAt_ = std::max(kPruneAt, 2 * changed_.size());
      }
      changed_.push_back(std::move(weak));
    }
  }
  bookCommit();
}

void AnimationEngine::bookCommit() {
  // Further changes share the commit already booked. Without a main loop the flag stays clear, so
  // a later change can still book one.
  if (commitBooked_ || !MainLoop::isRunning()) return;
  commitBooked_ = true;
  DispatchQueue::main().async([] { AnimationEngine::shared().commit(); });
}

void AnimationEngine::noteAnimated(Layer& layer) {
  animated_.push_back(layer.weak_from_this());
  ensureLink();
}

void AnimationEngine::commitLayer(Layer& layer, Clock::Duration now) {
  // A running animation needs a new presentation even when the model has not changed.
  if (layer.dirty_ || !layer.presentation_ || !layer.animations_.empty()) {
    layer.commitAt(now);
    layer.dirty_ = false;
  }
  // The mask is not reached through sublayers_, so it is visited here, even when its owner needed
  // no commit.
  if (layer.mask_) commitLayer(*layer.mask_, now);
}

void AnimationEngine::commitTree(Layer& layer, Clock::Duration now) {
  commitLayer(layer, now);
  for (const auto& sublayer : layer.sublayers_) commitTree(*sublayer, now);
}

void AnimationEngine::commit() {
  // Cleared before layout, so that a change made from here on can book the next commit.
  commitBooked_ = false;
  // Layout first, as the platform lays out the windows' views before it commits their layers.
  const auto windows = Application::shared().windows();
  for (const auto& window : windows) window->layoutIfNeeded();
  const auto now = Clock::shared()->uptime();
  for (const auto& weak : std::exchange(changed_, {})) {
    if (auto layer = weak.lock()) {
      // Cleared before the layer is committed, so a change noted from then on lists it again.
      layer->listed_ = false;
      commitLayer(*layer, now);
    }
  }
  // Layers made before they were owned, and every layer of a tree added to a window, get their
  // first presentation here.
  for (const auto& window : windows) commitTree(*window->layer(), now);
}

void AnimationEngine::advance() {
  const auto now = Clock::shared()->uptime();
  std::vector<std::function<void(bool)>> ended;
  std::vector<std::weak_ptr<Layer>> still;
  for (const auto& weak : std::exchange(animated_, {})) {
    auto layer = weak.lock();
    if (!layer) continue;
    // noteAnimated() may list a layer several times; it is advanced once, and the duplicates are
    // dropped here.
    if (std::any_of(still.begin(), still.end(), [&](const auto& w) { return w.lock() == layer; }))
      continue;
    for (auto& completion : layer->advanceTo(now)) ended.push_back(std::move(completion));
    if (!layer->animations_.empty()) still.push_back(layer);
  }
  // Layers animated by a completion run below are listed again by it.
  for (auto& w : animated_) still.push_back(std::move(w));
  animated_ = std::move(still);
  // Run last, when the list is whole again: a completion may start an animation, which appends to
  // animated_.
  for (auto& completion : ended) completion(true);
}

std::size_t AnimationEngine::runningCount() const {
  std::size_t count = 0;
  for (const auto& weak : animated_)
    if (auto layer = weak.lock(); layer && !layer->animations_.empty()) ++count;
  return count;
}

void AnimationEngine::ensureLink() {
  auto clock = Clock::shared();
  // A link is reused only while it runs on the current shared clock; after a clock change it is
  // replaced.
  if (link_ && link_->isRunning() && linkClock_.lock() == clock) return;
  if (link_) link_->invalidate();
  link_ = DisplayLink::make([this](DisplayLink&) { frame(); });
  linkClock_ = clock;
  link_->start();
}

void AnimationEngine::frame() {
  commit();
  advance();
  // Checked after the completions ran, so an animation started by one keeps the link. Otherwise it
  // is dropped, and the next noteAnimated() makes a new one.
  if (runningCount() == 0 && link_) {
    link_->invalidate();
    link_.reset();
  }
}

}  // namespace vernalo::platform
