#pragma once
// A layer: the rendered side of a view, or a stand-alone piece of drawing added as a sublayer.
//
// Geometry: `bounds` (origin = the offset of the layer's own coordinates), `position` (where the
// anchor point sits in the superlayer), `anchorPoint` (unit coordinates of bounds, default
// centre), and a 4 × 4 `transform` about the anchor point; `frame` is derived from them.
// A view's layer has the view as its delegate (held weakly) and the layers of the view's subviews
// among its sublayers, in subview order. Identity is the object: sublayers are shared pointers,
// the superlayer and the delegate weak ones.
//
// Main-thread objects: members that change a layer check the thread in test builds (see
// MainThreadCheck.hpp).

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vernalo/Export.hpp"
#include "vernalo/platform/runtime/ClassInfo.hpp"
#include "vernalo/platform/ui/Animation.hpp"
#include "vernalo/platform/ui/AttachedStorage.hpp"
#include "vernalo/platform/ui/Geometry.hpp"
#include "vernalo/platform/ui/MarkSet.hpp"

namespace vernalo::platform {

class Color;
class Image;
class View;

// The animatable and drawn state of a layer: its model values, and the presentation copy.
struct VERNALO_EXPORT LayerProperties {
  Rect bounds;
  Point position;
  Point anchorPoint{0.5, 0.5};
  double zPosition = 0;
  Transform3D transform;
  // Applied to the sublayers (about the anchor point), on top of their own transforms.
  Transform3D sublayerTransform;
  double opacity = 1;
  bool hidden = false;
  bool masksToBounds = false;
  double cornerRadius = 0;
  double borderWidth = 0;
  std::shared_ptr<const Color> borderColor;
  std::shared_ptr<const Color> backgroundColor;
  std::shared_ptr<const Color> shadowColor;
  double shadowOpacity = 0;
  double shadowRadius = 3;
  Size shadowOffset{0, -3};
  std::shared_ptr<const Image> contents;

  // The frame in the superlayer's coordinates: the bounds placed at the position around the
  // anchor point, transformed (the bounding box of an affine transform; a non-affine transform
  // counts by its affine part).
  Rect frame() const;
};

class VERNALO_EXPORT Layer : public std::enable_shared_from_this<Layer> {
 public:
  // A plain layer ("CALayer" unless `cls` says otherwise).
  static std::shared_ptr<Layer> make(std::shared_ptr<const ClassInfo> cls = nullptr);
  explicit Layer(std::shared_ptr<const ClassInfo> cls = nullptr);
  virtual ~Layer();
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  const ClassInfo& classInfo() const { return *class_; }
  const std::shared_ptr<const ClassInfo>& classInfoPointer() const { return class_; }

  // ---- model values ----
  const LayerProperties& model() const { return model_; }
  Rect frame() const { return model_.frame(); }
  // Sets bounds' size and position so the frame (with the transform in force) is `frame`.
  void setFrame(Rect frame);
  Rect bounds() const { return model_.bounds; }
  void setBounds(Rect bounds);
  Point position() const { return model_.position; }
  void setPosition(Point position);
  Point anchorPoint() const { return model_.anchorPoint; }
  void setAnchorPoint(Point anchorPoint);
  double zPosition() const { return model_.zPosition; }
  void setZPosition(double z);
  const Transform3D& transform() const { return model_.transform; }
  void setTransform(const Transform3D& transform);
  const Transform3D& sublayerTransform() const { return model_.sublayerTransform; }
  void setSublayerTransform(const Transform3D& transform);
  double opacity() const { return model_.opacity; }
  void setOpacity(double opacity);
  bool isHidden() const { return model_.hidden; }
  void setHidden(bool hidden);
  bool masksToBounds() const { return model_.masksToBounds; }
  void setMasksToBounds(bool masks);
  double cornerRadius() const { return model_.cornerRadius; }
  void setCornerRadius(double radius);
  double borderWidth() const { return model_.borderWidth; }
  void setBorderWidth(double width);
  const std::shared_ptr<const Color>& borderColor() const { return model_.borderColor; }
  void setBorderColor(std::shared_ptr<const Color> color);
  const std::shared_ptr<const Color>& backgroundColor() const { return model_.backgroundColor; }
  void setBackgroundColor(std::shared_ptr<const Color> color);
  const std::shared_ptr<const Color>& shadowColor() const { return model_.shadowColor; }
  void setShadowColor(std::shared_ptr<const Color> color);
  double shadowOpacity() const { return model_.shadowOpacity; }
  void setShadowOpacity(double opacity);
  double shadowRadius() const { return model_.shadowRadius; }
  void setShadowRadius(double radius);
  Size shadowOffset() const { return model_.shadowOffset; }
  void setShadowOffset(Size offset);
  const std::shared_ptr<const Image>& contents() const { return model_.contents; }
  void setContents(std::shared_ptr<const Image> contents);

  // A layer whose alpha masks this one (not a sublayer); null for none.
  const std::shared_ptr<Layer>& mask() const { return mask_; }
  void setMask(std::shared_ptr<Layer> mask);
  // Names of the filters applied to the layer's content ("gaussianBlur", …).
  const std::vector<std::string>& filters() const { return filters_; }
  void setFilters(std::vector<std::string> filters);
  // The filter that composites the layer over what lies below ("multiplyBlendMode", …), if any.
  const std::optional<std::string>& compositingFilter() const { return compositingFilter_; }
  void setCompositingFilter(std::optional<std::string> filter);
  const std::string& name() const { return name_; }
  void setName(std::string name);
  double contentsScale() const { return contentsScale_; }
  void setContentsScale(double scale);

