#include "platform/ui/controls/ScrollView.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/ui/DisplayLink.hpp"
#include "platform/ui/controls/PlatformClasses.hpp"
#include "platform/ui/touch/PanGestureRecognizer.hpp"

namespace vernalo::platform {

// The scroll view's own pan: it also reports fingers going down and lifting, which set
// isTracking whether or not the pan begins.
class ScrollView::Pan : public PanGestureRecognizer {
 public:
  explicit Pan(std::weak_ptr<View> owner) : owner_(std::move(owner)) {}

  void touchesBegan(const TouchSet& touches, const TouchEvent& event) override {
    PanGestureRecognizer::touchesBegan(touches, event);
    if (auto owner = scrollView()) owner->fingersDown();
  }
  void touchesEnded(const TouchSet& touches, const TouchEvent& event) override {
    PanGestureRecognizer::touchesEnded(touches, event);
    if (auto owner = scrollView(); owner && numberOfTouches() == 0) owner->fingersUp();
  }
  void touchesCancelled(const TouchSet& touches, const TouchEvent& event) override {
    PanGestureRecognizer::touchesCancelled(touches, event);
    if (auto owner = scrollView(); owner && numberOfTouches() == 0) owner->fingersUp();
  }
  std::shared_ptr<ScrollView> scrollView() const {
    return std::static_pointer_cast<ScrollView>(owner_.lock());
  }

