#pragma once
// Views whose content is not drawn by the app: a visual effect view (a blur over what lies
// behind, with a content view for the app's views on top) and a web view (a page from a web
// engine, shown here as a plain page with its address). Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "vernalo/Export.hpp"
#include "vernalo/platform/ui/View.hpp"

namespace vernalo::platform {

class VERNALO_EXPORT VisualEffectView : public View {
 public:
  enum class BlurStyle { none, extraLight, light, dark, regular, prominent };

  static std::shared_ptr<VisualEffectView> make(Rect frame = {},
                                                BlurStyle style = BlurStyle::regular,
                                                std::shared_ptr<const ClassInfo> cls = nullptr);
  explicit VisualEffectView(Rect frame = {}, BlurStyle style = BlurStyle::regular,
                            std::shared_ptr<const ClassInfo> cls = nullptr);

  BlurStyle effect() const { return style_; }
  void setEffect(BlurStyle style) { style_ = style; }
  // The view that holds the app's views over the effect (a subview filling this one).
  const std::shared_ptr<View>& contentView();

  void drawContent(GraphicsContext& context, Rect bounds) const override;
  void layoutSubviews() override;

 private:
  BlurStyle style_;
  std::shared_ptr<View> content_;
};

class VERNALO_EXPORT WebView : public View {
 public:
  static std::shared_ptr<WebView> make(Rect frame = {},
                                       std::shared_ptr<const ClassInfo> cls = nullptr);
  explicit WebView(Rect frame = {}, std::shared_ptr<const ClassInfo> cls = nullptr);

  const std::optional<std::string>& url() const { return url_; }
  // Starts showing the page at `url`.
  void load(std::string url) { url_ = std::move(url); }

  void drawContent(GraphicsContext& context, Rect bounds) const override;

 private:
  std::optional<std::string> url_;
};

}  // namespace vernalo::platform
