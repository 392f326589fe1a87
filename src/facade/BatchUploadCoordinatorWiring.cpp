/*
 * Installs the closures through which other parts reach the shared upload coordinator and, on
 * entering the background, the shared foreground window.
 */
#include "facade/BatchUploadCoordinatorWiring.hpp"

#include "api/client/ClientSeams.hpp"
#include "events/upload/BatchUploadCoordinator.hpp"
#include "facade/FeatureSeams.hpp"
#include "facade/state/VernaloForegroundWindow.hpp"

namespace vernalo {

void installBatchUploadCoordinator() {
  BatchUploadCoordinator::install();
  BatchUploadCoordinator::installEnteringBackground(
      [] { VernaloForegroundWindow::shared().appDidEnterBackground(); });
  UploadDrainSeam::install([] { BatchUploadCoordinator::shared().scheduleJitteredDrain(); });
  // The closures are the switch's on, off and is-running query, in that order; each looks up the
  // shared coordinator when called, not at installation.
  FeatureSeams::install(
      Feature::uploadTimer,
      FeatureSwitch{[] { BatchUploadCoordinator::shared().restartUploadTimerIfNeeded(); },
                    [] { BatchUploadCoordinator::shared().stopAutomaticUploads(); },
                    [] { return BatchUploadCoordinator::shared().isUploadTimerRunning(); }});
}

}  // namespace vernalo
