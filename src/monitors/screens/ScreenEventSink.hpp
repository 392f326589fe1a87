#pragma once
// Where the screen trackers send the events they build: the facade's logEvent of a typed event (a
// screen view, a screen time), installed by the facade at start-up. The trackers sit below the
// facade, so they reach it only through this hook; until one is installed their events go nowhere.

#include <functional>

#include <vernalo/Event.hpp>

namespace vernalo {

class ScreenEventSink {
 public:
  using Sink = std::function<void(const Event& event)>;

  // Replaces the sink (an empty one uninstalls). Any thread.
  static void install(Sink sink);
  // Hands `event` to the sink in force on the calling thread, without a callback; nothing without
  // one. Any thread.
  static void log(const Event& event);
};

}  // namespace vernalo
