#pragma once
// The capture pair of an install: the main-thread backend and the background frame processor of
// one mode, with the pieces both hold by reference (mask resolver, renderer and encoder for
// screenshots; walker, dominance detector, differ and encoder for wireframes). Built once when the
// install is built and again whenever a recording session starts in the other mode.
//
// The processor's records go to the install through its link: under the install's lock, unless
// the install is retired, as a `recordProduced` of this pair's backend, so a record of a pair that
// has since been replaced is recognised and dropped.
//
// Threads: build on any thread (the install's lock held by a rebuild); the backend is used on the
// main thread, the processor's work runs on the processing queue. A pair that is replaced must be
// released on the processing queue, after the work already queued there (the install does this).

#include <memory>

#include "recording/capture/VernaloEnvelopeBuilder.hpp"
#include "recording/capture/VernaloScreenRecordingProcessingQueue.hpp"
#include "recording/control/VernaloRecordingGateController.hpp"
#include "recording/control/VernaloScreenRecordingSettings.hpp"
#include "recording/control/VernaloScreenRecordingSignposts.hpp"
#include "recording/control/VernaloScreenRecordingTelemetry.hpp"
#include "recording/control/VernaloWindowRegistry.hpp"
#include "recording/model/VernaloCaptureContracts.hpp"
#include "recording/privacy/VernaloEffectivePII.hpp"
#include "recording/privacy/VernaloPrivacyPolicy.hpp"

namespace vernalo {

class VernaloScreenRecordingInstallLink;

// What the composition root owns and every capture pair uses; outlives every install.
struct VernaloCapturePairNeighbours {
  VernaloScreenRecordingProcessingQueue& processing;
  VernaloWindowRegistry& windows;
  const VernaloScreenRecordingSignposting& signposts;
};

// The install's parts a pair uses; the pair keeps them alive as long as it lives.
struct VernaloCapturePairInputs {
  std::shared_ptr<VernaloScreenRecordingTelemetry> telemetry;
  std::shared_ptr<VernaloRecordingGateController> gate;
  std::shared_ptr<VernaloPrivacyPolicy> policy;
  std::shared_ptr<VernaloEnvelopeBuilder> envelopeBuilder;
  std::shared_ptr<VernaloScreenRecordingInstallLink> link;
};

struct VernaloCapturePair {
  // The SwiftUI dominance detector's numbers (wireframe mode).
  static constexpr double kDominanceThreshold = 0.6;
  static constexpr int kDominanceConsecutivePasses = 3;

  // What the backend and processor hold by reference, and the install parts they use; declared
  // first, so it goes last.
  std::shared_ptr<void> parts;
  std::shared_ptr<VernaloCaptureBackend> backend;
  std::shared_ptr<VernaloFrameProcessor> processor;

  // The backend's mode. A built pair always has a backend.
  VernaloScreenRecordingMode mode() const { return backend->mode(); }

  // The backend and processor of `config.mode`, with `config`'s frame edge and JPEG quality.
  // Any thread.
  static VernaloCapturePair build(const VernaloScreenRecordingSettings& config,
                                  const VernaloCapturePairInputs& inputs,
                                  const VernaloCapturePairNeighbours& neighbours);

  // The personal-data settings of the gate's session snapshot, read under the gate's lock.
  static VernaloEffectivePII effectivePII(const VernaloRecordingGateController& gate);
};

}  // namespace vernalo
