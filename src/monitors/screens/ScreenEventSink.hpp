#pragma once
// Where the screen trackers send the events they build: the facade's logEvent of a typed event (a
// screen view, a screen time). The trackers sit below the facade; the composition root hands them
// the facade's, a test its own.

#include <vernalo/Event.hpp>

namespace vernalo {

class ScreenEventSink {
 public:
  virtual ~ScreenEventSink() = default;
  // Hands `event` on, without a callback. Any thread.
  virtual void log(const Event& event) = 0;
};

}  // namespace vernalo
