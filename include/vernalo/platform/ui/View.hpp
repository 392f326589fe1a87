#pragma once
// A view: a rectangle of the screen with a layer, subviews (back to front), a weak superview and
// the window it is in.
//
// Geometry lives in the view's layer: `frame` is in the superview's coordinates, `bounds` in the
// view's own (its origin is the scroll offset: a subview at y = 100 in a view whose bounds origin
// is (0, 60) shows 40 points below the view's top), `transform` turns the view about its centre.
// Identity is the object: subviews are shared pointers; the superview and the window are weak.
//
// A view has its class as data (ClassInfo), so tests on class names and class chains work on host
// subclasses. Its layout pass runs through the hook entries: layoutIfNeeded calls
// "layoutSublayersOfLayer:" (host: "layoutSubviews", host: the view's layoutSubviews()) so
// observers of either see every pass.
//
// Main-thread objects: members that change a view check the thread in test builds.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vernalo/Export.hpp"
#include "vernalo/platform/runtime/ClassInfo.hpp"
#include "vernalo/platform/runtime/MethodHooks.hpp"
#include "vernalo/platform/ui/AttachedStorage.hpp"
#include "vernalo/platform/ui/Geometry.hpp"
#include "vernalo/platform/ui/Layer.hpp"
#include "vernalo/platform/ui/MarkSet.hpp"
#include "vernalo/platform/ui/Screen.hpp"

namespace vernalo::platform {

class Color;
class GraphicsContext;
class ViewController;
class Window;

struct VERNALO_EXPORT TraitCollection {
  UserInterfaceStyle userInterfaceStyle = UserInterfaceStyle::light;
  bool operator==(const TraitCollection&) const = default;
};

class VERNALO_EXPORT View : public std::enable_shared_from_this<View> {
 public:
  // Selectors of the view's hook entries; subscribers have the signature LayoutHook.
  static constexpr const char* kLayoutSublayersOfLayer = "layoutSublayersOfLayer:";
  static constexpr const char* kLayoutSubviews = "layoutSubviews";
  using LayoutHook = std::function<void(View& view)>;
  // Subscribes `hook` to the layout entry `selector` of `className` (default: every view).
  static HookToken subscribeLayout(std::string_view selector, LayoutHook hook,
                                   std::string_view className = ClassRegistry::kView);

  // Gives the platform's view and view-controller classes their hook entries (the methods they
  // dispatch through MethodHooks), once per process; views and controllers call it when made.
  static void registerPlatformMethods();

  // A plain view ("UIView" unless `cls` says otherwise).
  static std::shared_ptr<View> make(Rect frame = {},
                                    std::shared_ptr<const ClassInfo> cls = nullptr);
  explicit View(Rect frame = {}, std::shared_ptr<const ClassInfo> cls = nullptr);
  virtual ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // ---- class ----
  const ClassInfo& classInfo() const { return *class_; }
  const std::shared_ptr<const ClassInfo>& classInfoPointer() const { return class_; }
  // Names from the view's class up to the root.
  std::vector<std::string> classChain() const { return class_->classChain(); }
  bool isKindOf(std::string_view className) const { return class_->isKindOf(className); }

  // ---- geometry ----
  Rect frame() const;
  void setFrame(Rect frame);
  Rect bounds() const;
  void setBounds(Rect bounds);
  Point center() const;
  void setCenter(Point center);
  const AffineTransform& transform() const { return transform_; }
  void setTransform(const AffineTransform& transform);

  // ---- hierarchy ----
  // Back to front.
  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  std::shared_ptr<View> superview() const { return superview_.lock(); }
  // The window the view is in (itself for a window); null when not in one.
  std::shared_ptr<Window> window() const;
  // Adds `view` in front of the others (taking it from its old superview first). Adding a view to
  // itself or to one of its descendants is refused.
  void addSubview(const std::shared_ptr<View>& view);
  void insertSubview(const std::shared_ptr<View>& view, std::size_t index);
  void insertSubviewAbove(const std::shared_ptr<View>& view, const View& sibling);
  void insertSubviewBelow(const std::shared_ptr<View>& view, const View& sibling);
  void removeFromSuperview();
  void bringSubviewToFront(const View& view);
  void sendSubviewToBack(const View& view);
  // Whether this view is `other` or lies under it.
  bool isDescendantOf(const View& other) const;
  // The view controller whose view this is; null otherwise.
  std::shared_ptr<ViewController> viewController() const { return controller_.lock(); }

