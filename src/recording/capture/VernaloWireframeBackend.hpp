#pragma once
// The capture backend of wireframe mode: walks the key window into a node tree and packs it with
// the walk's statistics and the pass's facts (time, href, forced reason, recording session) as a
// wireframe raw capture for the wireframe processor.
//
// One per install in wireframe mode; the walker, telemetry and window registry are the install's
// and the root's and outlive it. Threads: main only; no state between passes.

#include <memory>
#include <optional>

#include "recording/capture/VernaloWireframeWalker.hpp"
#include "recording/control/VernaloScreenRecordingTelemetry.hpp"
#include "recording/control/VernaloWindowRegistry.hpp"
#include "recording/model/VernaloCaptureContracts.hpp"

namespace vernalo {

class VernaloWireframeBackend final : public VernaloCaptureBackend {
 public:
  VernaloWireframeBackend(VernaloWireframeWalker& walker,
                          VernaloScreenRecordingTelemetry& telemetry,
                          VernaloWindowRegistry& windows);

  VernaloScreenRecordingMode mode() const override { return VernaloScreenRecordingMode::wireframe; }

  // None for a window that is not key or is hidden (counted as a dropped frame, "window_invisible";
  // nothing is walked). Otherwise the walk, the window's size in points and its key (taken after
  // the walk), stamped with the context's time, href, forced reason and recording session.
  std::optional<VernaloRawCapture> acquire(const std::shared_ptr<platform::Window>& window,
                                           const VernaloCaptureContext& context) override;

 private:
  VernaloWireframeWalker& walker_;
  VernaloScreenRecordingTelemetry& telemetry_;
  VernaloWindowRegistry& windows_;
};

}  // namespace vernalo
