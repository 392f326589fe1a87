#pragma once
// The location service's freshness check, which the state snapshot and the start request ask for
// before they read the stored location: when location tracking is on and the stored fix is missing
// or too old, it asks the platform for a new one (without waiting for it). The location service
// installs it; until then asking does nothing.

#include <functional>

namespace vernalo {

class LocationFreshness {
 public:
  // Makes `check` the check in force; an empty function removes it. Any thread.
  static void install(std::function<void()> check);
  // Runs the check in force on the calling thread, or nothing. Any thread; never waits for a fix.
  static void check();
};

}  // namespace vernalo