  // ---- coordinates ----
  // A point or rectangle of this view's coordinates in `to`'s (null: the window's). Views of
  // different windows go through screen coordinates (a window's frame is in the screen's).
  Point convertPointTo(Point point, const View* to) const;
  Point convertPointFrom(Point point, const View* from) const;
  Rect convertRectTo(Rect rect, const View* to) const;
  Rect convertRectFrom(Rect rect, const View* from) const;
  // The transform from this view's coordinates to its window's (or to the root's when not in a
  // window); the window's own coordinates count as the root.
  AffineTransform transformToRoot() const;

  // ---- hit testing ----
  // The frontmost descendant (or this view) that contains `point` (this view's coordinates) and
  // takes touches; null when none does. Hidden views, views that do not take touches and views
  // with alpha at most 0.01 are skipped with their subviews.
  virtual std::shared_ptr<View> hitTest(Point point);
  virtual bool pointInside(Point point) const;
  bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
  void setUserInteractionEnabled(bool enabled);

  // ---- appearance ----
  bool isHidden() const;
  void setHidden(bool hidden);
  double alpha() const;
  void setAlpha(double alpha);
  bool clipsToBounds() const;
  void setClipsToBounds(bool clips);
  bool isOpaque() const { return opaque_; }
  void setOpaque(bool opaque);
  const std::shared_ptr<const Color>& backgroundColor() const;
  void setBackgroundColor(std::shared_ptr<const Color> color);
  const std::shared_ptr<const Color>& tintColor() const { return tintColor_; }
  void setTintColor(std::shared_ptr<const Color> color);
  EdgeInsets layoutMargins() const { return layoutMargins_; }
  void setLayoutMargins(EdgeInsets margins);
  // The traits in force: the override of this view or of the nearest ancestor that has one, else
  // the screen's.
  TraitCollection traitCollection() const;
  UserInterfaceStyle overrideUserInterfaceStyle() const { return overrideStyle_; }
  void setOverrideUserInterfaceStyle(UserInterfaceStyle style);

  // ---- accessibility ----
  const std::optional<std::string>& accessibilityIdentifier() const { return accessibilityId_; }
  void setAccessibilityIdentifier(std::optional<std::string> identifier);
  const std::optional<std::string>& accessibilityLabel() const { return accessibilityLabel_; }
  void setAccessibilityLabel(std::optional<std::string> label);
  // Whether assistive technologies see the view as one element (default false), and whether
  // they skip its subviews (default false).
  bool isAccessibilityElement() const { return accessibilityElement_; }
  void setIsAccessibilityElement(bool element);
  bool accessibilityElementsHidden() const { return accessibilityElementsHidden_; }
  void setAccessibilityElementsHidden(bool hidden);

  // ---- screen recording's masking marks ----
  // The view is always masked in recordings, respectively may be shown. Stored in marks() under
  // the names below; writing false stores an explicit off. Never-marked views read false. The
  // getters are virtual so a subclass that answers for itself is honoured. Main thread.
  static constexpr const char* kScreenRecordingMaskMark = "screenRecordingMask";
  static constexpr const char* kScreenRecordingUnmaskMark = "screenRecordingUnmask";
  virtual bool screenRecordingMask() const { return marks_.isOn(kScreenRecordingMaskMark); }
  void setScreenRecordingMask(bool mask);
  virtual bool screenRecordingUnmask() const { return marks_.isOn(kScreenRecordingUnmaskMark); }
  void setScreenRecordingUnmask(bool unmask);

  // ---- layer, marks, storage ----
  const std::shared_ptr<Layer>& layer() const;
  MarkSet& marks() { return marks_; }
  const MarkSet& marks() const { return marks_; }
  AttachedStorage& attached() { return attached_; }
  const AttachedStorage& attached() const { return attached_; }

