/*
 * Keeps a tree of views in step with a tree of layers. Each view holds one layer, which stores its
 * geometry and much of its appearance, and changes to subviews_ are mirrored in that layer's
 * sublayers by placeLayer(). insertSubview() and removeFromSuperview() wrap a change in will and
 * did callbacks. Conversions between views go through their roots, and layout runs from a view
 * downwards, with layoutSubviews() called through MethodHooks. A view must be owned by a
 * shared_ptr before it joins a tree.
 */
#include "platform/ui/View.hpp"

#include <algorithm>
#include <utility>

#include "platform/ui/AnimationEngine.hpp"
#include "platform/ui/MainThreadCheck.hpp"
#include "platform/ui/ViewController.hpp"
#include "platform/ui/Window.hpp"

namespace vernalo::platform {

HookToken View::subscribeLayout(std::string_view selector, LayoutHook hook,
                                std::string_view className) {
  return MethodHooks::shared().subscribe<LayoutHook>(className, selector, std::move(hook));
}

void View::registerPlatformMethods() {
  // The static initialiser registers the entries once, however many views are made and on whatever
  // threads.
  static const bool registered = [] {
    auto& hooks = MethodHooks::shared();
    for (const char* selector : {kLayoutSublayersOfLayer, kLayoutSubviews})
      hooks.addEntry(ClassRegistry::kView, selector);
    for (const char* selector :
         {ViewController::kViewWillAppear, ViewController::kViewDidAppear,
          ViewController::kViewWillDisappear, ViewController::kViewDidDisappear})
      hooks.addEntry(ClassRegistry::kViewController, selector);
    return true;
  }();
  (void)registered;
}

std::shared_ptr<View> View::make(Rect frame, std::shared_ptr<const ClassInfo> cls) {
  return std::make_shared<View>(frame, std::move(cls));
}

View::View(Rect frame, std::shared_ptr<const ClassInfo> cls)
    : View(frame, std::move(cls), nullptr) {}

// A null class falls back to the registry's own view class and a null layer to a plain new one;
// the constructor above passes null for the layer.
View::View(Rect frame, std::shared_ptr<const ClassInfo> cls, std::shared_ptr<Layer> layer)
    : class_(cls ? std::move(cls) : ClassRegistry::shared().lookup(ClassRegistry::kView)),
      layer_(layer ? std::move(layer) : Layer::make()) {
  registerPlatformMethods();
  layer_->setFrame(frame);
}

View::~View() = default;

const std::shared_ptr<Layer>& View::layer() const {
  ensureLayerLinked();
  return layer_;
}

// Links the layer to its view when first needed and not in the constructor, because
// weak_from_this() is empty until a shared_ptr owns the view. If none does yet, layerLinked_ stays
// false and a later call tries again.
void View::ensureLayerLinked() const {
  if (layerLinked_) return;
  auto self = std::const_pointer_cast<View>(weak_from_this().lock());
  if (!self) return;  // not owned yet
  layer_->linkToView(self);
  layerLinked_ = true;
}

// ---- geometry ----

Rect View::frame() const { return layer_->frame(); }

void View::setFrame(Rect frame) {
  checkMainThread("View::setFrame");
  const Size old = layer_->bounds().size;
  layer_->setFrame(frame);
  // Compares the layer's bounds before and after instead of `frame`, whose size differs from the
  // bounds' under a scale or rotation. A mere move needs no layout.
  if (layer_->bounds().size != old) setNeedsLayout();
}

Rect View::bounds() const { return layer_->bounds(); }

void View::setBounds(Rect bounds) {
  checkMainThread("View::setBounds");
  const Size old = layer_->bounds().size;
  layer_->setBounds(bounds);
  // A new origin alone asks for no layout, as the subviews keep their places in this view's
  // coordinates.
  if (bounds.size != old) setNeedsLayout();
}

Point View::center() const { return layer_->position(); }

void View::setCenter(Point center) {
  checkMainThread("View::setCenter");
  layer_->setPosition(center);
}

void View::setTransform(const AffineTransform& transform) {
  checkMainThread("View::setTransform");
  transform_ = transform;
  layer_->setTransform(Transform3D::fromAffine(transform));
}

// ---- hierarchy ----

std::shared_ptr<Window> View::window() const { return const_cast<View&>(root()).asWindow(); }

// A view without a superview is its own root. window() asks the root, so a view has a window only
// when its topmost ancestor is one.
const View& View::root() const {
  const View* top = this;
  while (auto up = top->superview_.lock()) top = up.get();
  return *top;
}

// A view counts as its own descendant; insertSubview() relies on this to refuse adding a view to
// itself.
bool View::isDescendantOf(const View& other) const {
  for (const View* v = this; v != nullptr; v = v->superview_.lock().get())
    if (v == &other) return true;
  return false;
}

void View::addSubview(const std::shared_ptr<View>& view) { insertSubview(view, subviews_.size()); }

void View::insertSubview(const std::shared_ptr<View>& view, std::size_t index) {
  checkMainThread("View::insertSubview");
  if (!view || isDescendantOf(*view)) return;  // itself or an ancestor: a cycle
  ensureLayerLinked();
  view->ensureLayerLinked();
  auto self = shared_from_this();
  // Both windows are read before anything moves, as window() follows the superview links that
  // change below.
  auto oldWindow = view->window();
  auto newWindow = window();
  // Callbacks come in a fixed order: will move to superview, will move to window, the change
  // itself, did move to superview, did move to window. The window pair is left out when the window
  // stays the same.
  view->willMoveToSuperview(self);
  if (oldWindow != newWindow) view->moveToWindow(oldWindow, newWindow, true);
  // The view leaves its old superview's list directly, not through removeFromSuperview(), so a
  // move does not also report a removal.
  if (auto old = view->superview_.lock()) {
    auto& list = old->subviews_;
    auto found = std::find(list.begin(), list.end(), view);
    if (found != list.end()) {
      // Taking the view out shifts later siblings down by one. With [A, B, C], inserting A at 2
      // becomes index 1 and gives [B, A, C], so A still lands before C.
      if (old == self && static_cast<std::size_t>(found - list.begin()) < index) --index;
      list.erase(found);
    }
  }
  // Clamped only now, since the callbacks above may have changed the list; too large an index
  // means the front.
  index = std::min(index, subviews_.size());
  subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), view);
  view->superview_ = self;
  // Needs the view to be in subviews_ already, because the layer's place is worked out from its
  // neighbours there.
  placeLayer(*view);
  setNeedsLayout();
  view->didMoveToSuperview();
  if (oldWindow != newWindow) view->moveToWindow(oldWindow, newWindow, false);
}

