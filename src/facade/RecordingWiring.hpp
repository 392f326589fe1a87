#pragma once
// Screen recording as the composition root builds it into the SDK: the objects recording keeps for
// the whole process (the record stores' registry, the table of record files in flight, the
// processing queue) and the integration over them, with its host port filled from the root's
// services. It hands the facade its recording port and the stop flush and old-lane passes their
// recording side, and binds the foreground window's opening, answer and unanswered close to the
// integration once. The API client's answers (their "screenRecordingSettings" and send epoch) and
// the session-id writes reach it through the root's common answer fields and session-id writer
// (noteConfigResponseArrived, noteHostSessionIdWrite).
//
// Made once by the root, in its constructor on the main thread, before the facade; lives as long
// as the root.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "json/Json.hpp"

#include "pipeline/VernaloSessionGate.hpp"
#include "recording/capture/VernaloScreenRecordingProcessingQueue.hpp"
#include "recording/control/VernaloPublisherSlots.hpp"
#include "recording/control/VernaloScreenRecordingSignposts.hpp"
#include "recording/control/VernaloScreenRecordingSwizzler.hpp"
#include "recording/control/VernaloUUIDv7.hpp"
#include "recording/control/VernaloWindowRegistry.hpp"
#include "recording/install/VernaloScreenRecordingHostPort.hpp"
#include "recording/install/VernaloScreenRecordingIntegration.hpp"
#include "recording/store/VernaloRecordStoreRegistry.hpp"
#include "recording/upload/VernaloRecordingsInFlight.hpp"

namespace vernalo {

class CommonAnswerFields;
class ConfigurationInForce;
class LaneRefresherPort;
class OfflineModeManaging;
class StateDiscoveryService;
class VernaloForegroundWindow;
class VernaloLaneRegistry;
class VernaloLaneTransports;
class VernaloRecordingPort;

class VernaloRecordingWiring {
 public:
  // What the root hands in; every reference outlives this object.
  struct Root {
    // The process's lane registry; lives as long as the root.
    VernaloLaneRegistry& lanes;
    std::shared_ptr<VernaloSessionGate> gate;
    std::shared_ptr<LaneRefresherPort> refresher;
    // The process's offline reading; lives as long as the root.
    OfflineModeManaging& offline;
    // The process's configuration in force (its batching switch; what the lanes' base transports
    // map their errors against).
    std::shared_ptr<const ConfigurationInForce> configuration;
    // The process's state snapshots; live as long as the root.
    StateDiscoveryService& states;
    VernaloScreenRecordingSwizzler& hooks;
    VernaloPublisherSlots& publisherSlots;
    VernaloWindowRegistry& windows;
    VernaloUUIDv7& ids;
    // The process's pass signposter.
    const VernaloScreenRecordingSignposting& signposts;
    // The process's common answer fields, which the recording uploads' answers apply.
    const CommonAnswerFields& answers;
    // The process's lane transports, whose base transports the recording uploads travel on and
    // whose metrics their stages and retrying layers count in.
    std::shared_ptr<VernaloLaneTransports> transports = nullptr;
  };

  explicit VernaloRecordingWiring(Root root);
  VernaloRecordingWiring(const VernaloRecordingWiring&) = delete;
  VernaloRecordingWiring& operator=(const VernaloRecordingWiring&) = delete;

  // Binds the events of `window` (the process's foreground window, which outlives this object) to
  // the integration. Once, from the root's constructor.
  void bindReports(VernaloForegroundWindow& window);

  // An answer's settings for the integration: the screen-recording part of its settings (none: the
  // defaults, decoded by the lenient reader) and the configuration epoch it was sent under. Returns
  // at once; any thread.
  void noteConfigResponseArrived(const std::optional<json::Json>& settings,
                                 std::optional<std::uint64_t> sentInEpoch) const;
  // The host stored (or removed, none) its session id. Any thread.
  void noteHostSessionIdWrite(const std::optional<std::string>& sessionId) const;

  const std::shared_ptr<VernaloScreenRecordingIntegration>& integration() const {
    return integration_;
  }
  // The process's frame processing queue. Any thread; lives as long as this object. A caller that
  // waits on it (a barrier) knows every frame handed over before has been processed.
  VernaloScreenRecordingProcessingQueue& processing() { return processing_; }
  // The facade's recording port over the integration.
  std::shared_ptr<VernaloRecordingPort> facadePort() const;

  // The host port over the root's services: the key-value store, the lane registry `lanes`,
  // `gate`, the offline state, the answer handling of `answers`, the base transports of
  // `transports` (never null), `configuration` (the configuration in force, never null) and the
  // state service (its samples bounded). `lanes`, `offline` and `answers` must outlive it.
  static VernaloScreenRecordingHostPort hostPort(
      VernaloLaneRegistry& lanes, std::shared_ptr<VernaloSessionGate> gate,
      OfflineModeManaging& offline, std::shared_ptr<const ConfigurationInForce> configuration,
      StateDiscoveryService& states, const CommonAnswerFields& answers,
      std::shared_ptr<VernaloLaneTransports> transports);

 private:
  VernaloRecordStoreRegistry storeRegistry_;
  VernaloRecordingsInFlight recordingsInFlight_;
  VernaloScreenRecordingProcessingQueue processing_;
  std::shared_ptr<VernaloScreenRecordingIntegration> integration_;
};

}  // namespace vernalo
