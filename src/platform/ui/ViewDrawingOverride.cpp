// Whether a view's C++ type draws content of its own: its drawContent is not View's.
//
// The answer comes from the object's table of virtual functions (GCC's bound member function
// extension), so it holds for a host type whatever class name it registers under, and needs no
// call into the host's drawing.

#include "platform/ui/View.hpp"

namespace vernalo::platform {
namespace {

using DrawFunction = void (*)(const View*, GraphicsContext&, Rect);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpmf-conversions"
DrawFunction baseDrawFunction() { return (DrawFunction)(&View::drawContent); }
DrawFunction drawFunctionOf(const View& view) { return (DrawFunction)(view.*(&View::drawContent)); }
#pragma GCC diagnostic pop

}  // namespace

void View::drawContent(GraphicsContext& /*context*/, Rect /*bounds*/) const {}

bool View::overridesDrawContent() const { return drawFunctionOf(*this) != baseDrawFunction(); }

}  // namespace vernalo::platform
