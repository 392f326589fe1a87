/*
 * Implements a switch, a slider, a segmented control and a date picker. The first three turn
 * touches into a new value, store it and then send valueChanged, so handlers read the new state;
 * changes made through the setters here send no event. Drawing works out its geometry from the
 * stored value. The segmented control uses one frame calculation for both touches and drawing, so
 * the segment hit is the one seen.
 */
#include "platform/ui/controls/ValueControls.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/ui/controls/PlatformClasses.hpp"
#include "platform/ui/graphics/GraphicsContext.hpp"

namespace vernalo::platform {

namespace {

// A null pointer means that no tint was set, so each control names its default colour at the point
// of drawing.
Color colorOr(const std::shared_ptr<const Color>& color, Color fallback) {
  return color ? *color : std::move(fallback);
}

}  // namespace

// ---- Switch ----

std::shared_ptr<Switch> Switch::make(Point origin, std::shared_ptr<const ClassInfo> cls) {
  return std::make_shared<Switch>(Rect{origin, kSize}, std::move(cls));
}

Switch::Switch(Rect frame, std::shared_ptr<const ClassInfo> cls)
    : Control(frame, controlClass(ControlClassNames::kSwitch, std::move(cls))) {
  setOpaque(false);
}

void Switch::endTracking(const Touch&, bool inside) {
  // The switch flips only on release, so sliding the finger off before lifting it cancels the
  // change.
  if (!inside) return;
  on_ = !on_;
  sendActions(ControlEvents::valueChanged);
}

void Switch::drawContent(GraphicsContext& context, Rect bounds) const {
  const double radius = bounds.height() / 2;
  const Color track = on_ ? colorOr(onTint_, Color::systemGreen()) : Color::systemGray5();
  context.fill(bounds, isEnabled() ? track : track.withAlphaComponent(0.5), radius);
  const double inset = 2;
  // The knob is a circle that keeps 2 clear on each side. In bounds of 50 by 30 it is 26 wide and
  // sits at x 2 when off and at 50 - 2 - 26 = 22 when on.
  const double knob = bounds.height() - 2 * inset;
  const double x = on_ ? bounds.maxX() - inset - knob : bounds.minX() + inset;
  context.fillEllipse({{x, bounds.minY() + inset}, {knob, knob}},
                      colorOr(thumbTint_, Color::white()));
}

// ---- Slider ----

std::shared_ptr<Slider> Slider::make(Rect frame, std::shared_ptr<const ClassInfo> cls) {
  return std::make_shared<Slider>(frame, std::move(cls));
}

Slider::Slider(Rect frame, std::shared_ptr<const ClassInfo> cls)
    : Control(frame, controlClass(ControlClassNames::kSlider, std::move(cls))) {
  setOpaque(false);
}

void Slider::setValue(float value) {
  // NaN is handled apart because its comparisons are false and clamp would let it through. The
  // clamp needs minimum_ <= maximum_, which both range setters keep true.
  value_ = std::isnan(value) ? minimum_ : std::clamp(value, minimum_, maximum_);
}

void Slider::setMinimumValue(float value) {
  if (std::isnan(value)) return;
  minimum_ = value;
  // The newly set bound wins and pushes the other along: a range of 0 to 1 given a minimum of 5
  // becomes 5 to 5. The value is then clamped again to fit.
  maximum_ = std::max(maximum_, minimum_);
  setValue(value_);
}

void Slider::setMaximumValue(float value) {
  if (std::isnan(value)) return;
  maximum_ = value;
  // Mirrors the minimum setter: a range of 0 to 1 given a maximum of -2 becomes -2 to -2.
  minimum_ = std::min(minimum_, maximum_);
  setValue(value_);
}

float Slider::valueAt(double x) const {
  const Rect b = bounds();
  const double track = b.width() - kThumbDiameter;
  // A slider no wider than its thumb has no travel, so the value stays put instead of dividing by
  // zero. The negated form catches a NaN width too.
  if (!(track > 0)) return value_;
  // The thumb's centre travels between points half a thumb in from each end. With width 130 and a
  // thumb of 30 the travel is 100, so a touch at x 65 gives (65 - 15) / 100 = 0.5. Touches beyond
  // the ends stick at 0 or 1.
  const double part = std::clamp((x - b.minX() - kThumbDiameter / 2) / track, 0.0, 1.0);
  return static_cast<float>(minimum_ + part * (maximum_ - minimum_));
}

void Slider::follow(const Touch& touch) {
  const float next = valueAt(touch.location(this).x);
  // Dragging on past an end yields the same value again, and this keeps such moves from sending
  // events.
  if (next == value_) return;
  value_ = next;
  changedWhileTracking_ = true;
  if (continuous_) sendActions(ControlEvents::valueChanged);
}

bool Slider::beginTracking(const Touch& touch) {
  // Must come before follow, because the first touch can itself move the value and has to count as
  // a change.
  changedWhileTracking_ = false;
  follow(touch);
  return true;
}

bool Slider::continueTracking(const Touch& touch) {
  follow(touch);
  return true;
}

void Slider::endTracking(const Touch&, bool) {
  // A slider that is not continuous reports once, when the touch ends, wherever the finger is
  // lifted. The flag records that the value moved at some time, so a drag back to the starting
  // value still sends the event.
  if (!continuous_ && changedWhileTracking_) sendActions(ControlEvents::valueChanged);
  changedWhileTracking_ = false;
}

void Slider::drawContent(GraphicsContext& context, Rect bounds) const {
  const double range = maximum_ - minimum_;
  // An empty range puts the thumb at the left end instead of dividing by zero.
  const double part = range > 0 ? (value_ - minimum_) / range : 0;
  const double trackWidth = std::max(0.0, bounds.width() - kThumbDiameter);
  const double midY = bounds.center().y;
  const double thumbX = bounds.minX() + kThumbDiameter / 2 + part * trackWidth;
  const Rect track{{bounds.minX() + kThumbDiameter / 2, midY - 2}, {trackWidth, 4}};
  context.fill(track, colorOr(maxTrack_, Color::systemGray5()), 2);
  // Painted over the full track, from its left end to the thumb's centre; the thumb drawn later
  // covers the joint.
  context.fill({track.origin, {thumbX - track.minX(), 4}}, colorOr(minTrack_, Color::tint()), 2);
  const Rect thumb{{thumbX - kThumbDiameter / 2, midY - kThumbDiameter / 2},
                   {kThumbDiameter, kThumbDiameter}};
  // This faint dark disc is one unit wider than the one drawn over it, which leaves a rim of 0.5
  // around the thumb.
  context.fillEllipse(thumb, Color::whiteLevel(0, 0.15));
  context.fillEllipse(
      {{thumb.minX() + 0.5, thumb.minY() + 0.5}, {kThumbDiameter - 1, kThumbDiameter - 1}},
      colorOr(thumbTint_, Color::white()));
}

// ---- SegmentedControl ----

std::shared_ptr<SegmentedControl> SegmentedControl::make(Rect frame,
                                                         std::vector<std::string> titles,
                                                         std::shared_ptr<const ClassInfo> cls) {
  auto control = std::make_shared<SegmentedControl>(frame, std::move(cls));
  // Passing the current count as the index appends, which keeps the titles in their given order.
  for (auto& title : titles) control->insertSegment(std::move(title), control->numberOfSegments());
  return control;
}

SegmentedControl::SegmentedControl(Rect frame, std::shared_ptr<const ClassInfo> cls)
    : Control(frame, controlClass(ControlClassNames::kSegmentedControl, std::move(cls))) {
  setOpaque(false);
}

void SegmentedControl::insertSegment(std::optional<std::string> title, int index) {
  // An index out of range is pulled to the nearest end, whereas the other segment methods ignore
  // it. With three segments, 9 appends and -1 inserts at the front.
  const auto at = static_cast<std::size_t>(std::clamp(index, 0, numberOfSegments()));
  segments_.insert(segments_.begin() + static_cast<std::ptrdiff_t>(at), Segment{std::move(title)});
  // Keeps the same segment selected: with 1 selected, an insert at 0 or 1 moves the selection to
  // 2. This relies on kNoSegment being negative, or an insert could turn it into a real index.
  if (selected_ >= static_cast<int>(at)) ++selected_;
}

void SegmentedControl::removeSegment(int index) {
  if (index < 0 || index >= numberOfSegments()) return;
  segments_.erase(segments_.begin() + index);
  // Removing the selected segment clears the selection. Removing an earlier one shifts it down, so
  // with 2 selected, removing 0 leaves 1.
  if (selected_ == index) {
    selected_ = kNoSegment;
  } else if (selected_ > index) {
    --selected_;
  }
}

void SegmentedControl::removeAllSegments() {
  segments_.clear();
  selected_ = kNoSegment;
}

std::optional<std::string> SegmentedControl::titleForSegment(int index) const {
  if (index < 0 || index >= numberOfSegments()) return std::nullopt;
  return segments_[static_cast<std::size_t>(index)].title;
}

void SegmentedControl::setTitle(std::optional<std::string> title, int index) {
  if (index >= 0 && index < numberOfSegments()) {
    segments_[static_cast<std::size_t>(index)].title = std::move(title);
  }
}

double SegmentedControl::widthForSegment(int index) const {
  if (index < 0 || index >= numberOfSegments()) return 0;
  return segments_[static_cast<std::size_t>(index)].width;
}

void SegmentedControl::setWidth(double width, int index) {
  if (index >= 0 && index < numberOfSegments()) {
    // Zero marks a segment as flexible, to be sized by segmentFrames. Negative and NaN widths end
    // up as zero as well.
    segments_[static_cast<std::size_t>(index)].width = width > 0 ? width : 0;
  }
}

void SegmentedControl::setSelectedSegmentIndex(int index) {
  // Any index out of range clears the selection.
  selected_ = index >= 0 && index < numberOfSegments() ? index : kNoSegment;
}

std::vector<Rect> SegmentedControl::segmentFrames() const {
  const Rect b = bounds();
  double fixed = 0;
  std::size_t flexible = 0;
  for (const auto& s : segments_) {
    if (s.width > 0) {
      fixed += s.width;
    } else {
      ++flexible;
    }
  }
  // In a width of 300 with one segment fixed at 100, two flexible ones get 100 each. If fixed
  // widths use up the bounds, flexible segments get 0 and later frames can run past the right
  // edge.
  const double share = flexible > 0 ? std::max(0.0, b.width() - fixed) / flexible : 0;
  std::vector<Rect> frames;
  double x = b.minX();
  for (const auto& s : segments_) {
    const double w = s.width > 0 ? s.width : share;
    frames.push_back({{x, b.minY()}, {w, b.height()}});
    x += w;
  }
  return frames;
}

void SegmentedControl::endTracking(const Touch& touch, bool inside) {
  if (!inside) return;
  const Point at = touch.location(this);
  const auto frames = segmentFrames();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (!frames[i].contains(at)) continue;
    // Touching the segment already selected sends no event.
    if (static_cast<int>(i) != selected_) {
      selected_ = static_cast<int>(i);
      sendActions(ControlEvents::valueChanged);
    }
    return;
  }
}