  // ---- tree ----
  const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
  std::shared_ptr<Layer> superlayer() const { return superlayer_.lock(); }
  // Adds `layer` on top (taking it from its old superlayer first). Adding a layer to itself or to
  // one of its own sublayers is refused.
  void addSublayer(std::shared_ptr<Layer> layer);
  // Inserts `layer` at `index` (clamped to the number of sublayers).
  void insertSublayer(std::shared_ptr<Layer> layer, std::size_t index);
  void removeFromSuperlayer();
  // The view whose layer this is; null for a stand-alone layer.
  std::shared_ptr<View> delegateView() const { return delegate_.lock(); }
  // Whether this is a view's layer (also after the view is gone).
  bool isViewLayer() const { return isViewLayer_; }

  // ---- coordinates ----
  // From this layer's coordinates to its superlayer's (its position, anchor point and transform,
  // and the affine part of the superlayer's sublayer transform).
  AffineTransform localToSuperlayer() const;
  // From this layer's coordinates to the outermost superlayer's.
  AffineTransform transformToRoot() const;
  // A point or rectangle of this layer's coordinates in `to`'s (null: the outermost
  // superlayer's). Layers of different trees meet in their roots' coordinates.
  Point convertPointTo(Point point, const Layer* to) const;
  Rect convertRectTo(Rect rect, const Layer* to) const;
  Point convertPointFrom(Point point, const Layer* from) const;
  Rect convertRectFrom(Rect rect, const Layer* from) const;
  // As convertRectTo, through what the screen shows: each layer on the way counts with its
  // presentation copy (its model values while it has none), so a layer being moved or faded in is
  // found where it is drawn now.
  Rect convertPresentedRectTo(Rect rect, const Layer* to) const;

  // ---- layout and display ----
  bool needsLayout() const { return needsLayout_; }
  void setNeedsLayout();
  // Lays out this layer (through its view when it has one) when it needs it, then its sublayers.
  void layoutIfNeeded();
  bool needsDisplay() const { return needsDisplay_; }
  void setNeedsDisplay();

  // ---- animations ----
  // Adds (or replaces) the animation under `key`; it starts at once (the clock's uptime) and
  // shows from the next commit or display frame on.
  void addAnimation(BasicAnimation animation, std::string key);
  void removeAnimation(std::string_view key);
  void removeAllAnimations();
  std::vector<std::string> animationKeys() const;
  // The presentation copy: what the screen shows. Absent until the layer's first commit.
  const std::optional<LayerProperties>& presentation() const { return presentation_; }
  // Whether the model differs from what the screen draws in anything that decides where and
  // whether the layer and what it holds are drawn: its place (bounds with their offset, position,
  // anchor point, transform, sublayer transform), its clip (masksToBounds, corner radius), whether
  // it shows (hidden, opacity), its contents, and its mask layer. A property that an animation
  // under way moves is left out: the animation draws it. False before the first commit.
  bool changedSinceCommit() const;

  // ---- masking marks and services' storage ----
  MarkSet& marks() { return marks_; }
  const MarkSet& marks() const { return marks_; }
  AttachedStorage& attached() { return attached_; }

 protected:
  // A change of the model: checks the thread and books a commit.
  void willChange(const char* member);
  // Called by make(): books the layer's first commit.
  void noteMade();
  // Sets one field of the model through willChange.
  template <class T, class V>
  void change(T& field, V&& value, const char* member) {
    willChange(member);
    field = std::forward<V>(value);
  }

 private:
  friend class View;
  friend class AnimationEngine;
  struct RunningAnimation {
    BasicAnimation animation;
    std::string key;
    Clock::Duration beginTime;            // the clock's uptime when added
    std::optional<AnimatableValue> from;  // nullopt: the key path is not animatable
  };

  void linkToView(const std::shared_ptr<View>& view);
  void insertAt(std::shared_ptr<Layer> layer, std::size_t index);
  // Commit: the presentation takes the model, moved along the animations at `now`.
  void commitAt(Clock::Duration now);
  // Moves the presentation along the animations at `now`; returns the ended ones' completions.
  std::vector<std::function<void(bool)>> advanceTo(Clock::Duration now);
  // Sets the presentation's animated properties for `now`.
  void applyAnimations(Clock::Duration now);

  std::shared_ptr<const ClassInfo> class_;
  LayerProperties model_;
  std::optional<LayerProperties> presentation_;
  std::shared_ptr<Layer> mask_;
  std::shared_ptr<Layer> committedMask_;  // the mask layer the screen draws with
  std::vector<std::string> filters_;
  std::optional<std::string> compositingFilter_;
  std::string name_;
  double contentsScale_ = 1;
  std::vector<std::shared_ptr<Layer>> sublayers_;
  std::weak_ptr<Layer> superlayer_;
  std::weak_ptr<View> delegate_;
  bool isViewLayer_ = false;
  bool needsLayout_ = false;
  bool needsDisplay_ = false;
  bool dirty_ = true;    // changed since the last commit
  bool listed_ = false;  // in the engine's list of changed layers
  std::vector<RunningAnimation> animations_;
  MarkSet marks_;
  AttachedStorage attached_;
};

// A layer that draws a string.
class VERNALO_EXPORT TextLayer : public Layer {
 public:
  static std::shared_ptr<TextLayer> make();
  TextLayer();

  const std::string& string() const { return string_; }
  void setString(std::string text);
  double fontSize() const { return fontSize_; }
  void setFontSize(double size);
  const std::shared_ptr<const Color>& foregroundColor() const { return foregroundColor_; }
  void setForegroundColor(std::shared_ptr<const Color> color);
  bool isWrapped() const { return wrapped_; }
  void setWrapped(bool wrapped);

 private:
  std::string string_;
  double fontSize_ = 36;
  std::shared_ptr<const Color> foregroundColor_;
  bool wrapped_ = false;
};

}  // namespace vernalo::platform