// The index is counted with `view` still in the list, and insertSubview() corrects it: in [A, B,
// C], A above B asks for 2, becomes 1 and gives [B, A, C]. If `sibling` is not a subview here,
// `view` goes to the front.
void View::insertSubviewAbove(const std::shared_ptr<View>& view, const View& sibling) {
  auto found = std::find_if(subviews_.begin(), subviews_.end(),
                            [&](const auto& v) { return v.get() == &sibling; });
  insertSubview(view, found == subviews_.end()
                          ? subviews_.size()
                          : static_cast<std::size_t>(found - subviews_.begin()) + 1);
}

// If `sibling` is not a subview here, `view` goes to the back, the opposite end from
// insertSubviewAbove().
void View::insertSubviewBelow(const std::shared_ptr<View>& view, const View& sibling) {
  auto found = std::find_if(subviews_.begin(), subviews_.end(),
                            [&](const auto& v) { return v.get() == &sibling; });
  insertSubview(view,
                found == subviews_.end() ? 0 : static_cast<std::size_t>(found - subviews_.begin()));
}

// Puts the view's layer where its place in subviews_ calls for. The layer may also hold sublayers
// that belong to no view, so the two lists can have different indexes and the place is found from
// a neighbour's layer. `view` must be in subviews_.
void View::placeLayer(const View& view) {
  auto& sublayers = layer_->sublayers_;
  const auto& moving = view.layer_;
  // Taken out first, so that the neighbours' positions are counted without it.
  if (auto found = std::find(sublayers.begin(), sublayers.end(), moving); found != sublayers.end())
    sublayers.erase(found);
  const auto at = std::find_if(subviews_.begin(), subviews_.end(),
                               [&](const auto& v) { return v.get() == &view; });
  // Stays at the end when there is no neighbour or the neighbour's layer is not among the
  // sublayers.
  std::size_t index = sublayers.size();
  auto indexOf = [&](const View& sibling) {
    return std::find(sublayers.begin(), sublayers.end(), sibling.layer_);
  };
  // Goes right above the view beneath. With sublayers [x, a, c], where x has no view, and subviews
  // [A, B, C], b gets index 2 and the result is [x, a, b, c]. Only the first subview looks to the
  // one above it.
  if (at != subviews_.begin()) {
    if (auto below = indexOf(**std::prev(at)); below != sublayers.end())
      index = static_cast<std::size_t>(below - sublayers.begin()) + 1;
  } else if (std::next(at) != subviews_.end()) {
    if (auto above = indexOf(**std::next(at)); above != sublayers.end())
      index = static_cast<std::size_t>(above - sublayers.begin());
  }
  layer_->insertAt(moving, index);
}

