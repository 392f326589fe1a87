#pragma once
// The three replaceable image steps of the screenshot processor: the frame's fingerprint, the
// painting of its masks and its encoding. `production` gives the shipping ones; tests replace one
// to make it fail.
//
// Threads: the stages run on the processing queue; the encoder given to `production` outlives them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Geometry.hpp"
#include "platform/ui/graphics/Image.hpp"
#include "recording/capture/VernaloFrameEncoder.hpp"
#include "recording/privacy/VernaloMaskCompositor.hpp"

namespace vernalo {

struct VernaloScreenshotFrameStages {
  using Hash = std::function<std::optional<std::uint64_t>(const platform::Image& frame)>;
  // The frame (handed over: painted in place when nothing else holds it), its mask rectangles
  // (window points), pixels per point, and the index from which the rectangles are personal-data
  // masks (painted as plain rectangles, as every mask is).
  using Composite = std::function<std::optional<VernaloMaskedImage>(
      std::shared_ptr<const platform::Image> frame, const std::vector<platform::Rect>& rects,
      double pointsToPixels, std::size_t plainFrom)>;
  // A JPEG data URI; none when no data could be made.
  using Encode = std::function<std::optional<std::string>(const VernaloMaskedImage& masked)>;

  Hash hash;
  Composite composite;
  Encode encode;

  static VernaloScreenshotFrameStages production(const VernaloFrameEncoder& encoder);
};

}  // namespace vernalo
