#pragma once
// Reports that the keyboard finished showing or hiding.
//
// Threads: install() and uninstall() on the main thread; the callback runs on the main thread.
// Observations hold this object weakly; owners call uninstall() before releasing it.

#include <functional>
#include <memory>

#include "platform/foundation/NotificationCenter.hpp"
#include "recording/control/MainThreadObservations.hpp"

namespace vernalo {

class VernaloScreenRecordingKeyboardObserver
    : public std::enable_shared_from_this<VernaloScreenRecordingKeyboardObserver> {
 public:
  VernaloScreenRecordingKeyboardObserver(platform::NotificationCenter& center,
                                         std::function<void()> onKeyboardSettled);

  // Observes did-show, then did-hide. Installed already: nothing.
  void install();
  void uninstall() { observations_.removeAll(); }
  bool isInstalled() const { return !observations_.empty(); }

 private:
  MainThreadObservations observations_;
  std::function<void()> onKeyboardSettled_;
};

}  // namespace vernalo
