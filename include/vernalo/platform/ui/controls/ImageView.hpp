#pragma once
// An image view: shows an image in its bounds, scaled as its content mode says; a template image
// takes the view's tint colour. Main thread only.

#include <memory>
#include <optional>

#include "vernalo/Export.hpp"
#include "vernalo/platform/ui/View.hpp"
#include "vernalo/platform/ui/graphics/Image.hpp"

namespace vernalo::platform {

class VERNALO_EXPORT ImageView : public View {
 public:
  enum class ContentMode { scaleToFill, scaleAspectFit, scaleAspectFill, center };

  static std::shared_ptr<ImageView> make(Rect frame = {}, std::optional<Image> image = {},
                                         std::shared_ptr<const ClassInfo> cls = nullptr);
  explicit ImageView(Rect frame = {}, std::shared_ptr<const ClassInfo> cls = nullptr);

  const std::optional<Image>& image() const { return image_; }
  void setImage(std::optional<Image> image) { image_ = std::move(image); }
  ContentMode contentMode() const { return mode_; }
  void setContentMode(ContentMode mode) { mode_ = mode; }
  // Where the image lands in `bounds` under the content mode.
  Rect imageRect(Rect bounds) const;

  void drawContent(GraphicsContext& context, Rect bounds) const override;

 private:
  std::optional<Image> image_;
  ContentMode mode_ = ContentMode::scaleToFill;
};

}  // namespace vernalo::platform
