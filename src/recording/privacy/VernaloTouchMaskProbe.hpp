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
// Content wrapped for masking is judged where it is now: the wrapper keeps the frame the content
// had when it was wrapped, so a subview holds the point too when wrapped content below it holds it
// in the content's current rectangle (after the host's layout grew, moved, transformed or scrolled
// it) and no clipping view between cuts that part away. The wrappers' markers, which draw nothing
// and take no touches, are looked through: a mask marker stands for its content, wherever that is
// now, and an unmask marker never covers what it unmasks (a web view inside stays always masked).
// A mask marker whose content left its wrapper is a marked view of its own.
//
// Threads: main only (it walks live views and the policy's memo tables). Holds the install's
// policy by reference; the policy outlives the probe.

#include <vector>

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
  // The views that hold a point only through wrapped content below them: each wrapped content
  // under `root` whose current rectangle holds `point` (in `root`'s coordinates) adds its
  // ancestors below `root`, unless a clipping one among them cuts the point away.
  using Reach = std::vector<const platform::View*>;
  static Reach reach(const platform::View& root, platform::Point point);
  // Whether the probe goes down into `subview` (`inSubview` in its coordinates): its bounds hold
  // the point and it is no marker standing aside, or wrapped content below it holds the point.
  static bool holds(const platform::View& subview, platform::Point inSubview, const Reach& reach);
  bool suppresses(const platform::View& view, platform::Point point, const Reach& reach);
  bool anySuppresses(const platform::View& under, platform::Point point, const Reach& reach);
  bool suppressesByItself(const platform::View& view);

  VernaloPrivacyPolicy& policy_;
};

}  // namespace vernalo