void View::removeFromSuperview() {
  checkMainThread("View::removeFromSuperview");
  auto old = superview_.lock();
  if (!old) return;
  // The superview's list may hold the last reference, and the callbacks after the removal still
  // need this view.
  auto keep = shared_from_this();
  // Read while the view is still linked; afterwards window() would no longer find it. Without a
  // window, the window callbacks are skipped.
  auto oldWindow = window();
  willMoveToSuperview(nullptr);
  if (oldWindow) moveToWindow(oldWindow, nullptr, true);
  old->removeSubview(*this);
  superview_.reset();
  // The layer is removed only if it still sits in the old superview's layer, so one that was moved
  // elsewhere stays there.
  if (layer_->superlayer() == old->layer_) layer_->removeFromSuperlayer();
  old->setNeedsLayout();
  didMoveToSuperview();
  if (oldWindow) moveToWindow(oldWindow, nullptr, false);
}

void View::removeSubview(const View& view) {
  auto found = std::find_if(subviews_.begin(), subviews_.end(),
                            [&](const auto& v) { return v.get() == &view; });
  if (found != subviews_.end()) subviews_.erase(found);
}

void View::bringSubviewToFront(const View& view) {
  checkMainThread("View::bringSubviewToFront");
  auto found = std::find_if(subviews_.begin(), subviews_.end(),
                            [&](const auto& v) { return v.get() == &view; });
  if (found == subviews_.end()) return;
  // Rotating keeps the others in order: bringing B to the front of [A, B, C, D] gives [A, C, D,
  // B]. The view does not leave the tree, so no callbacks run.
  std::rotate(found, std::next(found), subviews_.end());
  placeLayer(view);
}

void View::sendSubviewToBack(const View& view) {
  checkMainThread("View::sendSubviewToBack");
  auto found = std::find_if(subviews_.begin(), subviews_.end(),
                            [&](const auto& v) { return v.get() == &view; });
  if (found == subviews_.end()) return;
  // Sending C to the back of [A, B, C, D] gives [C, A, B, D].
  std::rotate(subviews_.begin(), found, std::next(found));
  placeLayer(view);
}

void View::moveToWindow(const std::shared_ptr<Window>& oldWindow,
                        const std::shared_ptr<Window>& newWindow, bool before) {
  (void)oldWindow;
  // One call does one phase for the whole subtree, each view before its subviews: the will
  // callbacks when `before` is true, the did callbacks otherwise.
  if (before) {
    willMoveToWindow(newWindow);
  } else {
    didMoveToWindow();
  }
  const auto children = subviews_;  // a callback may change the list
  for (const auto& child : children) child->moveToWindow(oldWindow, newWindow, before);
}

// ---- coordinates ----

AffineTransform View::localToSuperview() const { return layer_->localToSuperlayer(); }

// Chains the steps from this view up to the root. The root's own placement is left out, so the
// result is in the root's coordinates, and for a root it is the identity.
AffineTransform View::transformToRoot() const {
  AffineTransform t;
  for (const View* v = this;;) {
    auto up = v->superview_.lock();
    if (!up) break;
    t = t.concat(v->localToSuperview());
    v = up.get();
  }
  return t;
}

Point View::convertPointTo(Point point, const View* to) const {
  return convertTransform(to).apply(point);
}

Point View::convertPointFrom(Point point, const View* from) const {
  // A null view stands for the root's coordinates, so the way from there is the inverse of the way
  // up.
  if (from == nullptr) return transformToRoot().inverted().apply(point);
  return from->convertTransform(this).apply(point);
}

Rect View::convertRectTo(Rect rect, const View* to) const {
  return convertTransform(to).apply(rect);
}

Rect View::convertRectFrom(Rect rect, const View* from) const {
  if (from == nullptr) return transformToRoot().inverted().apply(rect);
  return from->convertTransform(this).apply(rect);
}

