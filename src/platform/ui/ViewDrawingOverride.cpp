// Whether a view's C++ type draws content of its own, and whether that drawing is the host's.
//
// The answer comes from the object's table of virtual functions (GCC's bound member function
// extension), so it holds for a host type whatever class name it registers under, and needs no
// call into the host's drawing.

#include "platform/ui/ViewDrawingOverride.hpp"

#include <algorithm>
#include <array>

#include "platform/ui/controls/Bars.hpp"
#include "platform/ui/controls/Button.hpp"
#include "platform/ui/controls/EffectViews.hpp"
#include "platform/ui/controls/ImageView.hpp"
#include "platform/ui/controls/Indicators.hpp"
#include "platform/ui/controls/Label.hpp"
#include "platform/ui/controls/TextInputs.hpp"
#include "platform/ui/controls/ValueControls.hpp"

namespace vernalo::platform {
namespace {

using DrawFunction = void (*)(const View*, GraphicsContext&, Rect);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpmf-conversions"
DrawFunction baseDrawFunction() { return (DrawFunction)(&View::drawContent); }
DrawFunction drawFunctionOf(const View& view) { return (DrawFunction)(view.*(&View::drawContent)); }

// Every drawContent the platform itself defines. One missing here reads as the host's: masked
// more, never less.
const std::array<DrawFunction, 17>& platformDrawFunctions() {
  static const std::array<DrawFunction, 17> functions{
      baseDrawFunction(),
      (DrawFunction)(&Label::drawContent),
      (DrawFunction)(&Button::drawContent),
      (DrawFunction)(&TextField::drawContent),
      (DrawFunction)(&TextView::drawContent),
      (DrawFunction)(&ImageView::drawContent),
      (DrawFunction)(&ProgressView::drawContent),
      (DrawFunction)(&ActivityIndicatorView::drawContent),
      (DrawFunction)(&VisualEffectView::drawContent),
      (DrawFunction)(&WebView::drawContent),
      (DrawFunction)(&NavigationBar::drawContent),
      (DrawFunction)(&TabBar::drawContent),
      (DrawFunction)(&Toolbar::drawContent),
      (DrawFunction)(&Switch::drawContent),
      (DrawFunction)(&Slider::drawContent),
      (DrawFunction)(&SegmentedControl::drawContent),
      (DrawFunction)(&DatePicker::drawContent),
  };
  return functions;
}
#pragma GCC diagnostic pop

}  // namespace

void View::drawContent(GraphicsContext& /*context*/, Rect /*bounds*/) const {}

bool View::overridesDrawContent() const { return drawFunctionOf(*this) != baseDrawFunction(); }

bool drawsHostContent(const View& view) {
  const auto& platform = platformDrawFunctions();
  return std::ranges::find(platform, drawFunctionOf(view)) == platform.end();
}

}  // namespace vernalo::platform
