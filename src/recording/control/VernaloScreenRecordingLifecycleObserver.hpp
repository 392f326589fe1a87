#pragma once
// Reports the app returning to the foreground and entering the background, paired: a
// become-active reports a foreground only after a reported background (so the one at launch, or
// after an interruption without a background, reports nothing), and a second background without a
// foreground between reports nothing.
//
// Threads: install() and uninstall() on the main thread; callbacks run on the main thread.
// Observations hold this object weakly; owners call uninstall() before releasing it.

#include <functional>
#include <memory>

#include "platform/foundation/NotificationCenter.hpp"
#include "recording/control/MainThreadObservations.hpp"

namespace vernalo {

class VernaloScreenRecordingLifecycleObserver
    : public std::enable_shared_from_this<VernaloScreenRecordingLifecycleObserver> {
 public:
  VernaloScreenRecordingLifecycleObserver(platform::NotificationCenter& center,
                                          std::function<void()> onForeground,
                                          std::function<void()> onBackground);

  // Observes become-active, then enter-background. Installed already: nothing.
  void install();
  // Ends the observations; the pairing state stays.
  void uninstall() { observations_.removeAll(); }
  bool isInstalled() const { return !observations_.empty(); }

 private:
  void becameActive();
  void enteredBackground();

  MainThreadObservations observations_;
  std::function<void()> onForeground_;
  std::function<void()> onBackground_;
  bool didBackground_ = false;
};

}  // namespace vernalo