AffineTransform View::convertTransform(const View* to) const {
  const AffineTransform mine = transformToRoot();
  if (to == nullptr) return mine;
  const View& myRoot = root();
  const View& theirRoot = to->root();
  const AffineTransform theirs = to->transformToRoot();
  // Goes up to the shared root and down again: if this view sits at (10, 20) in the root and the
  // other at (4, 5), the point (0, 0) becomes (10, 20) and then (6, 15).
  if (&myRoot == &theirRoot) return mine.concat(theirs.inverted());
  // Different trees meet in the screen's coordinates: a window's frame is in the screen's.
  auto toScreen = [](const View& root, const AffineTransform& toRoot) {
    // A root that is not a window has no frame on the screen, so its own coordinates are taken as
    // the screen's.
    return root.isWindow() ? toRoot.concat(root.localToSuperview()) : toRoot;
  };
  return toScreen(myRoot, mine).concat(toScreen(theirRoot, theirs).inverted());
}

// ---- animation ----

void View::animate(Clock::Duration duration, const std::function<void()>& changes,
                   std::function<void(bool)> completion) {
  checkMainThread("View::animate");
  // Shared by the end blocks of all animations added below. `left` counts those still to end, and
  // `finished` turns false for good once one of them ends unfinished.
  struct Pending {
    int left = 0;
    bool finished = true;
    std::function<void(bool)> completion;
  };
  auto pending = std::make_shared<Pending>();
  pending->completion = std::move(completion);
  auto onEnd = [pending](bool finished) {
    pending->finished = pending->finished && finished;
    if (--pending->left == 0 && pending->completion) pending->completion(pending->finished);
  };
  std::vector<std::pair<std::shared_ptr<Layer>, std::string>> added;
  // capture() runs `changes` and yields the layers with their state from before, which is compared
  // here with the model as it is now.
  for (auto& [layer, before] : AnimationEngine::shared().capture(changes)) {
    for (const char* keyPath : {"position", "bounds", "opacity", "transform", "cornerRadius"}) {
      auto from = animatableValue(before, keyPath);
      // Skips a property without a starting value or with the same value as before, so a change of
      // opacity alone adds one animation.
      if (!from || *from == animatableValue(layer->model(), keyPath)) continue;
      // Counted before the animation is added, because its end block counts down.
      ++pending->left;
      layer->addAnimation(
          {keyPath, from, std::nullopt, duration, TimingFunction::easeInEaseOut, onEnd}, keyPath);
    }
  }
  // If nothing changed, no end block will ever run, so the completion is called here, as finished.
  if (pending->left == 0 && pending->completion) pending->completion(true);
}

// ---- hit testing ----

std::shared_ptr<View> View::hitTest(Point point) {
  // A view refused here takes its whole subtree with it, whatever the subviews' own settings.
  if (isHidden() || !userInteractionEnabled_ || !isVisibleAlpha(alpha())) return nullptr;
  // A subview reaching outside these bounds gets no hits there, even when it is not clipped.
  if (!pointInside(point)) return nullptr;
  // Later subviews lie on top, so the search runs from the last to the first and the topmost hit
  // wins.
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
    const auto& child = *it;
    // localToSuperview() maps from the child outwards, so its inverse brings the point into the
    // child's coordinates.
    const Point inChild = child->localToSuperview().inverted().apply(point);
    if (auto hit = child->hitTest(inChild)) return hit;
  }
  return shared_from_this();
}

bool View::pointInside(Point point) const { return bounds().contains(point); }

void View::setUserInteractionEnabled(bool enabled) {
  checkMainThread("View::setUserInteractionEnabled");
  userInteractionEnabled_ = enabled;
}

// ---- appearance ----

bool View::isHidden() const { return layer_->isHidden(); }
void View::setHidden(bool hidden) { layer_->setHidden(hidden); }
double View::alpha() const { return layer_->opacity(); }
void View::setAlpha(double alpha) { layer_->setOpacity(alpha); }
bool View::clipsToBounds() const { return layer_->masksToBounds(); }
void View::setClipsToBounds(bool clips) { layer_->setMasksToBounds(clips); }

void View::setOpaque(bool opaque) {
  checkMainThread("View::setOpaque");
  opaque_ = opaque;
}