  // ---- layout ----
  void setNeedsLayout();
  bool needsLayout() const;
  // Runs the layout pass of this view (when it needs one) and then of its subviews, each through
  // the hook entries (see above).
  void layoutIfNeeded();
  // The host's layout; the default does nothing.
  virtual void layoutSubviews() {}

  // ---- animation ----
  // Runs `changes` and animates what they change of the views' layers (frame, bounds, centre,
  // alpha, transform, corner radius) from the values before to the new ones over `duration`, on
  // the clock in force. `completion` runs once every animation has ended, with true when none was
  // removed early; at once (with true) when nothing animatable changed. Main thread.
  static void animate(Clock::Duration duration, const std::function<void()>& changes,
                      std::function<void(bool finished)> completion = {});

  // ---- drawing ----
  // Draws the view and its visible subviews into the current graphics context, scaled so the
  // view's bounds fill `rect`; with `afterScreenUpdates` pending changes are committed first.
  // False when there is no current context or nothing could be drawn.
  bool drawHierarchy(Rect rect, bool afterScreenUpdates);
  // The view's own content, in its bounds' coordinates (text, a knob, a track); under subviews.
  // The default draws nothing (the background and border are the layer's).
  virtual void drawContent(GraphicsContext& context, Rect bounds) const;
  // Whether this object's C++ type overrides drawContent (a class name such as "UIView" may cover
  // several types, so the class's declared facts cannot say). Any thread.
  bool overridesDrawContent() const;

  // ---- lifecycle ----
  virtual void willMoveToWindow(const std::shared_ptr<Window>& newWindow) {}
  virtual void didMoveToWindow() {}
  virtual void willMoveToSuperview(const std::shared_ptr<View>& newSuperview) {}
  virtual void didMoveToSuperview() {}

 protected:
  // Views made with a layer of another class (a window, a text view) pass it here.
  View(Rect frame, std::shared_ptr<const ClassInfo> cls, std::shared_ptr<Layer> layer);
  // For Window: the window a view is in is found through its root.
  virtual std::shared_ptr<Window> asWindow() { return nullptr; }
  virtual bool isWindow() const { return false; }

 private:
  friend class ViewController;
  friend class Layer;

  // Links the layer to this view once the view is owned by a shared pointer.
  void ensureLayerLinked() const;
  // From this view's bounds coordinates to its superview's.
  AffineTransform localToSuperview() const;
  // The outermost ancestor (this view when it has no superview).
  const View& root() const;
  // Puts the layer of subview `view` among this layer's sublayers: just above the layer of the
  // subview below it, else just below the layer of the one above it, else on top.
  void placeLayer(const View& view);
  // Tells this view and its subviews that their window changed (from `oldWindow`).
  // `before`: the will-move calls, else the did-move calls.
  void moveToWindow(const std::shared_ptr<Window>& oldWindow,
                    const std::shared_ptr<Window>& newWindow, bool before);
  // The transform from this view's coordinates to `to`'s (null: the root's).
  AffineTransform convertTransform(const View* to) const;
  void removeSubview(const View& view);
  void runLayoutPass();

  std::shared_ptr<const ClassInfo> class_;
  std::shared_ptr<Layer> layer_;
  mutable bool layerLinked_ = false;
  AffineTransform transform_;
  std::vector<std::shared_ptr<View>> subviews_;
  std::weak_ptr<View> superview_;
  std::weak_ptr<ViewController> controller_;
  bool userInteractionEnabled_ = true;
  bool opaque_ = true;
  std::shared_ptr<const Color> tintColor_;
  EdgeInsets layoutMargins_{8, 8, 8, 8};
  UserInterfaceStyle overrideStyle_ = UserInterfaceStyle::unspecified;
  std::optional<std::string> accessibilityId_;
  std::optional<std::string> accessibilityLabel_;
  bool accessibilityElement_ = false;
  bool accessibilityElementsHidden_ = false;
  MarkSet marks_;
  AttachedStorage attached_;
};

// Effective alpha at or below this counts as invisible (hit testing, walks).
inline constexpr double kInvisibleAlpha = 0.01;
inline bool isVisibleAlpha(double alpha) { return !(alpha <= kInvisibleAlpha); }

}  // namespace vernalo::platform