void SegmentedControl::drawContent(GraphicsContext& context, Rect bounds) const {
  context.fill(bounds, Color::systemGray5(), 8);
  const auto frames = segmentFrames();
  TextStyle style;
  style.font = Font::systemFont(13, FontWeight::medium);
  style.alignment = TextAlignment::center;
  style.verticalAlignment = VerticalTextAlignment::center;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Rect f = frames[i];
    if (static_cast<int>(i) == selected_) {
      context.fill({{f.minX() + 2, f.minY() + 2}, {f.width() - 4, f.height() - 4}},
                   colorOr(selectedTint_, Color::white()), 7);
    }
    // A segment without a title still takes up its width and can show the highlight.
    if (const auto& title = segments_[i].title) drawText(context, *title, style, f);
  }
}

// ---- DatePicker ----

std::shared_ptr<DatePicker> DatePicker::make(Rect frame, std::shared_ptr<const ClassInfo> cls) {
  return std::make_shared<DatePicker>(frame, std::move(cls));
}

DatePicker::DatePicker(Rect frame, std::shared_ptr<const ClassInfo> cls)
    : Control(frame, controlClass(ControlClassNames::kDatePicker, std::move(cls))) {
  setOpaque(false);
}

std::string DatePicker::displayedText() const {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(date_);
  std::tm parts{};
  // Breaks the time down in UTC, so the text does not follow the device's time zone. The _r form
  // fills the local struct instead of a buffer shared between threads.
  gmtime_r(&seconds, &parts);
  char day[32];
  char time[16];
  // tm_year counts from 1900 and tm_mon from 0, so 100 and 0 print as 2000-01.
  std::snprintf(day, sizeof day, "%04d-%02d-%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday);
  std::snprintf(time, sizeof time, "%02d:%02d", parts.tm_hour, parts.tm_min);
  switch (mode_) {
    case Mode::date:
      return day;
    case Mode::time:
    case Mode::countDownTimer:
      return time;
    case Mode::dateAndTime:
      break;
  }
  return std::string(day) + " " + time;
}

void DatePicker::drawContent(GraphicsContext& context, Rect bounds) const {
  context.fill(bounds, Color::systemGray5(), 6);
  TextStyle style;
  style.font = Font::systemFont(17);
  style.alignment = TextAlignment::center;
  style.verticalAlignment = VerticalTextAlignment::center;
  drawText(context, displayedText(), style, bounds);
}

}  // namespace vernalo::platform
