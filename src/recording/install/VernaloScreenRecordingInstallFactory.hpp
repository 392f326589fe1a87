#pragma once
// Builds one fully wired recording install from the recording settings and the host's state: the
// telemetry and gate, the host session tracker, recording session identity and record store, the
// current lane's drain controller and the old lanes' drains (each made once its lane is found to
// hold records, see VernaloOldLaneDrains.hpp), the privacy policy,
// envelope builder and top screen resolver, the capture pair of the mode, the quiet period timer,
// time bank, capture scheduler, publishers and screen change observer, the touch stream (left out
// when touches are hidden) and the lifecycle, keyboard and window observers.
//
// Every fixed number of a recording install is chosen here (the capture pair's own numbers, the
// dominance threshold and the keyframe interval, are re-stated below from where they are used).
//
// Every callback made here that must reach the install holds only the install's link: it does
// nothing and answers its neutral value (false, none, `skipped`) once the install is gone or
// retired. The link is set last, so no callback reaches a half-built install. Callbacks that only
// read the gate hold the gate and read under the gate's lock.
//
// Threads: build() on any thread, under the integration's lock; it starts nothing (the integration
// activates the install).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "events/lanes/VernaloLane.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/ui/Application.hpp"
#include "recording/capture/VernaloScreenRecordingProcessingQueue.hpp"
#include "recording/capture/VernaloWireframeProcessor.hpp"
#include "recording/control/VernaloPublisherSlots.hpp"
#include "recording/control/VernaloQuietPeriodTimer.hpp"
#include "recording/control/VernaloScreenRecordingSettings.hpp"
#include "recording/control/VernaloScreenRecordingSignposts.hpp"
#include "recording/control/VernaloScreenRecordingSwizzler.hpp"
#include "recording/control/VernaloUUIDv7.hpp"
#include "recording/control/VernaloWindowRegistry.hpp"
#include "recording/install/VernaloCapturePair.hpp"
#include "recording/install/VernaloScreenRecordingHostPort.hpp"
#include "recording/install/VernaloScreenRecordingInstall.hpp"
#include "recording/store/VernaloRecordStoreRegistry.hpp"
#include "recording/upload/VernaloPlatformShotsUploader.hpp"
#include "recording/upload/VernaloRecordingsInFlight.hpp"
#include "recording/upload/VernaloScreenRecordingDrainController.hpp"

namespace vernalo {

// What the composition root owns once per process and hands to every install: the counted hook
// registry and the publishers' slots, the window keys, the time-ordered ids, the pass signposter,
// the processing queue, the record stores' registry, the table of record files in flight, the
// notification centre and application the observers watch, and the uploaders' pipeline pieces
// (send permission, stages, the current lane's id; the port's transport, answers and stop count
// are filled per install from the host port). Everything here outlives every install.
struct VernaloRecordingUtilities {
  VernaloScreenRecordingSwizzler& hooks;
  VernaloPublisherSlots& publisherSlots;
  VernaloWindowRegistry& windows;
  VernaloUUIDv7& ids;
  const VernaloScreenRecordingSignposting& signposts;
  VernaloScreenRecordingProcessingQueue& processing;
  VernaloRecordStoreRegistry& storeRegistry;
  VernaloRecordingsInFlight& recordingsInFlight;
  platform::NotificationCenter& center;
  platform::Application& application;
  VernaloPlatformShotsUploader::Port uploaderPort;
  // Where the record folder "screenrecording" lives; none: Application Support.
  std::optional<std::filesystem::path> rootDirectory;
};

class VernaloScreenRecordingInstallFactory {
 public:
  // ---- the fixed numbers of an install ----
  // Seconds without a buffered record after which the gate is told the quiet period elapsed.
  static constexpr double kQuietPeriodSeconds = VernaloQuietPeriodTimer::kQuietPeriodSeconds;
  // The capture time bank: its capacity and its refill per second, both in milliseconds.
  static constexpr double kTimeBankCapacityMs = 100;
  static constexpr double kTimeBankRefillMsPerSecond = 100;
  // The throttle window when the settings give none (throttleMs 0 or below), per mode.
  static constexpr std::int64_t kWireframeThrottleMs = 250;
  static constexpr std::int64_t kScreenshotThrottleMs = 1000;
  // The capture pair's: SwiftUI dominance over the wireframe walk, and the full-snapshot interval.
  static constexpr double kDominanceThreshold = VernaloCapturePair::kDominanceThreshold;
  static constexpr int kDominanceConsecutivePasses =
      VernaloCapturePair::kDominanceConsecutivePasses;
  static constexpr std::int64_t kKeyframeIntervalMs =
      VernaloWireframeProcessor::kKeyframeIntervalMs;

  // What the integration hands build().
  struct Inputs {
    VernaloScreenRecordingSettings settings;  // the cached configuration, or the defaults
    bool cacheUnreadable = false;             // a cached configuration could not be read
    std::optional<VernaloLane> lane;          // the current lane
    // The lanes left behind, in `opened` order; asked for once, when the first trigger's listing
    // of the store completes (on the store's io queue, not on the thread that builds the install).
    std::function<std::vector<VernaloLaneRecord>()> oldLanes;
    std::optional<std::string> inheritedHostSessionId;  // stored by an earlier run
    VernaloScreenRecordingHostPort port;
    std::shared_ptr<std::recursive_mutex> lock;  // becomes the install's lock
  };

  // The install, every part wired, nothing started. Never fails. `utilities` outlive it.
  static std::shared_ptr<VernaloScreenRecordingInstall> build(const Inputs& inputs,
                                                              VernaloRecordingUtilities& utilities);

  // The throttle window of `settings`: its throttleMs when above 0, else the mode's default.
  static std::int64_t throttleMs(const VernaloScreenRecordingSettings& settings);
  // The drain controllers' upload settings from the gate's known configuration (the defaults'
  // while it knows none), read under the gate's lock.
  static VernaloUploadSettings uploadSettings(const VernaloRecordingGateController& gate);
  // What a drain controller of lane `laneId` asks: the gate (held weakly; upload closed and the
  // defaults once it is gone) for upload permission and settings, the port for the network and
  // the path; the controller's own clocks and flush scheduling (the global utility queue).
  static VernaloScreenRecordingDrainController::Options drainOptions(
      const std::shared_ptr<VernaloRecordingGateController>& gate,
      const VernaloScreenRecordingHostPort& port, std::optional<std::string> laneId, bool runsCaps);
  // The uploaders' port: the root's pipeline pieces with the host port's transport, answers and
  // stop count.
  static VernaloPlatformShotsUploader::Port uploaderPort(
      const VernaloRecordingUtilities& utilities, const VernaloScreenRecordingHostPort& port);
};

}  // namespace vernalo
