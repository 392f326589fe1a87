#include "platform/ui/graphics/GraphicsContext.hpp"
#include "platform/ui/graphics/DrawingLibrary.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <unordered_map>
#include <vector>

#include "platform/ui/graphics/DrawnRuns.hpp"
#include "platform/ui/graphics/Image.hpp"

namespace vernalo::platform {

namespace {

thread_local std::vector<GraphicsContext*> currentStack;

const cairo_user_data_key_t kPixelOwnerKey{};

// A surface over an image's pixels for reading only (Cairo never writes a source surface). The
// surface keeps the pixels alive: a pattern made from it may outlive the image it came from.
cairo_surface_t* sourceSurface(const Image& image) {
  const PixelView view = image.pixels();
  cairo_surface_t* surface = detail::drawing().cairo_image_surface_create_for_data(
      const_cast<unsigned char*>(view.data), CAIRO_FORMAT_ARGB32, view.width, view.height,
      view.stride);
  auto* owner = new std::shared_ptr<const void>(image.pixelOwner());
  if (detail::drawing().cairo_surface_set_user_data(
          surface, &kPixelOwnerKey, owner, [](void* data) {
            delete static_cast<std::shared_ptr<const void>*>(data);
          }) != CAIRO_STATUS_SUCCESS) {
    delete owner;
  }
  return surface;
}

// Smaller copies of images, made once with the good filter and reused while their image lives: a
// picture drawn smaller than its pixels (a 3x asset in a 1x frame) would otherwise be filtered
// again, at a high cost, on every frame.
class ScaledImages {
 public:
  static constexpr std::size_t kCapacity = 128;

  // A surface of `image` at `width` × `height` pixels; the caller destroys its reference.
  cairo_surface_t* get(const Image& image, int width, int height) {
    const Key key{image.pixels().data, width, height};
    std::lock_guard lock(mutex_);
    if (auto found = entries_.find(key); found != entries_.end()) {
      if (!found->second.owner.expired())
        return detail::drawing().cairo_surface_reference(found->second.surface);
      detail::drawing().cairo_surface_destroy(found->second.surface);
      entries_.erase(found);
    }
    if (entries_.size() >= kCapacity) {
      for (auto& [unused, entry] : entries_) detail::drawing().cairo_surface_destroy(entry.surface);
      entries_.clear();
    }
    cairo_surface_t* scaled =
        detail::drawing().cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_surface_t* source = sourceSurface(image);
    cairo_t* cairo = detail::drawing().cairo_create(scaled);
    detail::drawing().cairo_scale(cairo, static_cast<double>(width) / image.pixelWidth(),
                                  static_cast<double>(height) / image.pixelHeight());
    detail::drawing().cairo_set_source_surface(cairo, source, 0, 0);
    detail::drawing().cairo_pattern_set_filter(detail::drawing().cairo_get_source(cairo),
                                               CAIRO_FILTER_GOOD);
    detail::drawing().cairo_set_operator(cairo, CAIRO_OPERATOR_SOURCE);
    detail::drawing().cairo_paint(cairo);
    detail::drawing().cairo_destroy(cairo);
    detail::drawing().cairo_surface_destroy(source);
    entries_.emplace(key, Entry{image.pixelOwner(), scaled});
    return detail::drawing().cairo_surface_reference(scaled);
  }

 private:
  struct Key {
    const void* pixels;
    int width;
    int height;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const {
      return std::hash<const void*>()(key.pixels) ^ (static_cast<std::size_t>(key.width) << 20) ^
             static_cast<std::size_t>(key.height);
    }
  };
  struct Entry {
    std::weak_ptr<const void> owner;  // expired: the memory may be another image's now
    cairo_surface_t* surface;
  };

