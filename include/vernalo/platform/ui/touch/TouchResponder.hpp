#pragma once
// A view that handles touches itself (a control). The touch delivery hands each touch's phases to
// the first responder of the hit view's chain, after the gesture recognizers had their say. Main
// thread only.

#include "vernalo/Export.hpp"
#include "vernalo/platform/ui/touch/Touch.hpp"

namespace vernalo::platform {

class VERNALO_EXPORT TouchResponder {
 public:
  virtual ~TouchResponder() = default;
  virtual void touchesBegan(const TouchSet& touches, const TouchEvent& event) {}
  virtual void touchesMoved(const TouchSet& touches, const TouchEvent& event) {}
  virtual void touchesEnded(const TouchSet& touches, const TouchEvent& event) {}
  virtual void touchesCancelled(const TouchSet& touches, const TouchEvent& event) {}
};

}  // namespace vernalo::platform
