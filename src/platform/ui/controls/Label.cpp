/*
 * Measures and draws a text with a shared set of appearance values. TextAppearance supplies font,
 * colour and alignment, and Label::textStyle() adds line count, line breaking and vertical
 * centring. Measuring and drawing both start from that style, but drawing also lowers the line
 * count to what the height can hold.
 */
#include "platform/ui/controls/Label.hpp"

#include <algorithm>
#include <cmath>

#include "platform/ui/controls/PlatformClasses.hpp"

namespace vernalo::platform {

TextAppearance::TextAppearance() : textColor_(sharedColor(Color::label())) {}

TextStyle TextAppearance::appearanceStyle() const {
  TextStyle style;
  style.font = font_;
  // The colour pointer may be null, in which case the default label colour is used.
  style.color = textColor_ ? *textColor_ : Color::label();
  style.alignment = alignment_;
  return style;
}

std::shared_ptr<Label> Label::make(Rect frame, std::optional<std::string> text,
                                   std::shared_ptr<const ClassInfo> cls) {
  auto label = std::make_shared<Label>(frame, std::move(cls));
  label->setText(std::move(text));
  return label;
}

Label::Label(Rect frame, std::shared_ptr<const ClassInfo> cls)
    : View(frame, controlClass(ControlClassNames::kLabel, std::move(cls))) {
  setOpaque(false);
  setUserInteractionEnabled(false);
}

TextStyle Label::textStyle() const {
  TextStyle style = appearanceStyle();
  style.numberOfLines = lines_;
  style.lineBreakMode = lineBreak_;
  style.verticalAlignment = VerticalTextAlignment::center;
  return style;
}

Size Label::sizeThatFits(double maxWidth) const {
  if (!text_ || text_->empty()) return {};
  return measureText(*text_, textStyle(), maxWidth);
}

// Keeps the origin and changes only the size. A label without text shrinks to zero.
void Label::sizeToFit() {
  const Rect f = frame();
  setFrame({f.origin, sizeThatFits()});
}

void Label::drawContent(GraphicsContext& context, Rect bounds) const {
  if (!text_ || text_->empty()) return;
  TextStyle style = textStyle();
  // As the screen's label: only the lines that fit its height are laid out (at least one), the
  // last of them truncated when text is left over; what still overflows is cut at the bounds.
  if (style.numberOfLines != 1) {
    const double lineHeight = style.font.lineHeight();
    // A height of 50 with lines of 20 gives 2. The small addition keeps a height of exactly three
    // lines from rounding down to 2 through floating-point error.
    const double fitting = lineHeight > 0 ? std::floor(bounds.height() / lineHeight + 1e-6) : 1;
    // The limits come before the cast, since converting a double too large for an int is
    // undefined.
    const int fit = fitting < 1 ? 1 : fitting > 1e6 ? 1'000'000 : static_cast<int>(fitting);
    // Zero means no limit of its own, so the fitting count is used. With room for 2 lines, a limit
    // of 5 becomes 2 and a limit of 1 never gets here.
    style.numberOfLines = style.numberOfLines == 0 ? fit : std::min(style.numberOfLines, fit);
  }
  drawText(context, *text_, style, bounds);
}

}  // namespace vernalo::platform
