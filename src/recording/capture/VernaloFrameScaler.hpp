#pragma once
// Scales a frame down by area averaging: every destination pixel is the mean of the source pixels
// it covers, each weighted by the share of it that falls inside (separable, in fixed point).
// Averaging premultiplied pixels is exact for colour and alpha alike. Cheaper than a general
// image filter by far, and as sharp as a downscale can be without aliasing.
//
// Threads: any; no state.

#include <memory>

#include "platform/ui/graphics/Image.hpp"

namespace vernalo {

struct VernaloFrameScaler {
  VernaloFrameScaler() = delete;

  // `image` at `width` × `height` pixels (each at most the source's), at the source's scale times
  // the width ratio; null when a size is not within 1 … the source's, or memory is short.
  static std::shared_ptr<const platform::Image> scaledDown(const platform::Image& image, int width,
                                                           int height);
};

}  // namespace vernalo
