/*
 * Draws a progress bar and a spoked activity indicator. The progress bar stores a fraction between
 * 0 and 1 and fills that share of its width over a track. The indicator ties its visibility to
 * starting and stopping: it begins hidden, shows on start, and hides on stop if hidesWhenStopped_
 * is set.
 */
#include "platform/ui/controls/Indicators.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/ui/controls/PlatformClasses.hpp"
#include "platform/ui/graphics/GraphicsContext.hpp"

namespace vernalo::platform {

std::shared_ptr<ProgressView> ProgressView::make(Rect frame, std::shared_ptr<const ClassInfo> cls) {
  return std::make_shared<ProgressView>(frame, std::move(cls));
}

ProgressView::ProgressView(Rect frame, std::shared_ptr<const ClassInfo> cls)
    : View(frame, controlClass(ControlClassNames::kProgressView, std::move(cls))) {
  setOpaque(false);
}

void ProgressView::setProgress(float progress) {
  // NaN is handled apart because clamp would let it through: its comparisons with both limits are
  // false.
  progress_ = std::isnan(progress) ? 0.0f : std::clamp(progress, 0.0f, 1.0f);
}

void ProgressView::drawContent(GraphicsContext& context, Rect bounds) const {
  // The corners are half the height but at most 2, so a bar 2 high gets a radius of 1.
  const double radius = std::min(bounds.height() / 2, 2.0);
  context.fill(bounds, trackTint_ ? *trackTint_ : Color::systemGray5(), radius);
  // A progress of 0.25 in a bar 200 wide fills 50 from the left.
  context.fill({bounds.origin, {bounds.width() * progress_, bounds.height()}},
               progressTint_ ? *progressTint_ : Color::tint(), radius);
}

std::shared_ptr<ActivityIndicatorView> ActivityIndicatorView::make(
    Style style, std::shared_ptr<const ClassInfo> cls) {
  return std::make_shared<ActivityIndicatorView>(style, std::move(cls));
}

ActivityIndicatorView::ActivityIndicatorView(Style style, std::shared_ptr<const ClassInfo> cls)
    : View(Rect{{0, 0}, style == Style::large ? Size{37, 37} : Size{20, 20}},
           controlClass(ControlClassNames::kActivityIndicatorView, std::move(cls))),
      style_(style) {
  setOpaque(false);
  setHidden(true);
}

void ActivityIndicatorView::startAnimating() {
  animating_ = true;
  setHidden(false);
}

void ActivityIndicatorView::stopAnimating() {
  animating_ = false;
  if (hidesWhenStopped_) setHidden(true);
}

void ActivityIndicatorView::setHidesWhenStopped(bool hides) {
  hidesWhenStopped_ = hides;
  // Applies the new setting at once to an indicator that is not running. A running one stays
  // visible until stopAnimating().
  if (!animating_) setHidden(hides);
}

void ActivityIndicatorView::drawContent(GraphicsContext& context, Rect bounds) const {
  // Eight spokes, fading round the circle.
  const Color base = color_ ? *color_ : Color::systemGray();
  const Point c = bounds.center();
  const double outer = std::min(bounds.width(), bounds.height()) / 2;
  // In the 20 by 20 size, outer is 10 and the spokes are 2 wide, running from 5 to 9 from the
  // centre. The minimum of 1.5 takes over when outer is below 7.5.
  const double width = std::max(1.5, outer / 5);
  for (int i = 0; i < 8; ++i) {
    const double angle = i * std::numbers::pi / 4;
    const double dx = std::cos(angle);
    const double dy = std::sin(angle);
    // Opacity climbs from 0.25 for the first spoke, which points right, to 1 for the eighth.
    // Dividing by 7.0 makes the last one reach exactly 1.
    context.strokeLine({c.x + dx * outer * 0.5, c.y + dy * outer * 0.5},
                       {c.x + dx * (outer - width / 2), c.y + dy * (outer - width / 2)}, width,
                       base.withAlphaComponent(0.25 + 0.75 * i / 7.0));
  }
}

}  // namespace vernalo::platform
