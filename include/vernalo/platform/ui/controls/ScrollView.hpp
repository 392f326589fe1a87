#pragma once
// A scroll view: shows a part of its content, moved by a pan of the fingers.
//
// The content offset is the origin of the view's bounds. A pan (its own pan recognizer) drags the
// content; lifting the fingers with speed lets it glide on and slow down (deceleration, one step
// per display frame on the clock in force) until it rests. The offset stays within the content
// (no bouncing past the edges). isTracking: a finger is down on the content; isDragging: the pan
// moves it; isDecelerating: it glides after the fingers lifted. Main thread only.

#include <memory>

#include "vernalo/Export.hpp"
#include "vernalo/platform/ui/View.hpp"

namespace vernalo::platform {

class DisplayLink;
class PanGestureRecognizer;
class ScrollView;

class VERNALO_EXPORT ScrollViewDelegate {
 public:
  virtual ~ScrollViewDelegate() = default;
  virtual void scrollViewDidScroll(ScrollView& scrollView) {}
  virtual void scrollViewWillBeginDragging(ScrollView& scrollView) {}
  virtual void scrollViewDidEndDragging(ScrollView& scrollView, bool willDecelerate) {}
  virtual void scrollViewWillBeginDecelerating(ScrollView& scrollView) {}
  virtual void scrollViewDidEndDecelerating(ScrollView& scrollView) {}
};

class VERNALO_EXPORT ScrollView : public View {
 public:
  // Deceleration rates: the part of the speed kept per millisecond.
  static constexpr double kDecelerationNormal = 0.998;
  static constexpr double kDecelerationFast = 0.99;
  // Below this speed (points per second) a glide stops.
  static constexpr double kRestingSpeed = 10;

  static std::shared_ptr<ScrollView> make(Rect frame = {},
                                          std::shared_ptr<const ClassInfo> cls = nullptr);
  explicit ScrollView(Rect frame = {}, std::shared_ptr<const ClassInfo> cls = nullptr);
  ~ScrollView() override;

  Point contentOffset() const { return bounds().origin; }
  // Moves the content (kept within the content's range); tells the delegate when it moved.
  void setContentOffset(Point offset);
  Size contentSize() const { return contentSize_; }
  void setContentSize(Size size) { contentSize_ = size; }
  EdgeInsets contentInset() const { return contentInset_; }
  void setContentInset(EdgeInsets inset) { contentInset_ = inset; }
  // The smallest and largest offsets the content allows.
  Point minimumContentOffset() const;
  Point maximumContentOffset() const;

  bool isScrollEnabled() const { return scrollEnabled_; }
  void setScrollEnabled(bool enabled);
  double decelerationRate() const { return decelerationRate_; }
  void setDecelerationRate(double rate);

  bool isTracking() const { return tracking_; }
  bool isDragging() const { return dragging_; }
  bool isDecelerating() const { return decelerating_; }
  // Stops a glide where it is.
  void stopDecelerating();

  // The pan recognizer that drags the content (attached to this view once it is owned by a
  // shared pointer: by make(), or when first asked for).
  std::shared_ptr<PanGestureRecognizer> panGestureRecognizer();

  std::shared_ptr<ScrollViewDelegate> delegate() const { return delegate_.lock(); }
  // Held weakly.
  void setDelegate(const std::shared_ptr<ScrollViewDelegate>& delegate) { delegate_ = delegate; }

  void didMoveToSuperview() override;

 private:
  class Pan;
  friend class Pan;

  void panChanged(PanGestureRecognizer& pan);
  void fingersDown();
  void fingersUp();
  // Driven by the library's display link (not part of the host's API).
  __attribute__((visibility("hidden"))) void glide(DisplayLink& link);
  Point clamped(Point offset) const;
  bool scrollsHorizontally() const;
  bool scrollsVertically() const;

  Size contentSize_;
  EdgeInsets contentInset_;
  bool scrollEnabled_ = true;
  double decelerationRate_ = kDecelerationNormal;
  bool tracking_ = false;
  bool dragging_ = false;
  bool decelerating_ = false;
  Point dragStartOffset_;
  Point velocity_;  // points per second of content offset while gliding
  Clock::Duration lastFrame_{};
  std::shared_ptr<Pan> pan_;
  std::shared_ptr<DisplayLink> link_;
  std::weak_ptr<ScrollViewDelegate> delegate_;
};

}  // namespace vernalo::platform
