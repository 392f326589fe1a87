/*
 * Turns a view's colours, layer properties and insets into a VernaloNodeStyle, leaving a field
 * unset when there is nothing to show. baseStyle fills the common fields and ends with
 * applyInsets, which applyContentInsets also offers on its own. groupStyle runs baseStyle first
 * and then lays the layout margins over its paddings, so that order decides which value wins.
 * isVisuallySignificantContainer builds no style; it only answers from background, border and
 * shadow.
 */
#include "recording/capture/VernaloStyleExtractor.hpp"

#include <algorithm>
#include <cmath>

#include "platform/ui/controls/Button.hpp"
#include "platform/ui/controls/Control.hpp"
#include "platform/ui/controls/ImageView.hpp"
#include "platform/ui/controls/TextInputs.hpp"
#include "recording/model/VernaloWireInteger.hpp"

namespace vernalo {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Writes `value` into `field` when it is finite and not zero; leaves the field otherwise.
void setPadding(std::optional<double>& field, double value) {
  // Skipping the write, instead of resetting the field, lets an earlier padding survive a later
  // zero.
  if (std::isfinite(value) && value != 0) field = value;
}

bool isClear(const platform::Color& color) { return color == platform::Color::clear(); }

// The insets of a text view or a button; `control` is the view as a control, null when it is not
// one (a button is a control: no other view need be cast to one).
void applyInsets(const platform::View& view, const platform::Control* control,
                 VernaloNodeStyle& style) {
  // The sum is what gets tested against zero: an inset of 0 with a fragment padding of 5 gives 5,
  // while -5 with 5 leaves the side unset. The fragment padding applies to left and right only.
  if (const auto* textView = dynamic_cast<const platform::TextView*>(&view)) {
    const platform::EdgeInsets inset = textView->textContainerInset();
    const double pad = textView->lineFragmentPadding();
    setPadding(style.paddingLeft, inset.left + pad);
    setPadding(style.paddingRight, inset.right + pad);
    setPadding(style.paddingTop, inset.top);
    setPadding(style.paddingBottom, inset.bottom);
    return;
  }
  // Casting a null control yields null, so a view that is not a control leaves here with its
  // paddings untouched.
  const auto* button = dynamic_cast<const platform::Button*>(control);
  if (button == nullptr) return;
  // A configuration takes precedence as a whole: even when its insets are all zero,
  // contentEdgeInsets is not consulted.
  if (const auto& configuration = button->configuration()) {
    const platform::DirectionalEdgeInsets& insets = configuration->contentInsets;
    setPadding(style.paddingLeft, insets.leading);
    setPadding(style.paddingRight, insets.trailing);
    setPadding(style.paddingTop, insets.top);
    setPadding(style.paddingBottom, insets.bottom);
    return;
  }
  const platform::EdgeInsets insets = button->contentEdgeInsets();
  setPadding(style.paddingLeft, insets.left);
  setPadding(style.paddingRight, insets.right);
  setPadding(style.paddingTop, insets.top);
  setPadding(style.paddingBottom, insets.bottom);
}

}  // namespace

std::optional<std::string> VernaloStyleExtractor::hexString(const platform::Color* color,
                                                            const platform::View& view) {
  if (color == nullptr) return std::nullopt;
  // A fixed or pattern colour is its own resolution; only a dynamic one needs the view's traits,
  // whose lookup climbs the superviews.
  const auto components = color->kind() == platform::Color::Kind::dynamic
                              ? color->resolvedColor(view.traitCollection()).components()
                              : color->components();
  if (!components) return std::nullopt;
  std::string out;
  out.reserve(9);
  out.push_back('#');
  for (const double c : {components->red, components->green, components->blue, components->alpha}) {
    // Clamping to 0…255 keeps both digit indexes within 0…15. For example, a component of 0.2
    // becomes 51, which is 3 * 16 + 3 and is written as "33".
    const auto v = std::clamp<std::int64_t>(VernaloWireInteger::rounded(c * 255), 0, 255);
    out.push_back(kHexDigits[v / 16]);
    out.push_back(kHexDigits[v % 16]);
  }
  return out;
}

VernaloNodeStyle VernaloStyleExtractor::baseStyle(const platform::View& view) {
  VernaloNodeStyle style;
  // A background without components still passes this test, but hexString then returns none and
  // the field stays absent.
  if (const auto& background = view.backgroundColor(); background && !isClear(*background))
    style.backgroundColor = hexString(background.get(), view);
  const platform::Layer& layer = *view.layer();
  // The comparison already rejects a NaN; isfinite is there for infinity. The border colour is
  // read only inside this branch, so a style never carries a border colour without a width.
  if (const double width = layer.borderWidth(); width > 0 && std::isfinite(width)) {
    style.borderWidth = width;
    if (layer.borderColor()) style.borderColor = hexString(layer.borderColor().get(), view);
  }
  if (const double radius = layer.cornerRadius(); radius > 0 && std::isfinite(radius))
    style.cornerRadius = radius;
  applyBackgroundImage(view, style);
  const auto* control = dynamic_cast<const platform::Control*>(&view);
  if (control != nullptr) {
    switch (control->contentVerticalAlignment()) {
      case platform::ControlContentVerticalAlignment::center:
        style.verticalAlign = "center";
        break;
      case platform::ControlContentVerticalAlignment::top:
        style.verticalAlign = "top";
        break;
      case platform::ControlContentVerticalAlignment::bottom:
        style.verticalAlign = "bottom";
        break;
      // Fill has no counterpart among the three written values, so the field stays unset.
      case platform::ControlContentVerticalAlignment::fill:
        break;
    }
  }
  applyInsets(view, control, style);
  return style;
}

void VernaloStyleExtractor::applyBackgroundImage(const platform::View& view,
                                                 VernaloNodeStyle& style) {
  const auto& contents = view.layer()->contents();
  // An image view's layer contents are its own picture, not a background, so they are left out
  // here.
  if (contents && dynamic_cast<const platform::ImageView*>(&view) == nullptr)
    style.backgroundImageSource = contents;
}

void VernaloStyleExtractor::applyContentInsets(const platform::View& view,
                                               VernaloNodeStyle& style) {
  applyInsets(view, dynamic_cast<const platform::Control*>(&view), style);
}

bool VernaloStyleExtractor::isVisuallySignificantContainer(const platform::View& view) {
  if (const auto& background = view.backgroundColor(); background && !isClear(*background)) {
    const auto components = background->components();
    // A colour without components counts as alpha 0, so such a background does not qualify the
    // view; a border or shadow still can.
    if ((components ? components->alpha : 0.0) > platform::kInvisibleAlpha) return true;
  }
  const platform::Layer& layer = *view.layer();
  if (layer.borderWidth() > 0) return true;
  // Narrowing to float puts both sides in the same precision. An opacity of exactly 0.01 then
  // compares equal and does not count, whereas as a double it would be slightly above 0.01F.
  return static_cast<float>(layer.shadowOpacity()) > 0.01F && layer.shadowColor() != nullptr;
}

VernaloNodeStyle VernaloStyleExtractor::groupStyle(const platform::View& view) {
  VernaloNodeStyle style = baseStyle(view);
  const platform::EdgeInsets margins = view.layoutMargins();
  // Margins overwrite the paddings that baseStyle took from insets: an inset of 5 with a margin of
  // 16 ends as 16, and with a margin of 0 it stays 5.
  setPadding(style.paddingLeft, margins.left);
  setPadding(style.paddingRight, margins.right);
  setPadding(style.paddingTop, margins.top);
  setPadding(style.paddingBottom, margins.bottom);
  return style;
}

}  // namespace vernalo
