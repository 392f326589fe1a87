#pragma once
// One gesture in one window: the touches down (and those whose last phases the view still waits
// for) and the recognizers taking part. Internal to the touch delivery and the recognizers; main
// thread only.

#include <deque>
#include <memory>
#include <vector>

#include "platform/ui/touch/GestureRecognizer.hpp"
#include "platform/ui/touch/Touch.hpp"

namespace vernalo::platform {

class GestureArena : public std::enable_shared_from_this<GestureArena> {
 public:
  enum class Admission { proceed, hold, refuse };

  // Whether `recognizer` may leave possible now: hold while one it waits for is still possible,
  // refuse when that one recognized or when another recognizing one prevents it.
  Admission admission(GestureRecognizer& recognizer);
  // After `recognizer` moved from `previous` to its current state: prevents the others, fails
  // those waiting on it or releases them, cancels or releases the view's touches.
  void stateChanged(GestureRecognizer& recognizer, GestureRecognizerState previous);

  // Around every state change: once the outermost change is over, outside a delivery and with no
  // touch down, the gesture settles (see settleAfterLastTouch).
  void beginChange() { ++changeDepth_; }
  void endChange();

  // Delivery.
  struct TouchRecord {
    std::shared_ptr<Touch> touch;
    // The view that handles the touch's phases (the first responder of the hit view's chain).
    std::weak_ptr<View> responder;
    bool beganDelivered = false;
    bool finished = false;  // ended or cancelled reached the view (or never will)
    bool cancelledForView = false;
    std::vector<TouchPhase> held;
  };

  void engage(const std::shared_ptr<GestureRecognizer>& recognizer);
  std::vector<std::shared_ptr<GestureRecognizer>> engaged() const;
  TouchRecord* record(const Touch& touch);
  // A deque: delivering to a view runs host code, which may start touches (a nested delivery)
  // while a record is in use.
  std::deque<TouchRecord> records;

  // Hands the phases the view may see now to it, for every touch.
  void flushViewPhases();
  // After the last touch lifted: recognizers still possible (and not waiting for more touches or
  // for another) fail, finished ones reset and leave; records fully delivered go.
  void settleAfterLastTouch();
  bool hasTouchesDown() const;
  bool isEmpty() const { return records.empty() && engaged_.empty(); }
  // Deliveries under way (one step of touches each; a host may start one from inside another).
  int deliveryDepth = 0;
  // The event of the step under way: its time and every touch down.
  TouchEvent currentEvent(Clock::Duration timestamp) const;

 private:
  void deliverToView(TouchRecord& record, TouchPhase phase);
  bool viewMustWait(const TouchRecord& record, TouchPhase phase) const;

  std::vector<std::weak_ptr<GestureRecognizer>> engaged_;
  int changeDepth_ = 0;
  bool settling_ = false;
  // Loops over the records under way: records are not removed meanwhile.
  int walking_ = 0;
};

}  // namespace vernalo::platform
