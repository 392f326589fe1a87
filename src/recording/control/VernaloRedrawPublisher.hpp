#pragma once
// Publishes every layer layout pass ("layoutSublayersOfLayer:") to `onRedraw`, after the host's
// own method, while this publisher is the installed one. The install wires it to booking a screen
// read and to the capture scheduler's layout trigger.
//
// It runs for every layout pass of the app: after the host's method it costs one main-thread
// check, one slot read and, while installed, one callback.
//
// Threads: main only. Layout off the main thread runs the host's method and publishes nothing.
// Destroying an installed publisher uninstalls it, so a slot never points at a dead one.

#include <functional>

#include "platform/ui/View.hpp"
#include "recording/control/VernaloPublisherSlots.hpp"
#include "recording/control/VernaloScreenRecordingSwizzler.hpp"

namespace vernalo {

class VernaloRedrawPublisher {
 public:
  using OnRedraw = std::function<void()>;

  // `swizzler` and `slots` outlive the publisher (the composition root owns both).
  VernaloRedrawPublisher(VernaloScreenRecordingSwizzler& swizzler, VernaloPublisherSlots& slots,
                         OnRedraw onRedraw);
  ~VernaloRedrawPublisher();
  VernaloRedrawPublisher(const VernaloRedrawPublisher&) = delete;
  VernaloRedrawPublisher& operator=(const VernaloRedrawPublisher&) = delete;

  // Idempotent; see VernaloPublisherHook. Main thread.
  void install();
  void uninstall();
  bool installed() const { return hook_.installed(); }

 private:
  OnRedraw onRedraw_;
  VernaloPublisherSlots& slots_;
  VernaloPublisherHook<VernaloRedrawPublisher, platform::View::LayoutHook> hook_;
};

}  // namespace vernalo
