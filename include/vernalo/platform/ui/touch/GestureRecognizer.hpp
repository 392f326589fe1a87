#pragma once
// Gesture recognizers: objects attached to a view that watch the touches under it and turn them
// into a gesture (a tap, a pan) with a state.
//
// The touch delivery hands every touch first to the recognizers of the hit view's chain (the view,
// its superviews, the window), then to the view. A recognizer moves through its states by
// setState(); the delivery settles what that means for the others in the same gesture:
// - a recognizer that begins or recognizes fails (or cancels) every other one that it can prevent
//   and that may not recognize simultaneously with it (either delegate may allow that);
// - a recognizer that must wait for another one to fail (requireToFail, or either side's
//   delegate/override) stays possible until that one fails, then takes the state it asked for;
//   when that one recognizes instead, it fails;
// - a recognizer that recognizes with cancelsTouchesInView cancels its touches for the view;
//   delaysTouchesBegan / delaysTouchesEnded hold those phases from the view while it is possible.
// Main thread only.

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "vernalo/Export.hpp"
#include "vernalo/platform/ui/Geometry.hpp"
#include "vernalo/platform/ui/touch/Touch.hpp"

namespace vernalo::platform {

class GestureArena;

enum class GestureRecognizerState { possible, began, changed, ended, cancelled, failed };

class VERNALO_EXPORT GestureRecognizerDelegate {
 public:
  virtual ~GestureRecognizerDelegate() = default;
  // Asked when the recognizer leaves possible for began or recognized; false makes it fail.
  virtual bool gestureRecognizerShouldBegin(GestureRecognizer& recognizer) { return true; }
  // Asked once per touch as it begins; false keeps the touch from this recognizer.
  virtual bool gestureRecognizerShouldReceiveTouch(GestureRecognizer& recognizer,
                                                   const Touch& touch) {
    return true;
  }
  // Whether `recognizer` may recognize while `other` does; either side's true is enough.
  virtual bool gestureRecognizerShouldRecognizeSimultaneously(GestureRecognizer& recognizer,
                                                              GestureRecognizer& other) {
    return false;
  }
  // Whether `recognizer` waits for `other` to fail.
  virtual bool gestureRecognizerShouldRequireFailureOf(GestureRecognizer& recognizer,
                                                       GestureRecognizer& other) {
    return false;
  }
  // Whether `other` waits for `recognizer` to fail.
  virtual bool gestureRecognizerShouldBeRequiredToFailBy(GestureRecognizer& recognizer,
                                                         GestureRecognizer& other) {
    return false;
  }
};

class VERNALO_EXPORT GestureRecognizer : public std::enable_shared_from_this<GestureRecognizer> {
 public:
  using State = GestureRecognizerState;
  // A discrete gesture that was recognized ends in this state.
  static constexpr State recognized = State::ended;
  using Action = std::function<void(GestureRecognizer&)>;
  using ActionToken = std::size_t;

  GestureRecognizer() = default;
  explicit GestureRecognizer(Action action);
  virtual ~GestureRecognizer();
  GestureRecognizer(const GestureRecognizer&) = delete;
  GestureRecognizer& operator=(const GestureRecognizer&) = delete;

  State state() const { return state_; }

  // Actions run, in the order added, each time the state becomes began, changed, ended
  // (recognized) or cancelled.
  ActionToken addAction(Action action);
  void removeAction(ActionToken token);

  // A disabled recognizer receives no touches; disabling one that has begun cancels it.
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled);

  // The view it is attached to; null when detached or the view is gone.
  std::shared_ptr<View> view() const { return view_.lock(); }
  // Called by the view when the recognizer is added to it (null: removed). Detaching resets it.
  void attachToView(const std::shared_ptr<View>& view);

  std::shared_ptr<GestureRecognizerDelegate> delegate() const { return delegate_.lock(); }
  // Held weakly.
  void setDelegate(const std::shared_ptr<GestureRecognizerDelegate>& delegate) {
    delegate_ = delegate;
  }

  bool cancelsTouchesInView() const { return cancelsTouchesInView_; }
  void setCancelsTouchesInView(bool value) { cancelsTouchesInView_ = value; }
  bool delaysTouchesBegan() const { return delaysTouchesBegan_; }
  void setDelaysTouchesBegan(bool value) { delaysTouchesBegan_ = value; }
  bool delaysTouchesEnded() const { return delaysTouchesEnded_; }
  void setDelaysTouchesEnded(bool value) { delaysTouchesEnded_ = value; }
  bool requiresExclusiveTouchType() const { return requiresExclusiveTouchType_; }
  void setRequiresExclusiveTouchType(bool value) { requiresExclusiveTouchType_ = value; }
  // The touch types it receives (default: every type).
  const std::vector<TouchType>& allowedTouchTypes() const { return allowedTouchTypes_; }
  void setAllowedTouchTypes(std::vector<TouchType> types) { allowedTouchTypes_ = std::move(types); }

