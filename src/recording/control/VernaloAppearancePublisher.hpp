#pragma once
// Publishes every view controller appearance ("viewDidAppear:") to `onAppear`, after the host's
// own method, while this publisher is the installed one. The install wires it to the screen
// change observer.
//
// Threads: main only. Appearances reported off the main thread run the host's method and publish
// nothing. Destroying an installed publisher uninstalls it, so a slot never points at a dead one.

#include <functional>

#include "platform/ui/ViewController.hpp"
#include "recording/control/VernaloPublisherSlots.hpp"
#include "recording/control/VernaloScreenRecordingSwizzler.hpp"

namespace vernalo {

class VernaloAppearancePublisher {
 public:
  using OnAppear = std::function<void(platform::ViewController& controller)>;

  // `swizzler` and `slots` outlive the publisher (the composition root owns both).
  VernaloAppearancePublisher(VernaloScreenRecordingSwizzler& swizzler, VernaloPublisherSlots& slots,
                             OnAppear onAppear);
  ~VernaloAppearancePublisher();
  VernaloAppearancePublisher(const VernaloAppearancePublisher&) = delete;
  VernaloAppearancePublisher& operator=(const VernaloAppearancePublisher&) = delete;

  // Idempotent; see VernaloPublisherHook. Main thread.
  void install();
  void uninstall();
  bool installed() const { return hook_.installed(); }

 private:
  OnAppear onAppear_;
  VernaloPublisherSlots& slots_;
  VernaloPublisherHook<VernaloAppearancePublisher, platform::ViewController::AppearanceHook> hook_;
};

}  // namespace vernalo
