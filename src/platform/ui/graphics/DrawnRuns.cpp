#include "platform/ui/graphics/DrawnRuns.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/ui/graphics/DrawingLibrary.hpp"

namespace vernalo::platform {

Rect deviceBoxOf(const GraphicsContext& context, Rect rect) {
  cairo_t* cairo = context.cairo();
  const double xs[] = {rect.minX(), rect.maxX()};
  const double ys[] = {rect.minY(), rect.maxY()};
  constexpr double kFar = std::numeric_limits<double>::infinity();
  double x0 = kFar, y0 = kFar, x1 = -kFar, y1 = -kFar;
  for (double x : xs) {
    for (double y : ys) {
      double dx = x, dy = y;
      detail::drawing().cairo_user_to_device(cairo, &dx, &dy);
      x0 = std::min(x0, dx);
      y0 = std::min(y0, dy);
      x1 = std::max(x1, dx);
      y1 = std::max(y1, dy);
    }
  }
  return Rect{{x0, y0}, {x1 - x0, y1 - y0}};
}

Rect deviceClipOf(const GraphicsContext& context) {
  cairo_t* cairo = context.cairo();
  detail::drawing().cairo_save(cairo);
  detail::drawing().cairo_identity_matrix(cairo);
  double x0, y0, x1, y1;
  detail::drawing().cairo_clip_extents(cairo, &x0, &y0, &x1, &y1);
  detail::drawing().cairo_restore(cairo);
  return Rect{{x0, y0}, {x1 - x0, y1 - y0}};
}

const Color& hiddenImagePaint() {
  // Never destroyed: drawing may go on while the process exits.
  static const auto* const paint = new Color(Color::whiteLevel(0.6));
  return *paint;
}

std::size_t DrawnRuns::bandOf(double y) {
  if (!(y > 0)) return 0;
  return std::min(kMaxBands - 1, static_cast<std::size_t>(y / kBand));
}

void DrawnRuns::record(GraphicsContext& context, Rect userRect, DrawnRunKind kind,
                       std::string_view text, bool symbolImage) {
  if (!std::isfinite(userRect.minX()) || !std::isfinite(userRect.minY()) ||
      !std::isfinite(userRect.width()) || !std::isfinite(userRect.height()))
    return;
  Rect box = deviceBoxOf(context, userRect);
  if (!clip_) {
    // The clip's box taken through the transform: no smaller than the clip's device box (a turned
    // clip gives a larger one), and read without saving the context's state.
    double x0, y0, x1, y1;
    detail::drawing().cairo_clip_extents(context.cairo(), &x0, &y0, &x1, &y1);
    box = box.intersection(deviceBoxOf(context, Rect{{x0, y0}, {x1 - x0, y1 - y0}}));
  }
  recordBox(box, kind, text, symbolImage);
}

void DrawnRuns::recordBox(Rect deviceBox, DrawnRunKind kind, std::string_view text,
                          bool symbolImage) {
  if (!(deviceBox.width() > 0) || !(deviceBox.height() > 0)) return;
  // Antialiasing may touch the pixel next to an edge: one pixel more on every side. The clip
  // keeps that pixel too, so every edge of a box lies a pixel beyond the pixels the run may touch,
  // also where a clip cut it (masks that reach within a pixel of a box rely on that).
  const auto widened = [](const Rect& r) {
    return Rect{{std::floor(r.minX()) - 1, std::floor(r.minY()) - 1},
                {std::ceil(r.maxX()) - std::floor(r.minX()) + 2,
                 std::ceil(r.maxY()) - std::floor(r.minY()) + 2}};
  };
  const Rect grown = widened(deviceBox);
  const Rect shown = clip_ ? grown.intersection(widened(*clip_)) : grown;
  if (!(shown.width() > 0) || !(shown.height() > 0)) return;
  if (kind == DrawnRunKind::text && inputText_) kind = DrawnRunKind::inputText;
  const std::size_t band = bandOf(shown.minY());
  if (bands_.size() <= band) bands_.resize(band + 1);
  bands_[band].push_back(static_cast<std::uint32_t>(runs_.size()));
  runs_.push_back(
      DrawnRun{shown, std::string(text), kind, owner_, layer_, symbolImage, false, drawing_});
}

void DrawnRuns::occlude(GraphicsContext& context, Rect userRect) {
  if (runs_.empty()) return;
  cairo_t* cairo = context.cairo();
  const detail::DrawingLibrary& d = detail::drawing();
  cairo_matrix_t matrix;
  d.cairo_get_matrix(cairo, &matrix);
  if (matrix.xy != 0 || matrix.yx != 0) return;
  // Pixels the fill covers whole (an edge between pixels is antialiased).
  const auto inward = [](const Rect& r) {
    const double x0 = std::ceil(r.minX()), y0 = std::ceil(r.minY());
    const double x1 = std::floor(r.maxX()), y1 = std::floor(r.maxY());
    return Rect{{x0, y0}, {std::max(0.0, x1 - x0), std::max(0.0, y1 - y0)}};
  };
  const Rect filled = inward(deviceBoxOf(context, userRect));
  if (!(filled.width() > 0) || !(filled.height() > 0)) return;
  // No pixel lies beyond the target: the part of a box reaching past its edge hides nothing.
  cairo_surface_t* target = d.cairo_get_target(cairo);
  const int targetWidth = d.cairo_image_surface_get_width(target);
  const int targetHeight = d.cairo_image_surface_get_height(target);
  const auto onTarget = [&](const Rect& r) {
    return targetWidth > 0 && targetHeight > 0
               ? r.intersection(Rect{
                     {0, 0}, {static_cast<double>(targetWidth), static_cast<double>(targetHeight)}})
               : r;
  };
  const auto within = [&](const Rect& box, const Rect& c) {
    const Rect r = onTarget(box);
    return r.minX() >= c.minX() && r.minY() >= c.minY() && r.maxX() <= c.maxX() &&
           r.maxY() <= c.maxY();
  };
  // Most fills are a view's background, drawn before its content: nothing to hide.
  std::vector<std::uint32_t> under;
  const std::size_t last = std::min(bands_.size(), bandOf(filled.maxY()) + 1);
  for (std::size_t band = bandOf(filled.minY()); band < last; ++band) {
    for (const std::uint32_t index : bands_[band]) {
      if (!runs_[index].occluded && within(runs_[index].deviceRect, filled)) under.push_back(index);
    }
  }
  if (under.empty()) return;
  // Painted straight onto the target, over what is there (a drawing may have set another way).
  if (d.cairo_get_group_target(cairo) != target) return;
  const cairo_operator_t op = d.cairo_get_operator(cairo);
  if (op != CAIRO_OPERATOR_OVER && op != CAIRO_OPERATOR_SOURCE) return;
  d.cairo_save(cairo);
  d.cairo_identity_matrix(cairo);
  cairo_rectangle_list_t* clip = d.cairo_copy_clip_rectangle_list(cairo);
  d.cairo_restore(cairo);
  std::vector<Rect> covered;
  if (clip->status == CAIRO_STATUS_SUCCESS) {
    for (int i = 0; i < clip->num_rectangles; ++i) {
      const cairo_rectangle_t& c = clip->rectangles[i];
      const Rect part = filled.intersection(inward(Rect{{c.x, c.y}, {c.width, c.height}}));
      if (part.width() > 0 && part.height() > 0) covered.push_back(part);
    }
  }
  d.cairo_rectangle_list_destroy(clip);
  for (const std::uint32_t index : under) {
    DrawnRun& run = runs_[index];
    run.occluded =
        std::ranges::any_of(covered, [&](const Rect& c) { return within(run.deviceRect, c); });
  }
}

DrawnRuns::OwnerScope::OwnerScope(DrawnRuns* runs, const View* owner, const Layer* layer)
    : runs_(runs) {
  if (runs_ == nullptr) return;
  owner_ = runs_->owner_;
  layer_ = runs_->layer_;
  runs_->owner_ = owner;
  runs_->layer_ = layer;
}

DrawnRuns::OwnerScope::~OwnerScope() {
  if (runs_ == nullptr) return;
  runs_->owner_ = owner_;
  runs_->layer_ = layer_;
}

DrawnRuns::LayerScope::LayerScope(DrawnRuns* runs, const Layer& layer) : runs_(runs) {
  if (runs_ == nullptr) return;
  was_ = runs_->drawing_;
  runs_->drawing_ = static_cast<std::int32_t>(runs_->layers_.size());
  runs_->layers_.push_back(
      DrawnLayer{&layer, was_, static_cast<std::uint32_t>(runs_->runs_.size())});
}

DrawnRuns::LayerScope::~LayerScope() {
  if (runs_ != nullptr) runs_->drawing_ = was_;
}

DrawnRuns::ClipScope::ClipScope(DrawnRuns* runs, Rect deviceClip) : runs_(runs) {
  if (runs_ == nullptr) return;
  was_ = runs_->clip_;
  runs_->clip_ = deviceClip;
}

DrawnRuns::ClipScope::~ClipScope() {
  if (runs_ != nullptr) runs_->clip_ = was_;
}

DrawnRuns::InputTextScope::InputTextScope(GraphicsContext& context) : runs_(context.drawnRuns()) {
  if (runs_ == nullptr) return;
  was_ = runs_->inputText_;
  runs_->inputText_ = true;
}

DrawnRuns::InputTextScope::~InputTextScope() {
  if (runs_ != nullptr) runs_->inputText_ = was_;
}

}  // namespace vernalo::platform