  // This recognizer waits for `other` to fail before it begins or recognizes (held weakly).
  void requireToFail(const std::shared_ptr<GestureRecognizer>& other);

  // The touches it tracks now (began and not yet ended, cancelled or ignored).
  const TouchSet& touches() const { return touches_; }
  std::size_t numberOfTouches() const { return touches_.size(); }
  // The centroid of the tracked touches in `view`'s coordinates (null: the window's); the last
  // known centroid when none is down.
  Point location(const View* view) const;
  // Stops receiving `touch` for the rest of its life.
  void ignore(const std::shared_ptr<Touch>& touch);
  bool isIgnoring(const Touch& touch) const;

  // Touch entry points. The base class tracks the touches; subclasses call it, then decide their
  // state.
  virtual void touchesBegan(const TouchSet& touches, const TouchEvent& event);
  virtual void touchesMoved(const TouchSet& touches, const TouchEvent& event);
  virtual void touchesEnded(const TouchSet& touches, const TouchEvent& event);
  virtual void touchesCancelled(const TouchSet& touches, const TouchEvent& event);
  // Back to possible with no touches, once a gesture is over. Subclasses clear their own state
  // and call the base.
  virtual void reset();

  // Whether this one recognizing may prevent `other` (default true).
  virtual bool canPrevent(const GestureRecognizer& other) const { return true; }
  // Whether `other` recognizing may prevent this one (default true).
  virtual bool canBePrevented(const GestureRecognizer& other) const { return true; }
  // Whether this one waits for `other` to fail (default false).
  virtual bool shouldRequireFailure(const GestureRecognizer& other) const { return false; }
  // Whether `other` waits for this one to fail (default false).
  virtual bool shouldBeRequiredToFail(const GestureRecognizer& other) const { return false; }
  // Whether the recognizer still expects touches after every finger lifted (a tap waiting for
  // its next tap); it then stays in its gesture instead of being reset.
  virtual bool awaitsMoreTouches() const { return false; }

  // Whether this one waits for `other` to fail, by any of the means above.
  bool waitsForFailureOf(GestureRecognizer& other);
  // Whether the two may recognize together (either delegate allows it).
  bool mayRecognizeSimultaneously(GestureRecognizer& other);

 protected:
  // Moves to `next` when the platform allows that step (possible -> began/ended/failed;
  // began/changed -> changed/ended/cancelled); other steps are ignored. Leaving possible for began
  // or ended asks the delegate first and may be held while a recognizer it waits for is still
  // possible (see the top of this file).
  void setState(State next);

 private:
  friend class GestureArena;
  friend class TouchDelivery;

  // Applies a step that was checked already, tells the arena and runs the actions.
  void applyState(State next);
  void runActions();
  void track(const TouchSet& touches);
  void untrack(const TouchSet& touches);

  State state_ = State::possible;
  // A step asked for while waiting for another recognizer to fail.
  State held_ = State::possible;
  bool enabled_ = true;
  bool cancelsTouchesInView_ = true;
  bool delaysTouchesBegan_ = false;
  bool delaysTouchesEnded_ = true;
  bool requiresExclusiveTouchType_ = true;
  std::vector<TouchType> allowedTouchTypes_{TouchType::direct, TouchType::indirect,
                                            TouchType::pencil, TouchType::indirectPointer};
  std::weak_ptr<View> view_;
  std::weak_ptr<GestureRecognizerDelegate> delegate_;
  std::vector<std::weak_ptr<GestureRecognizer>> requiredToFail_;
  std::vector<std::pair<ActionToken, Action>> actions_;
  ActionToken nextToken_ = 1;
  TouchSet touches_;
  std::vector<std::weak_ptr<Touch>> ignored_;
  Point lastCentroid_;
  // The gesture (per window) this recognizer takes part in; set by the delivery.
  std::weak_ptr<GestureArena> arena_;
};

// A view's recognizers, kept with the view (its attached storage), in the order added. Adding
// attaches the recognizer to the view (taking it from a view it was on before); removing detaches
// and resets it. Main thread only.
VERNALO_EXPORT void addGestureRecognizer(View& view, std::shared_ptr<GestureRecognizer> recognizer);
VERNALO_EXPORT void removeGestureRecognizer(View& view, const GestureRecognizer& recognizer);
VERNALO_EXPORT std::vector<std::shared_ptr<GestureRecognizer>> gestureRecognizers(const View& view);

}  // namespace vernalo::platform
