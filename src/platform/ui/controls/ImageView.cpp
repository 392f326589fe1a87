/*
 * Draws one optional image, placed by the content mode. imageRect() works out where the image
 * goes, and drawContent() adds the tint and the clipping that the mode needs. A missing or empty
 * image draws nothing.
 */
#include "platform/ui/controls/ImageView.hpp"

#include <algorithm>

#include "platform/ui/controls/PlatformClasses.hpp"
#include "platform/ui/graphics/GraphicsContext.hpp"

namespace vernalo::platform {

std::shared_ptr<ImageView> ImageView::make(Rect frame, std::optional<Image> image,
                                           std::shared_ptr<const ClassInfo> cls) {
  auto view = std::make_shared<ImageView>(frame, std::move(cls));
  view->setImage(std::move(image));
  return view;
}

ImageView::ImageView(Rect frame, std::shared_ptr<const ClassInfo> cls)
    : View(frame, controlClass(ControlClassNames::kImageView, std::move(cls))) {
  setOpaque(false);
  setUserInteractionEnabled(false);
}

Rect ImageView::imageRect(Rect bounds) const {
  // An empty image also has to stop here because its size is a divisor below.
  if (!image_ || image_->empty()) return {};
  const Size s = image_->size();
  switch (mode_) {
    case ContentMode::scaleToFill:
      return bounds;
    case ContentMode::center:
      return {{bounds.center().x - s.width / 2, bounds.center().y - s.height / 2}, s};
    case ContentMode::scaleAspectFit:
    case ContentMode::scaleAspectFill: {
      const double sx = bounds.width() / s.width;
      const double sy = bounds.height() / s.height;
      // The smaller scale shows the whole image, the larger covers the bounds. For a 200 by 200
      // image in 100 by 50 the scales are 0.5 and 0.25: fit gives 50 by 50 starting at x 25, fill
      // gives 100 by 100 starting at y -25.
      const double k = mode_ == ContentMode::scaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
      const Size fitted{s.width * k, s.height * k};
      return {{bounds.center().x - fitted.width / 2, bounds.center().y - fitted.height / 2},
              fitted};
    }
  }
  return bounds;
}

void ImageView::drawContent(GraphicsContext& context, Rect bounds) const {
  if (!image_ || image_->empty()) return;
  std::optional<Color> tint;
  // Only template images are tinted, with the view's tint colour or else the default one. Others
  // are passed on without a tint.
  if (image_->drawsAsTemplate()) tint = tintColor() ? *tintColor() : Color::tint();
  context.save();
  // These two modes can reach past the bounds. The surrounding save and restore keep the clip from
  // affecting later drawing.
  if (mode_ == ContentMode::scaleAspectFill || mode_ == ContentMode::center) context.clip(bounds);
  context.drawImage(*image_, imageRect(bounds), tint);
  context.restore();
}

}  // namespace vernalo::platform