const std::shared_ptr<const Color>& View::backgroundColor() const {
  return layer_->backgroundColor();
}
void View::setBackgroundColor(std::shared_ptr<const Color> color) {
  layer_->setBackgroundColor(std::move(color));
}

void View::setTintColor(std::shared_ptr<const Color> color) {
  checkMainThread("View::setTintColor");
  tintColor_ = std::move(color);
}

void View::setLayoutMargins(EdgeInsets margins) {
  checkMainThread("View::setLayoutMargins");
  layoutMargins_ = margins;
  setNeedsLayout();
}

TraitCollection View::traitCollection() const {
  // The nearest override wins, starting with this view's own; the screen's style counts only when
  // no view up to the root sets one.
  for (const View* v = this; v != nullptr; v = v->superview_.lock().get())
    if (v->overrideStyle_ != UserInterfaceStyle::unspecified) return {v->overrideStyle_};
  return {Screen::main().userInterfaceStyle()};
}

void View::setOverrideUserInterfaceStyle(UserInterfaceStyle style) {
  checkMainThread("View::setOverrideUserInterfaceStyle");
  overrideStyle_ = style;
}

void View::setAccessibilityIdentifier(std::optional<std::string> identifier) {
  checkMainThread("View::setAccessibilityIdentifier");
  accessibilityId_ = std::move(identifier);
}

void View::setAccessibilityLabel(std::optional<std::string> label) {
  checkMainThread("View::setAccessibilityLabel");
  accessibilityLabel_ = std::move(label);
}

void View::setIsAccessibilityElement(bool element) {
  checkMainThread("View::setIsAccessibilityElement");
  accessibilityElement_ = element;
}

void View::setAccessibilityElementsHidden(bool hidden) {
  checkMainThread("View::setAccessibilityElementsHidden");
  accessibilityElementsHidden_ = hidden;
}

void View::setScreenRecordingMask(bool mask) {
  checkMainThread("View::setScreenRecordingMask");
  marks_.set(kScreenRecordingMaskMark, mask);
}

void View::setScreenRecordingUnmask(bool unmask) {
  checkMainThread("View::setScreenRecordingUnmask");
  marks_.set(kScreenRecordingUnmaskMark, unmask);
}

// ---- layout ----

void View::setNeedsLayout() { layer_->setNeedsLayout(); }

bool View::needsLayout() const { return layer_->needsLayout(); }

void View::layoutIfNeeded() {
  checkMainThread("View::layoutIfNeeded");
  // A layout that asks for layout again (subviews added by layoutSubviews) runs again, as the
  // screen's layout does, a few times at most: left waiting, it would read as a tree about to
  // change after every commit.
  constexpr int kMaxPasses = 4;
  // After the last pass the flag may still be set, in which case the view waits for the next call.
  for (int pass = 0; pass < kMaxPasses && layer_->needsLayout_; ++pass) runLayoutPass();
  // The layers of no view below this one are laid out with it, as the whole layer tree is, and so
  // is the view of a layer the host added here that is no subview of this one (its superview, if
  // any, lays it out too; twice is once): one left waiting would read as a tree about to change at
  // every capture.
  const auto sublayers = layer_->sublayers();  // layout may change the list
  for (const auto& sublayer : sublayers) {
    const std::shared_ptr<View> view = sublayer->delegateView();
    if (!view) {
      sublayer->layoutIfNeeded();
    } else if (view->superview_.lock().get() != this) {
      // This view's own subviews are passed over here, as the last loop lays them out.
      view->layoutIfNeeded();
    }
  }
  const auto children = subviews_;  // layout may change the list
  // Subviews come after this view's own passes, so they are laid out with the sizes it gave them.
  // They are visited even when this view needed no layout itself.
  for (const auto& child : children) child->layoutIfNeeded();
}

void View::runLayoutPass() {
  // Cleared before the work, so that a request made during the pass sets it again and brings
  // another pass.
  layer_->needsLayout_ = false;
  auto& hooks = MethodHooks::shared();
  // The two selectors are nested: the layoutSubviews dispatch runs as the body of the
  // layoutSublayersOfLayer one, and the virtual work sits innermost.
  hooks.dispatch<LayoutHook>(
      *class_, kLayoutSublayersOfLayer,
      [&] {
        hooks.dispatch<LayoutHook>(
            *class_, kLayoutSubviews, [&] { layoutSubviews(); }, *this);
      },
      *this);
}

}  // namespace vernalo::platform
