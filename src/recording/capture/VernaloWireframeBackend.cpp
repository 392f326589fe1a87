/*
 * Packs one walk of a window with the facts of its pass. The capture owns the walked tree, which
 * is moved in, while the context's values are copied beside it.
 */
#include "recording/capture/VernaloWireframeBackend.hpp"

namespace vernalo {

VernaloWireframeBackend::VernaloWireframeBackend(VernaloWireframeWalker& walker,
                                                 VernaloScreenRecordingTelemetry& telemetry,
                                                 VernaloWindowRegistry& windows)
    : walker_(walker), telemetry_(telemetry), windows_(windows) {}

std::optional<VernaloRawCapture> VernaloWireframeBackend::acquire(
    const std::shared_ptr<platform::Window>& window, const VernaloCaptureContext& context) {
  // The null test has to come first, as the other two call through the pointer. A null window is
  // counted under the same reason as a hidden one, and the walker is not reached.
  if (!window || !window->isKeyWindow() || window->isHidden()) {
    telemetry_.count(VernaloScreenRecordingTelemetry::Metric::framesDropped,
                     {{"mode", label(mode())}, {"reason", "window_invisible"}});
    return std::nullopt;
  }
  auto [root, stats] = walker_.capture(*window);
  VernaloRawCapture::Wireframe capture;
  capture.root = std::move(root);
  capture.stats = stats;
  capture.windowSize = window->bounds().size;
  capture.windowKey = windows_.key(window);
  capture.timestamp = context.nowMs;
  capture.href = context.href;
  capture.forcedReason = context.forcedReason;
  capture.screenRecordingSessionId = context.screenRecordingSessionId;
  return VernaloRawCapture{std::move(capture)};
}

}  // namespace vernalo
