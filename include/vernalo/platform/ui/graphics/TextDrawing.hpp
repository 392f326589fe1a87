#pragma once
// Text measured and drawn through Pango. Text is laid out with fixed font options (no hinting,
// unrounded glyph positions, grey antialiasing) whatever the machine's font settings say, so a
// drawing's pixels depend only on the text, the fonts and the geometry; and positions scale
// linearly, so text breaks into the same lines at every scale.
//
// Any thread: the shared text machinery is used under one lock. Text that is not valid UTF-8 is
// drawn with replacement characters in place of the bad bytes.

#include <string_view>

#include "vernalo/Export.hpp"
#include "vernalo/platform/ui/Geometry.hpp"
#include "vernalo/platform/ui/graphics/Color.hpp"
#include "vernalo/platform/ui/graphics/Font.hpp"
#include "vernalo/platform/ui/graphics/GraphicsContext.hpp"

namespace vernalo::platform {

enum class TextAlignment { left, center, right, justified, natural };

enum class LineBreakMode {
  byWordWrapping,
  byCharWrapping,
  byClipping,
  byTruncatingHead,
  byTruncatingTail,
  byTruncatingMiddle
};

enum class VerticalTextAlignment { top, center };

struct VERNALO_EXPORT TextStyle {
  Font font;
  Color color = Color::label();
  TextAlignment alignment = TextAlignment::natural;
  // Lines at most; 0 is as many as the text needs.
  int numberOfLines = 1;
  LineBreakMode lineBreakMode = LineBreakMode::byTruncatingTail;
  // Where the text block sits in the rectangle it is drawn into.
  VerticalTextAlignment verticalAlignment = VerticalTextAlignment::top;
};

// The size `text` takes in `style` when lines may be at most `maxWidth` points wide (no limit when
// it is not a positive number).
VERNALO_EXPORT Size measureText(std::string_view text, const TextStyle& style, double maxWidth = 0);

// Draws `text` into `rect` of `context` (current transform and clip apply): lines at most as wide
// as the rectangle, aligned in it as the style says. The text is not clipped to the rectangle.
VERNALO_EXPORT void drawText(GraphicsContext& context, std::string_view text,
                             const TextStyle& style, Rect rect);

}  // namespace vernalo::platform
