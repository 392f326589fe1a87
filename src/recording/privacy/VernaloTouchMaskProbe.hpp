#pragma once
// Whether a touch lands on a view whose touches must stay out of the recording.
//
// Only views the policy always masks (web views, masked surfaces, secure or sensitive inputs) and
// views carrying the mask mark suppress a touch. A view masked only by a class rule, a server
// rule, the privacy levels or fail-closed drawing does not: its pixels are hidden, its touches
// are recorded. The probe evaluates without an inherited unmask mark, so a secure field inside an
// unmasked container still suppresses.
//
// Below the point the topmost visible subview that holds it decides alone; under a view drawn by
// SwiftUI every visible subview under the point is examined and any masked one suppresses.
//
// Threads: main only (it walks live views and the policy's memo tables). Holds the install's
// policy by reference; the policy outlives the probe.

#include "platform/ui/Geometry.hpp"
#include "platform/ui/View.hpp"
#include "recording/privacy/VernaloPrivacyPolicy.hpp"

namespace vernalo {

class VernaloTouchMaskProbe {
 public:
  explicit VernaloTouchMaskProbe(VernaloPrivacyPolicy& policy) : policy_(policy) {}

  // `point` in `view`'s coordinates. A hidden or fully transparent view never suppresses.
  bool suppresses(const platform::View& view, platform::Point point);
  // Whether any visible subview of `view` under `point` (in `view`'s coordinates) is always
  // masked or mask-marked, at any depth.
  bool anySuppresses(const platform::View& under, platform::Point point);
  // The touch recorder's question, `point` in the window's coordinates: false outside the
  // window's bounds (the probe is not asked), else `suppresses` of the window.
  bool suppressesInWindow(const platform::View& window, platform::Point point);

 private:
  bool suppressesByItself(const platform::View& view);

  VernaloPrivacyPolicy& policy_;
};

}  // namespace vernalo
