/*
 * Binds the hasher, the mask compositor and the given encoder into the three stages.
 */
#include "recording/capture/VernaloScreenshotFrameStages.hpp"

#include "recording/capture/VernaloFrameHasher.hpp"

namespace vernalo {

VernaloScreenshotFrameStages VernaloScreenshotFrameStages::production(
    const VernaloFrameEncoder& encoder) {
  return VernaloScreenshotFrameStages{
      [](const platform::Image& frame) { return VernaloFrameHasher::hash(frame.pixels()); },
      [compositor = VernaloMaskCompositor()](std::shared_ptr<const platform::Image> frame,
                                             const std::vector<platform::Rect>& rects,
                                             double pointsToPixels, std::size_t plainFrom) {
        // The frame is moved on, since a copy of the pointer would be a second holder and prevent
        // painting in place.
        return compositor.composite(std::move(frame), rects, pointsToPixels, plainFrom);
      },
      [&encoder](const VernaloMaskedImage& masked) -> std::optional<std::string> {
        // A masked result without an image gives no data, which the processor counts as a dropped
        // frame.
        if (!masked.image) return std::nullopt;
        return encoder.encodeDataUri(masked.image->pixels());
      }};
}

}  // namespace vernalo
