#pragma once
// A control: a view that turns touches into events (touch down, drag, touch up inside, value
// changed, …) and runs the actions registered for them, with enabled, selected and highlighted
// states.
//
// Touches reach a control through the touch delivery (after the gesture recognizers); a disabled
// control ignores them. A control follows one finger at a time: the first that goes down on it.
// Main thread only.

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "vernalo/Export.hpp"
#include "vernalo/platform/ui/View.hpp"
#include "vernalo/platform/ui/controls/ControlEvents.hpp"
#include "vernalo/platform/ui/touch/TouchResponder.hpp"

namespace vernalo::platform {

class VERNALO_EXPORT Control : public View, public TouchResponder {
 public:
  // `event` is the single event being sent.
  using Action = std::function<void(Control& sender, ControlEvents event)>;
  using ActionToken = std::size_t;
  // How far (points) outside its bounds a finger still counts as inside while tracking.
  static constexpr double kDragTolerance = 70;

  static std::shared_ptr<Control> make(Rect frame = {},
                                       std::shared_ptr<const ClassInfo> cls = nullptr);
  explicit Control(Rect frame = {}, std::shared_ptr<const ClassInfo> cls = nullptr);

  // ---- target-action ----
  // Runs `action` for each event of `events`; tokens are never reused.
  ActionToken addAction(ControlEvents events, Action action);
  void removeAction(ActionToken token);
  // The union of the events that have an action.
  ControlEvents allControlEvents() const;
  // For each event of `events` (in bit order), runs every action registered for it, in the order
  // added. An action may add or remove actions: those run from the next send on.
  void sendActions(ControlEvents events);

  // ---- state ----
  bool isEnabled() const { return enabled_; }
  virtual void setEnabled(bool enabled);
  bool isSelected() const { return selected_; }
  virtual void setSelected(bool selected);
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool highlighted);
  // normal, or the union of highlighted, disabled and selected.
  ControlState state() const;
  bool isTracking() const { return tracking_ != nullptr; }
  bool isTouchInside() const { return touchInside_; }

  ControlContentVerticalAlignment contentVerticalAlignment() const { return verticalAlignment_; }
  void setContentVerticalAlignment(ControlContentVerticalAlignment alignment);
  ControlContentHorizontalAlignment contentHorizontalAlignment() const {
    return horizontalAlignment_;
  }
  void setContentHorizontalAlignment(ControlContentHorizontalAlignment alignment);

  // ---- touches ----
  void touchesBegan(const TouchSet& touches, const TouchEvent& event) override;
  void touchesMoved(const TouchSet& touches, const TouchEvent& event) override;
  void touchesEnded(const TouchSet& touches, const TouchEvent& event) override;
  void touchesCancelled(const TouchSet& touches, const TouchEvent& event) override;

 protected:
  // Tracking hooks for subclasses, with the touch in the control's coordinates through
  // touch.location(this). beginTracking answering false stops following the touch (no more
  // continueTracking, but the touch-up events are still sent).
  virtual bool beginTracking(const Touch& touch) { return true; }
  virtual bool continueTracking(const Touch& touch) { return true; }
  // Called before the touch-up event; `inside`: the finger lifted within the drag tolerance.
  virtual void endTracking(const Touch& touch, bool inside) {}
  virtual void cancelTracking() {}
  // Called when the state changes, so subclasses can show it.
  virtual void stateDidChange() {}
  // Whether a touch up inside also sends primaryActionTriggered (right after it).
  virtual bool triggersPrimaryActionOnTouchUpInside() const { return false; }

 private:
  bool isInside(const Touch& touch) const;

  std::vector<std::pair<ActionToken, std::pair<ControlEvents, Action>>> actions_;
  ActionToken nextToken_ = 1;
  bool enabled_ = true;
  bool selected_ = false;
  bool highlighted_ = false;
  bool touchInside_ = false;
  bool followsTouch_ = false;
  std::shared_ptr<Touch> tracking_;
  ControlContentVerticalAlignment verticalAlignment_ = ControlContentVerticalAlignment::center;
  ControlContentHorizontalAlignment horizontalAlignment_ =
      ControlContentHorizontalAlignment::center;
};

}  // namespace vernalo::platform
