/*
 * Keeps a layer's model, the values set by callers, apart from its presentation, the values that
 * show. A change first goes through willChange, which reports the layer to the shared animation
 * engine; commitAt later copies the model into the presentation and lays the running animations
 * over it. advanceTo does the same as time moves on and drops the animations that have ended.
 * Superlayers own their sublayers and are pointed back to weakly, and coordinate conversions climb
 * those links to the outermost layer. Changes belong on the main thread.
 */
#include "platform/ui/Layer.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/ui/AnimationEngine.hpp"
#include "platform/ui/MainThreadCheck.hpp"
#include "platform/ui/OnScreen.hpp"
#include "platform/ui/View.hpp"

namespace vernalo::platform {

// The box is placed around the anchor point, transformed, then moved to the position. Bounds of
// 100 by 50 with anchor (0.5, 0.5) and position (50, 25) start at (-50, -25) and end at (0, 0).
// The origin of the bounds plays no part.
Rect LayerProperties::frame() const {
  const Rect local{{-anchorPoint.x * bounds.width(), -anchorPoint.y * bounds.height()},
                   bounds.size};
  const AffineTransform t =
      transform.affine().concat(AffineTransform::translation(position.x, position.y));
  return t.apply(local);
}

std::shared_ptr<Layer> Layer::make(std::shared_ptr<const ClassInfo> cls) {
  auto layer = std::make_shared<Layer>(std::move(cls));
  // Done after construction because the engine keeps weak pointers to layers, and none can be had
  // from an object whose constructor is still running.
  layer->noteMade();
  return layer;
}

void Layer::noteMade() {
  // A layer made on the main thread gets its first presentation at the next commit.
  if (onMainThreadForUi()) AnimationEngine::shared().noteChanged(*this);
}

Layer::Layer(std::shared_ptr<const ClassInfo> cls)
    : class_(cls ? std::move(cls) : ClassRegistry::shared().lookup(ClassRegistry::kLayer)) {}

Layer::~Layer() = default;

// Call this before writing the new value: a capture under way keeps the model as it was before the
// change, and would otherwise record the new one.
void Layer::willChange(const char* member) {
  checkMainThread(member);
  AnimationEngine::shared().noteChanged(*this);
}

void Layer::setFrame(Rect frame) {
  willChange("Layer::setFrame");
  model_.bounds.size = frame.size;
  // A frame at (10, 20) of 100 by 50 with anchor (0.5, 0.5) gives position (60, 45).
  model_.position = {frame.origin.x + model_.anchorPoint.x * frame.width(),
                     frame.origin.y + model_.anchorPoint.y * frame.height()};
  // With a transform in force the frame is its bounding box: move the position so the box's centre
  // lands on the frame's centre.
  if (!model_.transform.affine().isIdentity()) {
    // The bounds keep the requested size, so the box may be larger. With a scale of 2, anchor (0,
    // 0) and a frame of 100 by 50 at the origin, the box centre is (100, 50) and the frame centre
    // (25 below and 50 across) is (50, 25), so the position becomes (-50, -25).
    const Rect box = model_.frame();
    model_.position.x += frame.center().x - box.center().x;
    model_.position.y += frame.center().y - box.center().y;
  }
  setNeedsLayout();
}

void Layer::setBounds(Rect bounds) {
  willChange("Layer::setBounds");
  const bool resized = bounds.size != model_.bounds.size;
  model_.bounds = bounds;
  // Moving only the origin of the bounds, as scrolling does, asks for no layout.
  if (resized) setNeedsLayout();
}

void Layer::setPosition(Point position) { change(model_.position, position, "Layer::setPosition"); }

void Layer::setAnchorPoint(Point anchorPoint) {
  change(model_.anchorPoint, anchorPoint, "Layer::setAnchorPoint");
}

void Layer::setZPosition(double z) { change(model_.zPosition, z, "Layer::setZPosition"); }

void Layer::setTransform(const Transform3D& transform) {
  change(model_.transform, transform, "Layer::setTransform");
}

void Layer::setSublayerTransform(const Transform3D& transform) {
  change(model_.sublayerTransform, transform, "Layer::setSublayerTransform");
}

void Layer::setCompositingFilter(std::optional<std::string> filter) {
  change(compositingFilter_, std::move(filter), "Layer::setCompositingFilter");
}

namespace {

// From `layer` to the outermost superlayer, as the screen draws each layer on the way.
AffineTransform presentedToRoot(const Layer& layer) {
  AffineTransform t;
  for (const Layer* l = &layer;;) {
    auto up = l->superlayer();
    // The outermost layer's own position and transform are left out, so the result is in that
    // layer's own coordinates.
    if (!up) break;
    t = t.concat(onScreenToSuperlayer(*l));
    l = up.get();
  }
  return t;
}

}  // namespace

AffineTransform Layer::localToSuperlayer() const {
  auto super = superlayer_.lock();
  return toSuperlayer(model_, super ? &super->model_ : nullptr);
}

// Climbs with the model values, whereas presentedToRoot uses what shows; during an animation the
// two can differ. Each step is appended on the right, so the innermost transform applies first.
AffineTransform Layer::transformToRoot() const {
  AffineTransform t;
  for (const Layer* l = this;;) {
    auto up = l->superlayer_.lock();
    if (!up) break;
    t = t.concat(l->localToSuperlayer());
    l = up.get();
  }
  return t;
}

Rect Layer::convertPresentedRectTo(Rect rect, const Layer* to) const {
  const AffineTransform mine = presentedToRoot(*this);
  // Goes up to the outermost layer and down again through the inverse of the target's path. A null
  // target stops at the top.
  return (to == nullptr ? mine : mine.concat(presentedToRoot(*to).inverted())).apply(rect);
}

namespace {

// Both paths end at their own outermost layer, so the result is meaningful only when the two
// layers are in the same tree.
AffineTransform layerToLayer(const Layer& from, const Layer* to) {
  const AffineTransform mine = from.transformToRoot();
  return to == nullptr ? mine : mine.concat(to->transformToRoot().inverted());
}

}  // namespace

Point Layer::convertPointTo(Point point, const Layer* to) const {
  return layerToLayer(*this, to).apply(point);
}

Rect Layer::convertRectTo(Rect rect, const Layer* to) const {
  return layerToLayer(*this, to).apply(rect);
}

// A null source means that the point is already in the outermost layer's coordinates, so only the
// way down is applied.
Point Layer::convertPointFrom(Point point, const Layer* from) const {
  return from == nullptr ? transformToRoot().inverted().apply(point)
                         : layerToLayer(*from, this).apply(point);
}

Rect Layer::convertRectFrom(Rect rect, const Layer* from) const {
  return from == nullptr ? transformToRoot().inverted().apply(rect)
                         : layerToLayer(*from, this).apply(rect);
}

void Layer::setOpacity(double opacity) { change(model_.opacity, opacity, "Layer::setOpacity"); }

void Layer::setHidden(bool hidden) { change(model_.hidden, hidden, "Layer::setHidden"); }

void Layer::setMasksToBounds(bool masks) {
  change(model_.masksToBounds, masks, "Layer::setMasksToBounds");
}

void Layer::setCornerRadius(double radius) {
  change(model_.cornerRadius, radius, "Layer::setCornerRadius");
}

void Layer::setBorderWidth(double width) {
  change(model_.borderWidth, width, "Layer::setBorderWidth");
}

void Layer::setBorderColor(std::shared_ptr<const Color> color) {
  change(model_.borderColor, std::move(color), "Layer::setBorderColor");
}

void Layer::setBackgroundColor(std::shared_ptr<const Color> color) {
  change(model_.backgroundColor, std::move(color), "Layer::setBackgroundColor");
}

void Layer::setShadowColor(std::shared_ptr<const Color> color) {
  change(model_.shadowColor, std::move(color), "Layer::setShadowColor");
}

void Layer::setShadowOpacity(double opacity) {
  change(model_.shadowOpacity, opacity, "Layer::setShadowOpacity");
}

void Layer::setShadowRadius(double radius) {
  change(model_.shadowRadius, radius, "Layer::setShadowRadius");
}

void Layer::setShadowOffset(Size offset) {
  change(model_.shadowOffset, offset, "Layer::setShadowOffset");
}

void Layer::setContents(std::shared_ptr<const Image> contents) {
  change(model_.contents, std::move(contents), "Layer::setContents");
}

void Layer::setMask(std::shared_ptr<Layer> mask) {
  willChange("Layer::setMask");
  // A layer that held itself as mask would own itself through the shared pointer and never be
  // freed.
  if (mask.get() == this) return;
  mask_ = std::move(mask);
}

void Layer::setFilters(std::vector<std::string> filters) {
  change(filters_, std::move(filters), "Layer::setFilters");
}

// The name is not part of what is drawn, so no commit is booked.
void Layer::setName(std::string name) {
  checkMainThread("Layer::setName");
  name_ = std::move(name);
}

void Layer::setContentsScale(double scale) {
  willChange("Layer::setContentsScale");
  // Zero, negative and not-a-number scales fail this test, and the previous scale stays.
  if (scale > 0) contentsScale_ = scale;
}

void Layer::addSublayer(std::shared_ptr<Layer> layer) {
  insertSublayer(std::move(layer), sublayers_.size());
}

void Layer::insertSublayer(std::shared_ptr<Layer> layer, std::size_t index) {
  willChange("Layer::insertSublayer");
  if (!layer) return;
  // The walk starts at this layer itself, so adding a layer to itself is refused as well as adding
  // one of its ancestors.
  for (const Layer* up = this; up != nullptr; up = up->superlayer_.lock().get())
    if (up == layer.get()) return;  // would make a cycle
  insertAt(std::move(layer), index);
}

// Expects a non-null layer already checked for cycles. The layer is taken out of its old
// superlayer first, so it sits in one list at a time; the argument keeps it alive in between.
void Layer::insertAt(std::shared_ptr<Layer> layer, std::size_t index) {
  if (auto old = layer->superlayer_.lock()) {
    auto& list = old->sublayers_;
    auto found = std::find(list.begin(), list.end(), layer);
    if (found != list.end()) {
      // Erasing an earlier entry shifts the later ones down. In A, B, C, moving A to index 2
      // becomes index 1 of B, C, giving B, A, C: A still lands before C, the layer that was at
      // index 2.
      if (old.get() == this && static_cast<std::size_t>(found - list.begin()) < index) --index;
      list.erase(found);
    }
  }
  layer->superlayer_ = weak_from_this();
  // An index past the end appends.
  index = std::min(index, sublayers_.size());
  sublayers_.insert(sublayers_.begin() + static_cast<std::ptrdiff_t>(index), std::move(layer));
}

void Layer::removeFromSuperlayer() {
  willChange("Layer::removeFromSuperlayer");
  auto old = superlayer_.lock();
  superlayer_.reset();
  if (!old) return;
  auto& list = old->sublayers_;
  auto found = std::find_if(list.begin(), list.end(), [this](auto& l) { return l.get() == this; });
  // The old superlayer may hold the last reference to this layer, so the erase comes last and
  // nothing touches the members after it.
  if (found != list.end()) list.erase(found);
}

// The view is held weakly, while the flag is separate and stays set when the view is gone.
void Layer::linkToView(const std::shared_ptr<View>& view) {
  delegate_ = view;
  isViewLayer_ = true;
}

void Layer::setNeedsLayout() {
  checkMainThread("Layer::setNeedsLayout");
  needsLayout_ = true;
  AnimationEngine::shared().bookCommit();
}

void Layer::layoutIfNeeded() {
  checkMainThread("Layer::layoutIfNeeded");
  // A living view takes over the whole layout. Otherwise the sublayers are visited whether or not
  // this layer's own flag was set, since one deeper down may need layout.
  if (auto view = delegate_.lock()) {
    view->layoutIfNeeded();
    return;
  }
  needsLayout_ = false;
  const auto children = sublayers_;  // layout may change the list
  for (const auto& sublayer : children) sublayer->layoutIfNeeded();
}

void Layer::setNeedsDisplay() {
  willChange("Layer::setNeedsDisplay");
  needsDisplay_ = true;
}

void Layer::addAnimation(BasicAnimation animation, std::string key) {
  willChange("Layer::addAnimation");
  // An animation under the same key is replaced, and its completion hears false before the new one
  // starts.
  removeAnimation(key);
  // It starts now; without a from value it starts from what shows.
  const auto now = Clock::shared()->uptime();
  // Removing the old animation leaves the presentation as last drawn. If opacity shows 0.5 halfway
  // through, a replacement without a from value starts at 0.5. Before the first commit the model
  // is used instead. This must be read before the animation is moved into the list.
  auto from = animation.fromValue
                  ? animation.fromValue
                  : animatableValue(presentation_ ? *presentation_ : model_, animation.keyPath);
  animations_.push_back(RunningAnimation{std::move(animation), std::move(key), now, from});
  AnimationEngine::shared().noteAnimated(*this);
}

void Layer::removeAnimation(std::string_view key) {
  checkMainThread("Layer::removeAnimation");
  auto found = std::find_if(animations_.begin(), animations_.end(),
                            [&](const RunningAnimation& a) { return a.key == key; });
  if (found == animations_.end()) return;
  // The completion is moved out and called last because it may add or remove animations, which
  // would invalidate the iterator.
  auto completion = std::move(found->animation.completion);
  animations_.erase(found);
  // The next commit takes the animated value back to the model's; before a first commit there is
  // nothing to take back.
  if (presentation_) AnimationEngine::shared().noteChanged(*this);
  if (completion) completion(false);
}

void Layer::removeAllAnimations() {
  // Removing one at a time lets each completion hear false, and the front is read afresh because a
  // completion may change the list.
  checkMainThread("Layer::removeAllAnimations");
  while (!animations_.empty()) removeAnimation(std::string(animations_.front().key));
}

std::vector<std::string> Layer::animationKeys() const {
  std::vector<std::string> keys;
  for (const auto& a : animations_) keys.push_back(a.key);
  return keys;
}

// The copy must come first: applyAnimations writes into the presentation and needs it to exist.
void Layer::commitAt(Clock::Duration now) {
  presentation_ = model_;
  committedMask_ = mask_;
  applyAnimations(now);
}

// False before the first commit. A property under animation is skipped, since its presentation
// differs from the model by design. Only the properties compared below count; a new background
// colour, border or shadow does not make this true.
bool Layer::changedSinceCommit() const {
  if (!presentation_) return false;
  const LayerProperties& shown = *presentation_;
  const auto animated = [this](std::string_view keyPath) {
    return std::any_of(animations_.begin(), animations_.end(), [&](const RunningAnimation& a) {
      const std::string& path = a.animation.keyPath;
      // An animation of the size alone also moves the bounds away from the model, so it counts for
      // the whole of them.
      return path == keyPath || (keyPath == "bounds" && path == "bounds.size");
    });
  };
  // Compared bit for bit: the commit copies the model, so a value not set since is the same to the
  // bit (not-a-number included).
  const auto same = [](const auto& a, const auto& b) {
    static_assert(std::is_trivially_copyable_v<std::remove_cvref_t<decltype(a)>>);
    // Unlike ==, this tells 0.0 from -0.0 and finds a not-a-number equal to its own copy.
    return std::memcmp(&a, &b, sizeof a) == 0;
  };
  const auto differs = [&](const auto& model, const auto& drawn, std::string_view keyPath) {
    return !same(model, drawn) && (animations_.empty() || !animated(keyPath));
  };
  return differs(model_.bounds, shown.bounds, "bounds") ||
         differs(model_.position, shown.position, "position") ||
         !same(model_.anchorPoint, shown.anchorPoint) ||
         differs(model_.transform, shown.transform, "transform") ||
         !same(model_.sublayerTransform, shown.sublayerTransform) ||
         model_.masksToBounds != shown.masksToBounds ||
         differs(model_.cornerRadius, shown.cornerRadius, "cornerRadius") ||
         model_.hidden != shown.hidden || differs(model_.opacity, shown.opacity, "opacity") ||
         model_.contents != shown.contents || mask_ != committedMask_;
}

// Needs a presentation freshly copied from the model. Animations are applied in list order, so the
// later of two on one key path wins. One without a from value, such as for a key path that cannot
// be animated, draws nothing but still runs its time.
void Layer::applyAnimations(Clock::Duration now) {
  for (const auto& running : animations_) {
    if (!running.from) continue;
    const auto duration = running.animation.duration;
    // After 50 ms of a 200 ms animation t is 0.25. A duration of zero or less goes straight to the
    // end, which also avoids dividing by zero.
    const double t = duration.count() <= 0
                         ? 1.0
                         : std::clamp(static_cast<double>((now - running.beginTime).count()) /
                                          static_cast<double>(duration.count()),
                                      0.0, 1.0);
    // Without a to value the animation heads for the model's current value, even if that changes
    // on the way.
    const auto to = running.animation.toValue ? running.animation.toValue
                                              : animatableValue(model_, running.animation.keyPath);
    if (!to) continue;
    setAnimatableValue(*presentation_, running.animation.keyPath,
                       interpolate(*running.from, *to, applyTiming(running.animation.timing, t)));
  }
}

// Ended animations are erased before the presentation is rebuilt, so their properties show the
// model again. Completions are returned, not called, because one that changed the list would break
// this loop.
std::vector<std::function<void(bool)>> Layer::advanceTo(Clock::Duration now) {
  std::vector<std::function<void(bool)>> ended;
  for (auto it = animations_.begin(); it != animations_.end();) {
    if (now - it->beginTime >= it->animation.duration) {
      if (it->animation.completion) ended.push_back(std::move(it->animation.completion));
      it = animations_.erase(it);
    } else {
      ++it;
    }
  }
  // A layer not yet committed stays without a presentation. For the others, model values set since
  // the last commit show from this frame on.
  if (presentation_) {
    presentation_ = model_;
    committedMask_ = mask_;
    applyAnimations(now);
  }
  return ended;
}

std::shared_ptr<TextLayer> TextLayer::make() {
  auto layer = std::make_shared<TextLayer>();
  layer->noteMade();
  return layer;
}

TextLayer::TextLayer() : Layer(ClassRegistry::shared().lookup(ClassRegistry::kTextLayer)) {}

// The text lives outside the model, so redrawing is requested explicitly, even when the new string
// equals the old.
void TextLayer::setString(std::string text) {
  willChange("TextLayer::setString");
  string_ = std::move(text);
  setNeedsDisplay();
}

void TextLayer::setFontSize(double size) { change(fontSize_, size, "TextLayer::setFontSize"); }

void TextLayer::setForegroundColor(std::shared_ptr<const Color> color) {
  change(foregroundColor_, std::move(color), "TextLayer::setForegroundColor");
}

void TextLayer::setWrapped(bool wrapped) { change(wrapped_, wrapped, "TextLayer::setWrapped"); }

}  // namespace vernalo::platform