  std::mutex mutex_;
  std::unordered_map<Key, Entry, KeyHash> entries_;
};

ScaledImages& scaledImages() {
  static auto* shared = new ScaledImages();  // never destroyed: drawing may go on at exit
  return *shared;
}

// Makes `color` (resolved already) the source of `cairo`; answers the image a pattern colour
// tiles, none for a plain colour or an empty pattern.
const Image* useColor(cairo_t* cairo, const Color& color) {
  if (const Image* image = color.patternImage()) {
    if (image->empty()) {
      detail::drawing().cairo_set_source_rgba(cairo, 0, 0, 0, 0);
      return nullptr;
    }
    cairo_surface_t* surface = sourceSurface(*image);
    cairo_pattern_t* pattern = detail::drawing().cairo_pattern_create_for_surface(surface);
    detail::drawing().cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
    cairo_matrix_t matrix;
    detail::drawing().cairo_matrix_init_scale(&matrix, image->scale(), image->scale());
    detail::drawing().cairo_pattern_set_matrix(pattern, &matrix);
    detail::drawing().cairo_set_source(cairo, pattern);
    detail::drawing().cairo_pattern_destroy(pattern);
    detail::drawing().cairo_surface_destroy(surface);
    return image;
  }
  const Rgba c = color.components().value_or(Rgba{});
  detail::drawing().cairo_set_source_rgba(cairo, c.red, c.green, c.blue, c.alpha);
  return nullptr;
}

// What a paint made the source: the image it tiles (none for a plain colour, an empty pattern or
// a hidden one) and whether it is a flat colour that covers whatever lies under it.
struct Paint {
  const Image* image = nullptr;
  bool opaque = false;
};

// Makes `color` (resolved already) the source of `context`: a pattern colour whose image the
// drawing's judge hides is painted flat in hiddenImagePaint() instead.
Paint usePaint(GraphicsContext& context, const Color& color) {
  const Image* image = color.patternImage();
  if (image != nullptr && !image->empty() && context.drawnRuns() != nullptr &&
      context.drawnRuns()->hidesImagePaint(image->isSymbolImage())) {
    useColor(context.cairo(), hiddenImagePaint());
    return Paint{nullptr, true};
  }
  const auto c = color.components();
  return Paint{useColor(context.cairo(), color), image == nullptr && c && c->alpha >= 1};
}

// Reports `rect` of `context`'s user space as painted from `image` (nothing when none).
void paintedFrom(GraphicsContext& context, const Image* image, Rect rect) {
  if (image != nullptr && context.drawnRuns() != nullptr)
    context.drawnRuns()->record(context, rect, DrawnRunKind::image, {}, image->isSymbolImage());
}

bool usable(Rect rect) {
  return std::isfinite(rect.origin.x) && std::isfinite(rect.origin.y) &&
         std::isfinite(rect.size.width) && std::isfinite(rect.size.height) && rect.size.width > 0 &&
         rect.size.height > 0;
}

}  // namespace

GraphicsContext::GraphicsContext(cairo_t* cairo)
    : cairo_(detail::drawing().cairo_reference(cairo)) {}

GraphicsContext::~GraphicsContext() { detail::drawing().cairo_destroy(cairo_); }

GraphicsContext* GraphicsContext::current() {
  return currentStack.empty() ? nullptr : currentStack.back();
}

void GraphicsContext::push(GraphicsContext& context) { currentStack.push_back(&context); }

void GraphicsContext::pop() {
  if (!currentStack.empty()) currentStack.pop_back();
}

void GraphicsContext::save() { detail::drawing().cairo_save(cairo_); }
void GraphicsContext::restore() { detail::drawing().cairo_restore(cairo_); }
void GraphicsContext::resetTransform() { detail::drawing().cairo_identity_matrix(cairo_); }
void GraphicsContext::translate(double dx, double dy) {
  detail::drawing().cairo_translate(cairo_, dx, dy);
}
void GraphicsContext::scale(double sx, double sy) { detail::drawing().cairo_scale(cairo_, sx, sy); }

void GraphicsContext::concat(double a, double b, double c, double d, double tx, double ty) {
  cairo_matrix_t matrix;
  detail::drawing().cairo_matrix_init(&matrix, a, b, c, d, tx, ty);
  // A transform that cannot be inverted puts the context in an error state for good; such a
  // transform draws nothing, so the clip is emptied instead.
  cairo_matrix_t inverse = matrix;
  if (detail::drawing().cairo_matrix_invert(&inverse) != CAIRO_STATUS_SUCCESS) {
    detail::drawing().cairo_new_path(cairo_);
    detail::drawing().cairo_rectangle(cairo_, 0, 0, 0, 0);
    detail::drawing().cairo_clip(cairo_);
    return;
  }
  detail::drawing().cairo_transform(cairo_, &matrix);
}

void GraphicsContext::pathRect(Rect rect, double cornerRadius) {
  detail::drawing().cairo_new_path(cairo_);
  const double x = rect.origin.x, y = rect.origin.y, w = rect.size.width, h = rect.size.height;
  const double r = std::min({std::isfinite(cornerRadius) ? cornerRadius : 0.0, w / 2, h / 2});
  if (r <= 0) {
    detail::drawing().cairo_rectangle(cairo_, x, y, w, h);
    return;
  }
  constexpr double kQuarter = std::numbers::pi / 2;
  detail::drawing().cairo_new_sub_path(cairo_);
  detail::drawing().cairo_arc(cairo_, x + w - r, y + r, r, -kQuarter, 0);
  detail::drawing().cairo_arc(cairo_, x + w - r, y + h - r, r, 0, kQuarter);
  detail::drawing().cairo_arc(cairo_, x + r, y + h - r, r, kQuarter, 2 * kQuarter);
  detail::drawing().cairo_arc(cairo_, x + r, y + r, r, 2 * kQuarter, 3 * kQuarter);
  detail::drawing().cairo_close_path(cairo_);
}

void GraphicsContext::clip(Rect rect, double cornerRadius) {
  if (!usable(rect)) rect = Rect{};
  pathRect(rect, cornerRadius);
  detail::drawing().cairo_clip(cairo_);
}

std::optional<Rect> GraphicsContext::clipBounds() const {
  double x1, y1, x2, y2;
  detail::drawing().cairo_clip_extents(cairo_, &x1, &y1, &x2, &y2);
  if (x2 <= x1 || y2 <= y1) return std::nullopt;
  return Rect{{x1, y1}, {x2 - x1, y2 - y1}};
}

void GraphicsContext::beginTransparencyLayer() { detail::drawing().cairo_push_group(cairo_); }

void GraphicsContext::endTransparencyLayer(double alpha) {
  detail::drawing().cairo_pop_group_to_source(cairo_);
  detail::drawing().cairo_paint_with_alpha(cairo_,
                                           std::isnan(alpha) ? 0.0 : std::clamp(alpha, 0.0, 1.0));
}

void GraphicsContext::setSource(const Color& color) {
  // What is painted next with an image is not known here: anywhere the clip lets it.
  const Color fixed = color.resolved(style_);
  const Image* image = usePaint(*this, fixed).image;
  if (image != nullptr && drawnRuns_ != nullptr)
    drawnRuns_->recordBox(deviceClipOf(*this), DrawnRunKind::image, {}, image->isSymbolImage());
}

void GraphicsContext::fill(Rect rect, const Color& color, double cornerRadius) {
  if (!usable(rect)) return;
  const Color fixed = color.resolved(style_);
  const Paint paint = usePaint(*this, fixed);
  pathRect(rect, cornerRadius);
  detail::drawing().cairo_fill(cairo_);
  if (drawnRuns_ == nullptr) return;
  paintedFrom(*this, paint.image, rect);
  // What an opaque colour paints over no longer shows.
  if (!(cornerRadius > 0) && paint.opaque) drawnRuns_->occlude(*this, rect);
}

void GraphicsContext::fillEllipse(Rect rect, const Color& color) {
  if (!usable(rect)) return;
  const Color fixed = color.resolved(style_);
  const Image* pattern = usePaint(*this, fixed).image;
  detail::drawing().cairo_new_path(cairo_);
  detail::drawing().cairo_save(cairo_);
  detail::drawing().cairo_translate(cairo_, rect.origin.x + rect.size.width / 2,
                                    rect.origin.y + rect.size.height / 2);
  detail::drawing().cairo_scale(cairo_, rect.size.width / 2, rect.size.height / 2);
  detail::drawing().cairo_arc(cairo_, 0, 0, 1, 0, 2 * std::numbers::pi);
  detail::drawing().cairo_restore(cairo_);
  detail::drawing().cairo_fill(cairo_);
  paintedFrom(*this, pattern, rect);
}

void GraphicsContext::strokeBorder(Rect rect, double width, const Color& color,
                                   double cornerRadius) {
  if (!usable(rect) || !std::isfinite(width) || width <= 0) return;
  width = std::min({width, rect.size.width / 2, rect.size.height / 2});
  const double half = width / 2;
  const Rect inner{{rect.origin.x + half, rect.origin.y + half},
                   {rect.size.width - width, rect.size.height - width}};
  const Color fixed = color.resolved(style_);
  const Image* pattern = usePaint(*this, fixed).image;
  pathRect(inner, std::max(0.0, cornerRadius - half));
  detail::drawing().cairo_set_line_width(cairo_, width);
  detail::drawing().cairo_stroke(cairo_);
  if (pattern != nullptr && drawnRuns_ != nullptr) {
    // Four bands along the edges, each as deep as the border or the corner's round part, hold
    // all of it: the box of the whole would take in what the border frames.
    const double depth = std::min({std::max(width, std::isfinite(cornerRadius) ? cornerRadius : 0),
                                   rect.size.width / 2, rect.size.height / 2});
    const double x = rect.origin.x, y = rect.origin.y;
    const double w = rect.size.width, h = rect.size.height;
    paintedFrom(*this, pattern, Rect{{x, y}, {w, depth}});
    paintedFrom(*this, pattern, Rect{{x, y + h - depth}, {w, depth}});
    paintedFrom(*this, pattern, Rect{{x, y + depth}, {depth, h - 2 * depth}});
    paintedFrom(*this, pattern, Rect{{x + w - depth, y + depth}, {depth, h - 2 * depth}});
  }
}

void GraphicsContext::strokeLine(Point from, Point to, double width, const Color& color) {
  if (!std::isfinite(width) || width <= 0) return;
  const Color fixed = color.resolved(style_);
  const Image* pattern = usePaint(*this, fixed).image;
  detail::drawing().cairo_new_path(cairo_);
  detail::drawing().cairo_move_to(cairo_, from.x, from.y);
  detail::drawing().cairo_line_to(cairo_, to.x, to.y);
  detail::drawing().cairo_set_line_width(cairo_, width);
  detail::drawing().cairo_stroke(cairo_);
  if (pattern != nullptr) {
    // The line's ends and half its width to each side (butt caps go no further).
    const double half = width / 2;
    const double x0 = std::min(from.x, to.x) - half, y0 = std::min(from.y, to.y) - half;
    paintedFrom(*this, pattern,
                Rect{{x0, y0}, {std::abs(to.x - from.x) + width, std::abs(to.y - from.y) + width}});
  }
}

void GraphicsContext::drawImage(const Image& image, Rect rect, const std::optional<Color>& tint) {
  if (image.empty() || !usable(rect)) return;
  if (drawnRuns_ != nullptr)
    drawnRuns_->record(*this, rect, DrawnRunKind::image, {}, image.isSymbolImage());
  int width = image.pixelWidth();
  int height = image.pixelHeight();
  cairo_surface_t* surface = nullptr;
  // Drawn smaller than its pixels on an upright target: the smaller copy, drawn about 1:1.
  cairo_matrix_t matrix;
  detail::drawing().cairo_get_matrix(cairo_, &matrix);
  if (matrix.xy == 0 && matrix.yx == 0 && matrix.xx > 0 && matrix.yy > 0) {
    const double deviceWidth = std::round(rect.size.width * matrix.xx);
    const double deviceHeight = std::round(rect.size.height * matrix.yy);
    if (deviceWidth >= 1 && deviceHeight >= 1 && deviceWidth < width && deviceHeight < height) {
      width = static_cast<int>(deviceWidth);
      height = static_cast<int>(deviceHeight);
      surface = scaledImages().get(image, width, height);
    }
  }
  if (surface == nullptr) surface = sourceSurface(image);
  detail::drawing().cairo_save(cairo_);
  detail::drawing().cairo_translate(cairo_, rect.origin.x, rect.origin.y);
  detail::drawing().cairo_scale(cairo_, rect.size.width / width, rect.size.height / height);
  detail::drawing().cairo_rectangle(cairo_, 0, 0, width, height);
  detail::drawing().cairo_clip(cairo_);
  if (image.drawsAsTemplate() && tint) {
    // A tint made from an image paints inside the image's run.
    const Color fixed = tint->resolved(style_);
    usePaint(*this, fixed);
    detail::drawing().cairo_mask_surface(cairo_, surface, 0, 0);
  } else {
    detail::drawing().cairo_set_source_surface(cairo_, surface, 0, 0);
    detail::drawing().cairo_pattern_set_filter(detail::drawing().cairo_get_source(cairo_),
                                               CAIRO_FILTER_GOOD);
    detail::drawing().cairo_paint(cairo_);
  }
  detail::drawing().cairo_restore(cairo_);
  detail::drawing().cairo_surface_destroy(surface);
}

}  // namespace vernalo::platform
