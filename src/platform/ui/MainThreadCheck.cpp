/*
 * Does the failing half of the thread check: asks the main loop where it runs, and logs before
 * aborting.
 */
#include "platform/ui/MainThreadCheck.hpp"

#include <cstdio>
#include <cstdlib>

#include "platform/dispatch/MainLoop.hpp"

namespace vernalo::platform {

bool onMainThreadForUi() { return MainLoop::isMainThread(); }

void failOffMainThread(const char* member) {
  std::fprintf(stderr, "UI object used off the main thread: %s\n", member);
  std::abort();
}

}  // namespace vernalo::platform
