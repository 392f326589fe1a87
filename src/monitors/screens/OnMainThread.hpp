#pragma once
// The screen trackers' state belongs to the main thread: work that arrives elsewhere is posted to
// the main queue, work that arrives on it runs at once (so a caller on the main thread sees its
// effect when the call returns).

#include <utility>

#include "core/threading/Threading.hpp"
#include "platform/dispatch/MainLoop.hpp"

namespace vernalo::screens {

template <class F>
void onMainThread(F&& work) {
  if (platform::MainLoop::isMainThread()) {
    std::forward<F>(work)();
  } else {
    Threading::queueInMainQueue(std::forward<F>(work));
  }
}

}  // namespace vernalo::screens
