#pragma once
// A label: read-only text in a font, a colour and an alignment, on as many lines as allowed.
// Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "vernalo/Export.hpp"
#include "vernalo/platform/ui/View.hpp"
#include "vernalo/platform/ui/graphics/Color.hpp"
#include "vernalo/platform/ui/graphics/Font.hpp"
#include "vernalo/platform/ui/graphics/TextDrawing.hpp"

namespace vernalo::platform {

// The font, colour and alignment of a view's text (labels, text fields, text views).
class VERNALO_EXPORT TextAppearance {
 public:
  virtual ~TextAppearance() = default;
  const Font& font() const { return font_; }
  void setFont(Font font) { font_ = std::move(font); }
  // Default: the platform's label colour (dark text in light appearance, light in dark).
  const std::shared_ptr<const Color>& textColor() const { return textColor_; }
  void setTextColor(std::shared_ptr<const Color> color) { textColor_ = std::move(color); }
  TextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(TextAlignment alignment) { alignment_ = alignment; }

 protected:
  TextAppearance();
  // A style of this font, colour and alignment (the rest as TextStyle's defaults).
  TextStyle appearanceStyle() const;

 private:
  Font font_ = Font::systemFont(17);
  std::shared_ptr<const Color> textColor_;
  TextAlignment alignment_ = TextAlignment::natural;
};

class VERNALO_EXPORT Label : public View, public TextAppearance {
 public:
  static std::shared_ptr<Label> make(Rect frame = {}, std::optional<std::string> text = {},
                                     std::shared_ptr<const ClassInfo> cls = nullptr);
  explicit Label(Rect frame = {}, std::shared_ptr<const ClassInfo> cls = nullptr);

  const std::optional<std::string>& text() const { return text_; }
  void setText(std::optional<std::string> text) { text_ = std::move(text); }
  // 0: as many lines as the text needs.
  int numberOfLines() const { return lines_; }
  void setNumberOfLines(int lines) { lines_ = lines < 0 ? 0 : lines; }
  LineBreakMode lineBreakMode() const { return lineBreak_; }
  void setLineBreakMode(LineBreakMode mode) { lineBreak_ = mode; }

  // The style the text is drawn in.
  TextStyle textStyle() const;
  // The size the text needs within `maxWidth` (no limit when not positive).
  Size sizeThatFits(double maxWidth = 0) const;
  // Sets the frame's size to what the text needs (its origin stays).
  void sizeToFit();

  void drawContent(GraphicsContext& context, Rect bounds) const override;

 private:
  std::optional<std::string> text_;
  int lines_ = 1;
  LineBreakMode lineBreak_ = LineBreakMode::byTruncatingTail;
};

// A shared colour value, as views hold their colours.
inline std::shared_ptr<const Color> sharedColor(Color color) {
  return std::make_shared<const Color>(std::move(color));
}

}  // namespace vernalo::platform
