#pragma once
// Draws one window's view hierarchy (as last committed) into a bitmap whose long edge stays within
// `maxLongEdgePx` pixels, never above the screen's own scale. A window so thin that its short side
// would fall below one pixel at the capped scale is drawn at the screen's scale instead.
//
// The drawing reports each run it inks (platform/ui/graphics/DrawnRuns.hpp): the masks of the frame
// follow what was drawn, not a second reading of the tree. The bitmap's pixels travel on as an
// image that shares them (no copy); the bitmap itself is kept in the result so the cover proof can
// compare its rows, and is dropped after it.
//
// Frame memory comes from the renderer's own pool: when a frame's last holder (normally the
// processing queue, after the encode) lets it go, its mapping is cleared and kept for the next
// frame of the same size, at most PixelMemoryPool::kDefaultCapacity of them; the rest goes back to
// the system. A reused frame starts fully transparent like a new one.
//
// One renderer per install. Main thread only (view drawing). A failure (a size out of range, no
// bitmap) counts "screen_recording_frames_dropped_total" {"mode", "reason": "alloc_failed"} and
// gives none; nothing is logged.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/Window.hpp"
#include "platform/ui/graphics/BitmapContext.hpp"
#include "platform/ui/graphics/DrawnRuns.hpp"
#include "platform/ui/graphics/Image.hpp"
#include "platform/ui/graphics/PixelMemoryPool.hpp"
#include "recording/control/VernaloScreenRecordingEnums.hpp"
#include "recording/control/VernaloScreenRecordingTelemetry.hpp"

namespace vernalo {

class VernaloGraphicsRenderer {
 public:
  struct Rendered {
    std::shared_ptr<const platform::Image> image;  // shares the bitmap's pixels
    double scale = 1;                              // pixels per point
    std::shared_ptr<platform::BitmapContext> context;
    double pixelHeight = 0;  // the window's height × scale, before truncation
    // What the drawing inked, run by run (device rectangles are frame pixels). The owners are
    // the window's views: read while the window lives, within the pass.
    std::vector<platform::DrawnRun> runs;
    // The layers drawn, in drawing order, each with the drawing it is inside.
    std::vector<platform::DrawnLayer> layers;
  };

  // `maxLongEdgePx` below 1 leaves the scale at the screen's. `telemetry` outlives the renderer.
  // `poolCapacity`: the frame mappings kept for reuse (0: every frame in fresh memory).
  VernaloGraphicsRenderer(VernaloScreenRecordingTelemetry& telemetry,
                          VernaloScreenRecordingMode mode, std::int64_t maxLongEdgePx,
                          std::size_t poolCapacity = platform::PixelMemoryPool::kDefaultCapacity);

  // The pixels per point `window` is drawn at. Main thread.
  double renderScale(const platform::Window& window) const;
  // Main thread. None after a counted failure. `judge` (when not null) hides the images painted
  // beneath what is drawn on them that it judges masked: they are painted flat.
  std::optional<Rendered> render(platform::Window& window,
                                 platform::ImagePaintJudge* judge = nullptr) const;

  // The frames' memory pool. Any thread.
  const platform::PixelMemoryPool& pool() const { return *pool_; }

 private:
  std::optional<Rendered> fail() const;

  VernaloScreenRecordingTelemetry& telemetry_;
  VernaloScreenRecordingMode mode_;
  std::int64_t maxLongEdgePx_;
  // Shared: frames handed on hold it weakly and may outlive the renderer.
  std::shared_ptr<platform::PixelMemoryPool> pool_;
};

}  // namespace vernalo
