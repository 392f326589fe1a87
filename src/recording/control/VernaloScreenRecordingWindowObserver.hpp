#pragma once
// Reports that a window became key, and that the device orientation changed once it has settled:
// each change replaces the pending report, so a burst of changes gives one report, 0.4 s (on the
// clock in force) after its last change.
//
// Threads: install() and uninstall() on the main thread; callbacks and the settle item run on the
// main thread. Observations and the settle item hold this object weakly; owners call uninstall()
// (which also cancels a pending settle) before releasing it.

#include <chrono>
#include <functional>
#include <memory>

#include "platform/dispatch/DispatchWorkItem.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "recording/control/MainThreadObservations.hpp"

namespace vernalo {

class VernaloScreenRecordingWindowObserver
    : public std::enable_shared_from_this<VernaloScreenRecordingWindowObserver> {
 public:
  static constexpr std::chrono::milliseconds kOrientationSettleDelay{400};

  VernaloScreenRecordingWindowObserver(platform::NotificationCenter& center,
                                       std::function<void()> onNewWindow,
                                       std::function<void()> onOrientationSettled);

  // Observes became-key, then orientation changes. Installed already: nothing.
  void install();
  // Cancels a pending settle, then removes the observers.
  void uninstall();
  bool isInstalled() const { return !observations_.empty(); }

 private:
  void orientationChanged();

  MainThreadObservations observations_;
  std::function<void()> onNewWindow_;
  std::function<void()> onOrientationSettled_;
  std::shared_ptr<platform::DispatchWorkItem> pendingOrientationWork_;
};

}  // namespace vernalo
