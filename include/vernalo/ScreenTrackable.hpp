#pragma once
// A view controller that names its own screen. Automatic screen tracking sends a controller's class
// name, less a trailing "ViewController", as its screen name; a controller that also derives from
// ScreenTrackable is sent with screenName() instead (and the foreground makes it current under that
// name too).
//
//   class CheckoutController : public platform::ViewController, public vernalo::ScreenTrackable {
//     std::string screenName() const override { return "Checkout"; }
//   };
//
// screenName() is read on the main thread, when the controller appears.

#include <string>

#include <vernalo/Export.hpp>

namespace vernalo {

class VERNALO_EXPORT ScreenTrackable {
 public:
  virtual ~ScreenTrackable();
  virtual std::string screenName() const = 0;
};

}  // namespace vernalo
