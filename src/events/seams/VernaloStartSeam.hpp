#pragma once
// What the session gate needs of the facade and the start service: a start of the SDK with the
// configuration and user in force and one of the gate's own triggers ("AuthRefresh",
// "Foreground"), and whether a start is under way. The facade and the start service install them
// at start-up.

#include <functional>
#include <string>

#include <vernalo/SdkConfiguration.hpp>

namespace vernalo {

class VernaloStartSeam {
 public:
  // Runs on the main thread. Calls `completion` at most once, on any thread, with the start's
  // outcome (a start that never reports never calls it).
  using Start = std::function<void(const std::string& trigger,
                                   std::function<void(SdkStartState)> completion)>;
  // Whether the start service runs a start now. Must not call back into the session gate.
  using IsInitializing = std::function<bool()>;

  // Replace the process-wide hooks (an empty function uninstalls). Any thread.
  static void installStart(Start start);
  static void installIsInitializing(IsInitializing isInitializing);

  // Runs the installed start; without one nothing starts and `completion` is never called.
  static void start(const std::string& trigger, std::function<void(SdkStartState)> completion);
  // The installed answer; false without one. Any thread.
  static bool isInitializing();
};

}  // namespace vernalo
