/*
 * Turns touches into control events and sends them to registered actions. One touch is followed at
 * a time: touchesBegan() stores it, and the later touch methods ignore calls that do not contain
 * it. Each step updates the highlight, then calls the tracking hook, and sends its events last, so
 * actions see the control's new state. Enabled, selected and highlighted are separate flags that
 * state() combines, and a change to one of them is reported through stateDidChange().
 */
#include "platform/ui/controls/Control.hpp"

#include <algorithm>

#include "platform/ui/controls/PlatformClasses.hpp"

namespace vernalo::platform {

std::shared_ptr<Control> Control::make(Rect frame, std::shared_ptr<const ClassInfo> cls) {
  return std::make_shared<Control>(frame, std::move(cls));
}

Control::Control(Rect frame, std::shared_ptr<const ClassInfo> cls)
    : View(frame, controlClass(ControlClassNames::kControl, std::move(cls))) {}

Control::ActionToken Control::addAction(ControlEvents events, Action action) {
  // A token is used up even when the action is empty or the events are none. Nothing is stored
  // then, and removing that token later has no effect.
  const ActionToken token = nextToken_++;
  if (action && events != ControlEvents::none) {
    actions_.push_back({token, {events, std::move(action)}});
  }
  return token;
}

void Control::removeAction(ActionToken token) {
  std::erase_if(actions_, [token](const auto& entry) { return entry.first == token; });
}

ControlEvents Control::allControlEvents() const {
  ControlEvents all = ControlEvents::none;
  for (const auto& entry : actions_) all = all | entry.second.first;
  return all;
}

void Control::sendActions(ControlEvents events) {
  // Keep the control alive while its actions run: an action may remove it from its window.
  auto self = weak_from_this().lock();
  // Goes through the 32 bits from the lowest up and ends when the shift pushes the bit out and
  // leaves zero. An action registered for two of the sent events runs twice, once with each.
  for (std::uint32_t bit = 1; bit != 0; bit <<= 1) {
    const auto event = static_cast<ControlEvents>(bit);
    if (!containsAny(events, event)) continue;
    // Actions may add or remove actions, which would upset a loop over the live list. The copy is
    // taken anew for each event, so such changes count from the next event on.
    const auto actions = actions_;
    for (const auto& [token, entry] : actions) {
      if (containsAny(entry.first, event)) entry.second(*this, event);
    }
  }
}

void Control::setEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  if (!enabled) {
    // Dropping the touch makes its later moves and its lifting go unnoticed. The highlight is
    // cleared directly, not through setHighlighted(), so that stateDidChange() runs once for both
    // changes.
    tracking_.reset();
    highlighted_ = false;
  }
  stateDidChange();
}

void Control::setSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  stateDidChange();
}

void Control::setHighlighted(bool highlighted) {
  if (highlighted_ == highlighted) return;
  highlighted_ = highlighted;
  stateDidChange();
}

ControlState Control::state() const {
  ControlState s = ControlState::normal;
  if (highlighted_) s = s | ControlState::highlighted;
  if (!enabled_) s = s | ControlState::disabled;
  if (selected_) s = s | ControlState::selected;
  return s;
}

void Control::setContentVerticalAlignment(ControlContentVerticalAlignment alignment) {
  verticalAlignment_ = alignment;
}

void Control::setContentHorizontalAlignment(ControlContentHorizontalAlignment alignment) {
  horizontalAlignment_ = alignment;
}

bool Control::isInside(const Touch& touch) const {
  const Rect b = bounds();
  // The origin moves out by the tolerance, so the size grows by twice as much. With a tolerance of
  // 10, a control 100 wide would accept x from -10 to 110.
  const Rect grown{{b.minX() - kDragTolerance, b.minY() - kDragTolerance},
                   {b.width() + 2 * kDragTolerance, b.height() + 2 * kDragTolerance}};
  return grown.contains(touch.location(this));
}

void Control::touchesBegan(const TouchSet& touches, const TouchEvent&) {
  if (!enabled_ || tracking_ || touches.empty()) return;
  tracking_ = touches.front();
  touchInside_ = true;
  setHighlighted(true);
  // The answer decides only whether continueTracking() is called on moves; the events are sent
  // either way.
  followsTouch_ = beginTracking(*tracking_);
  ControlEvents events = ControlEvents::touchDown;
  if (tracking_->tapCount() > 1) events = events | ControlEvents::touchDownRepeat;
  sendActions(events);
}

void Control::touchesMoved(const TouchSet& touches, const TouchEvent&) {
  if (!tracking_ || std::find(touches.begin(), touches.end(), tracking_) == touches.end()) return;
  const bool wasInside = touchInside_;
  touchInside_ = isInside(*tracking_);
  setHighlighted(touchInside_);
  if (followsTouch_) followsTouch_ = continueTracking(*tracking_);
  ControlEvents events =
      touchInside_ ? ControlEvents::touchDragInside : ControlEvents::touchDragOutside;
  // Crossing the edge adds enter or exit to the drag event of the same move, so both go out in one
  // sendActions() call.
  if (wasInside != touchInside_) {
    events = events | (touchInside_ ? ControlEvents::touchDragEnter : ControlEvents::touchDragExit);
  }
  sendActions(events);
}

void Control::touchesEnded(const TouchSet& touches, const TouchEvent&) {
  if (!tracking_ || std::find(touches.begin(), touches.end(), tracking_) == touches.end()) return;
  // The touch is moved into a local and tracking_ cleared first, so the control is free for a new
  // touch while the hook and the actions run.
  const auto touch = std::move(tracking_);
  tracking_.reset();
  touchInside_ = isInside(*touch);
  setHighlighted(false);
  endTracking(*touch, touchInside_);
  ControlEvents events = ControlEvents::touchUpOutside;
  if (touchInside_) {
    events = ControlEvents::touchUpInside;
    if (triggersPrimaryActionOnTouchUpInside()) {
      events = events | ControlEvents::primaryActionTriggered;
    }
  }
  sendActions(events);
  // Cleared after sending, so actions can still read whether the touch ended inside.
  touchInside_ = false;
}

void Control::touchesCancelled(const TouchSet& touches, const TouchEvent&) {
  if (!tracking_ || std::find(touches.begin(), touches.end(), tracking_) == touches.end()) return;
  tracking_.reset();
  touchInside_ = false;
  setHighlighted(false);
  cancelTracking();
  sendActions(ControlEvents::touchCancel);
}

}  // namespace vernalo::platform
