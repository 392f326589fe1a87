#include "platform/ui/controls/EffectViews.hpp"

#include "platform/ui/controls/PlatformClasses.hpp"
#include "platform/ui/graphics/GraphicsContext.hpp"
#include "platform/ui/graphics/TextDrawing.hpp"

namespace vernalo::platform {

std::shared_ptr<VisualEffectView> VisualEffectView::make(Rect frame, BlurStyle style,
                                                         std::shared_ptr<const ClassInfo> cls) {
  auto view = std::make_shared<VisualEffectView>(frame, style, std::move(cls));
  // Creates the content view straight away, so it is in place before a caller adds anything.
  view->contentView();
  return view;
}

VisualEffectView::VisualEffectView(Rect frame, BlurStyle style,
                                   std::shared_ptr<const ClassInfo> cls)
    : View(frame, controlClass(ControlClassNames::kVisualEffectView, std::move(cls))),
      style_(style) {
  setOpaque(false);
}

const std::shared_ptr<View>& VisualEffectView::contentView() {
  if (!content_) {
    content_ = View::make({{0, 0}, bounds().size});
    // The content view covers the whole effect view and must let the wash show through.
    content_->setOpaque(false);
    addSubview(content_);
  }
  return content_;
}

void VisualEffectView::layoutSubviews() {
  // The frame is in this view's own coordinates, hence the origin of zero wherever the effect view
  // sits.
  if (content_) content_->setFrame({{0, 0}, bounds().size});
}

void VisualEffectView::drawContent(GraphicsContext& context, Rect bounds) const {
  // No real blur: a translucent wash of the style's tone stands for it.
  switch (style_) {
    case BlurStyle::none:
      return;
    case BlurStyle::dark:
      context.fill(bounds, Color::whiteLevel(0.1, 0.7));
      return;
    case BlurStyle::extraLight:
      context.fill(bounds, Color::whiteLevel(0.97, 0.8));
      return;
    // Styles not named above share this light wash.
    default:
      context.fill(bounds, Color::whiteLevel(0.9, 0.7));
      return;
  }
}

std::shared_ptr<WebView> WebView::make(Rect frame, std::shared_ptr<const ClassInfo> cls) {
  return std::make_shared<WebView>(frame, std::move(cls));
}

WebView::WebView(Rect frame, std::shared_ptr<const ClassInfo> cls)
    : View(frame, controlClass(ControlClassNames::kWebView, std::move(cls))) {}

void WebView::drawContent(GraphicsContext& context, Rect bounds) const {
  context.fill(bounds, Color::white());
  if (!url_) return;
  TextStyle style;
  style.font = Font::systemFont(13);
  style.color = Color::secondaryLabel();
  style.alignment = TextAlignment::center;
  style.verticalAlignment = VerticalTextAlignment::center;
  // The text is centred in a strip 24 high at the top edge, not in the whole view.
  drawText(context, *url_, style, {{bounds.minX(), bounds.minY()}, {bounds.width(), 24}});
}

}  // namespace vernalo::platform
