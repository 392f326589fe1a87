#pragma once
// What the session gate needs of the SDK's start: a start with the configuration and user in force
// and one of the gate's own triggers ("AuthRefresh", "Foreground"), and whether a start is under
// way. The start service and the facade are made after the gate and hold it, so the composition
// root binds the process gate's starts once they exist (VernaloSessionGate::bindStarts).

#include <functional>
#include <string>

#include <vernalo/SdkConfiguration.hpp>

namespace vernalo {

class SessionStarts {
 public:
  virtual ~SessionStarts() = default;
  // Runs on the main thread. Calls `completion` at most once, on any thread, with the start's
  // outcome (a start that never reports never calls it).
  virtual void start(const std::string& trigger, std::function<void(SdkStartState)> completion) = 0;
  // Whether a start runs now. Must not call back into the session gate. Any thread.
  virtual bool isInitializing() = 0;
};

}  // namespace vernalo
