/*
 * Implements an editable text field and a scrolling text view, both of which can draw their text
 * as bullets. The field accepts text changes only between beginEditing and endEditing, and a touch
 * that ends inside it starts editing. State is changed before the matching event is sent, so
 * handlers see the new text. Bullets and placeholder exist only while drawing; the stored string
 * is not altered by them.
 */
#include "platform/ui/controls/TextInputs.hpp"

#include "platform/ui/controls/PlatformClasses.hpp"
#include "platform/ui/graphics/DrawnRuns.hpp"
#include "platform/ui/graphics/GraphicsContext.hpp"

namespace vernalo::platform {

// Gives one bullet per code point, not per byte: the two bytes of "é" give one bullet, while a
// letter followed by a separate combining mark gives two.
std::string secureBullets(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Every byte that does not continue a UTF-8 sequence starts a character.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) out += "\xE2\x80\xA2";
  }
  return out;
}

std::shared_ptr<TextField> TextField::make(Rect frame, std::shared_ptr<const ClassInfo> cls) {
  return std::make_shared<TextField>(frame, std::move(cls));
}

TextField::TextField(Rect frame, std::shared_ptr<const ClassInfo> cls)
    : Control(frame, controlClass(ControlClassNames::kTextField, std::move(cls))) {
  setOpaque(false);
}

void TextField::beginEditing() {
  // The early return keeps a second touch during editing from sending editingDidBegin again.
  if (editing_ || !isEnabled()) return;
  editing_ = true;
  sendActions(ControlEvents::editingDidBegin);
}

void TextField::insertText(std::string_view text) {
  if (!editing_ || text.empty()) return;
  // Missing text counts as empty here, and new text goes at the end.
  text_ = text_.value_or("") + std::string(text);
  sendActions(ControlEvents::editingChanged);
}

void TextField::deleteBackward() {
  if (!editing_ || !text_ || text_->empty()) return;
  // Drop the last character with its continuation bytes.
  std::size_t end = text_->size() - 1;
  while (end > 0 && (static_cast<unsigned char>((*text_)[end]) & 0xC0) == 0x80) --end;
  // For "aé" (61 C3 A9) end starts at 2, steps back over A9 to 1, and the erase leaves "a".
  // Deleting the last character leaves an empty string, not a missing one.
  text_->erase(end);
  sendActions(ControlEvents::editingChanged);
}

void TextField::endEditing() {
  if (!editing_) return;
  editing_ = false;
  sendActions(ControlEvents::editingDidEnd);
}

void TextField::endTracking(const Touch&, bool inside) {
  // A touch that ends outside changes nothing; in particular it does not end a running edit.
  if (inside) beginEditing();
}

void TextField::drawContent(GraphicsContext& context, Rect bounds) const {
  if (border_ == BorderStyle::roundedRect) {
    context.strokeBorder(bounds, 1, Color::separator(), 5);
  } else if (border_ != BorderStyle::none) {
    context.strokeBorder(bounds, 1, Color::darkGray());
  }
  // The scope needs a name: an unnamed temporary would be destroyed at the end of this statement,
  // before the text is drawn.
  const DrawnRuns::InputTextScope input(context);
  TextStyle style = appearanceStyle();
  style.verticalAlignment = VerticalTextAlignment::center;
  const Rect area{{bounds.minX() + kTextInset, bounds.minY()},
                  {std::max(0.0, bounds.width() - 2 * kTextInset), bounds.height()}};
  // An empty string falls through to the placeholder, just as missing text does.
  if (text_ && !text_->empty()) {
    drawText(context, isSecureTextEntry() ? secureBullets(*text_) : *text_, style, area);
  } else if (placeholder_ && !placeholder_->empty()) {
    style.color = Color::placeholderText();
    drawText(context, *placeholder_, style, area);
  }
}

std::shared_ptr<TextView> TextView::make(Rect frame, std::shared_ptr<const ClassInfo> cls) {
  auto view = std::make_shared<TextView>(frame, std::move(cls));
  view->panGestureRecognizer();
  return view;
}

TextView::TextView(Rect frame, std::shared_ptr<const ClassInfo> cls)
    : ScrollView(frame, controlClass(ControlClassNames::kTextView, std::move(cls))) {}

void TextView::drawContent(GraphicsContext& context, Rect bounds) const {
  if (text_.empty()) return;
  const DrawnRuns::InputTextScope input(context);
  TextStyle style = appearanceStyle();
  style.numberOfLines = 0;
  style.lineBreakMode = LineBreakMode::byWordWrapping;
  // The text scrolls with the content: it is laid out from the content's origin.
  const double left = containerInset_.left + lineFragmentPadding_;
  const double right = containerInset_.right + lineFragmentPadding_;
  // With side insets of 8 and padding of 5, text starts at x 13 and loses 26 of the width. The
  // padding applies to the sides only, and bounds smaller than the insets give a zero size.
  const Rect area{{left, containerInset_.top},
                  {std::max(0.0, bounds.width() - left - right),
                   std::max(0.0, bounds.height() - containerInset_.top - containerInset_.bottom)}};
  drawText(context, isSecureTextEntry() ? secureBullets(text_) : text_, style, area);
}

}  // namespace vernalo::platform