 private:
  // Weak: the scroll view owns its pan, and someone else may keep the pan longer.
  std::weak_ptr<View> owner_;
};

std::shared_ptr<ScrollView> ScrollView::make(Rect frame, std::shared_ptr<const ClassInfo> cls) {
  auto view = std::make_shared<ScrollView>(frame, std::move(cls));
  view->panGestureRecognizer();
  return view;
}

ScrollView::ScrollView(Rect frame, std::shared_ptr<const ClassInfo> cls)
    : View(frame, controlClass(ControlClassNames::kScrollView, std::move(cls))) {
  setClipsToBounds(true);
}

ScrollView::~ScrollView() {
  if (link_) link_->invalidate();
}

std::shared_ptr<PanGestureRecognizer> ScrollView::panGestureRecognizer() {
  if (!pan_) {
    // Called once the view is owned by a shared pointer (make(), a superview, a caller).
    pan_ = std::make_shared<Pan>(weak_from_this());
    pan_->setDelaysTouchesEnded(false);
    pan_->addAction([](GestureRecognizer& r) {
      auto& pan = static_cast<Pan&>(r);
      if (auto owner = pan.scrollView()) owner->panChanged(pan);
    });
    pan_->setEnabled(scrollEnabled_);
    addGestureRecognizer(*this, pan_);
  }
  return pan_;
}

void ScrollView::didMoveToSuperview() {
  if (!pan_) panGestureRecognizer();
}

void ScrollView::setScrollEnabled(bool enabled) {
  scrollEnabled_ = enabled;
  if (pan_) pan_->setEnabled(enabled);
}

void ScrollView::setDecelerationRate(double rate) {
  // A rate outside (0, 1) would never slow down (or would flip the direction).
  if (rate > 0 && rate < 1) decelerationRate_ = rate;
}

Point ScrollView::minimumContentOffset() const { return {-contentInset_.left, -contentInset_.top}; }

Point ScrollView::maximumContentOffset() const {
  const Point low = minimumContentOffset();
  const Size visible = bounds().size;
  return {std::max(low.x, contentSize_.width + contentInset_.right - visible.width),
          std::max(low.y, contentSize_.height + contentInset_.bottom - visible.height)};
}

Point ScrollView::clamped(Point offset) const {
  const Point low = minimumContentOffset();
  const Point high = maximumContentOffset();
  // A NaN would stick; it counts as the lowest offset.
  auto clamp = [](double v, double lo, double hi) {
    return std::isnan(v) ? lo : std::clamp(v, lo, hi);
  };
  return {clamp(offset.x, low.x, high.x), clamp(offset.y, low.y, high.y)};
}

bool ScrollView::scrollsHorizontally() const {
  return maximumContentOffset().x > minimumContentOffset().x;
}

bool ScrollView::scrollsVertically() const {
  return maximumContentOffset().y > minimumContentOffset().y;
}

void ScrollView::setContentOffset(Point offset) {
  const Point next = clamped(offset);
  Rect b = bounds();
  if (b.origin == next) return;
  b.origin = next;
  setBounds(b);
  if (auto d = delegate()) d->scrollViewDidScroll(*this);
}

void ScrollView::fingersDown() {
  tracking_ = true;
  // A finger on gliding content catches it.
  if (decelerating_) stopDecelerating();
}

void ScrollView::fingersUp() {
  if (!dragging_) tracking_ = false;
}

void ScrollView::panChanged(PanGestureRecognizer& pan) {
  auto keep = weak_from_this().lock();
  switch (pan.state()) {
    case GestureRecognizerState::began:
      tracking_ = true;
      dragging_ = true;
      dragStartOffset_ = contentOffset();
      if (auto d = delegate()) d->scrollViewWillBeginDragging(*this);
      [[fallthrough]];
    case GestureRecognizerState::changed: {
      const Point moved = pan.translation(this);
      setContentOffset({scrollsHorizontally() ? dragStartOffset_.x - moved.x : dragStartOffset_.x,
                        scrollsVertically() ? dragStartOffset_.y - moved.y : dragStartOffset_.y});
      break;
    }
    case GestureRecognizerState::ended: {
      dragging_ = false;
      tracking_ = false;
      const Point fingers = pan.velocity(this);
      velocity_ = {scrollsHorizontally() ? -fingers.x : 0, scrollsVertically() ? -fingers.y : 0};
      const bool glides = std::hypot(velocity_.x, velocity_.y) >= kRestingSpeed;
      if (auto d = delegate()) d->scrollViewDidEndDragging(*this, glides);
      if (!glides) break;
      decelerating_ = true;
      if (auto d = delegate()) d->scrollViewWillBeginDecelerating(*this);
      std::weak_ptr<View> weak = weak_from_this();
      link_ = DisplayLink::make([weak](DisplayLink& link) {
        if (auto self = std::static_pointer_cast<ScrollView>(weak.lock())) self->glide(link);
      });
      lastFrame_ = Clock::shared()->uptime();
      link_->start();
      break;
    }
    case GestureRecognizerState::cancelled:
      dragging_ = false;
      tracking_ = false;
      break;
    default:
      break;
  }
}

void ScrollView::glide(DisplayLink& link) {
  if (!decelerating_) return;
  // The speed falls by the rate per millisecond; the distance is its integral over the frame, so
  // the resting offset does not depend on how many frames were delivered.
  const double ms =
      std::chrono::duration<double, std::milli>(link.timestamp() - lastFrame_).count();
  lastFrame_ = link.timestamp();
  if (ms > 0) {
    const double keep = std::pow(decelerationRate_, ms);
    const double travel = (keep - 1) / std::log(decelerationRate_) / 1000.0;
    const Point before = contentOffset();
    const Point wanted{before.x + velocity_.x * travel, before.y + velocity_.y * travel};
    setContentOffset(wanted);
    const Point now = contentOffset();
    // An edge stops the glide along its axis.
    velocity_.x = now.x == wanted.x ? velocity_.x * keep : 0;
    velocity_.y = now.y == wanted.y ? velocity_.y * keep : 0;
  }
  if (std::hypot(velocity_.x, velocity_.y) < kRestingSpeed) {
    stopDecelerating();
    if (auto d = delegate()) d->scrollViewDidEndDecelerating(*this);
  }
}

void ScrollView::stopDecelerating() {
  decelerating_ = false;
  velocity_ = {};
  // The link is kept until the next glide: this may run inside its own frame delivery.
  if (link_) link_->invalidate();
}

}  // namespace vernalo::platform
