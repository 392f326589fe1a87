#pragma once
// Blacks out the mask rectangles of a screenshot. `composite` takes the rendered (or downscaled)
// frame, the mask rectangles in window points and the frame's pixels per point, and returns the
// frame with every mask area painted opaque black (a copy unless the call owned the frame alone);
// with no rectangles it returns the very same image, uncopied.
//
// Each rectangle becomes a shape in frame pixels: scaled, widened outward to whole pixels, clipped
// to the frame (a rectangle left without area gives none). Every mask is a plain rectangle, view
// masks and personal-data masks alike: a mask is the visible part of what it hides, drawn tight
// around it, and a rounded corner would leave that content's corners (a label's first and last
// glyphs) readable. Plain masks also cover no pixel of a neighbour, as a rounded shape grown to
// enclose its rectangle would. Shapes keep the bottom-left origin of their rectangles as numbers
// (the screenshot processor compares them between frames) and are flipped once where they are
// painted (the bitmap's row 0 is its top).
//
// Threads: any; no state. One bitmap per call that has rectangles, over the frame's own memory
// when the call is its only holder.

#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/Geometry.hpp"
#include "platform/ui/graphics/Image.hpp"

namespace vernalo {

// Integer pixel edges; min inside, max just past. Row 0 at the top.
struct VernaloPixelRect {
  int minX = 0;
  int minY = 0;
  int maxX = 0;
  int maxY = 0;

  int width() const { return maxX - minX; }
  int height() const { return maxY - minY; }
  // `points` (top-left origin) at `scale`, widened to whole pixels and clipped to the frame of
  // `width` × `height`; none when nothing is left, the scale is not above 0, the frame is empty or
  // the rectangle is not finite.
  static std::optional<VernaloPixelRect> of(platform::Rect points, double scale, int width,
                                            int height);
  bool operator==(const VernaloPixelRect&) const = default;
};

// The pixel shape one mask rectangle becomes: `rect` in frame pixels with the origin at the
// bottom left, whole-pixel edges, inside the frame; painted whole.
struct VernaloMaskShape {
  platform::Rect rect;

  // Where the personal-data masks begin in a list of rectangles, for callers that tell them
  // apart; every mask is painted the same way, so the shapes do not depend on it.
  static constexpr std::size_t kNoPersonalData = std::numeric_limits<std::size_t>::max();

  // The shape of `points` in a frame of `width` × `height` pixels at `scale` pixels per point;
  // none when the rectangle leaves no pixel.
  static std::optional<VernaloMaskShape> of(platform::Rect points, double scale, int width,
                                            int height);
  // The shapes of `rects` in order.
  static std::vector<VernaloMaskShape> shapes(const std::vector<platform::Rect>& rects,
                                              double scale, int width, int height,
                                              std::size_t plainFrom = kNoPersonalData);
  bool operator==(const VernaloMaskShape&) const = default;
};

struct VernaloMaskedImage {
  std::shared_ptr<const platform::Image> image;
};

class VernaloMaskCompositor {
 public:
  // None only when no bitmap could be made (the caller drops the frame). When the call is handed
  // the only reference to `image` and no other image shares its pixels, the masks are painted
  // into that memory (no copy) and the result holds it; otherwise the input stays as it was.
  std::optional<VernaloMaskedImage> composite(
      std::shared_ptr<const platform::Image> image, const std::vector<platform::Rect>& rects,
      double pointsToPixels, std::size_t plainFrom = VernaloMaskShape::kNoPersonalData) const;
};

}  // namespace vernalo
