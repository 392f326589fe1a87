#pragma once
// Everything screen recording asks of the rest of the SDK, as one value of thirteen closures.
// Recording never reads the host SDK's state itself: the composition root fills this value from
// its own services (the key-value store, the lane registry, the session gate, the offline state,
// the API client, the lane channels, the configuration in force and the state service) and hands
// copies to the install, the record store, the drain controllers and the shots uploaders. Nothing
// in recording depends on where a closure gets its answer; tests fill it with fakes.
//
// Threads: every closure may be called from any thread and takes no lock of recording. Fields that
// read a service take that service's lock for the read (the lane registry's, the session gate's);
// `cachedSettings` waits for the key-value store's queue. Only `applyResponse` calls back into
// recording (the settings and session id of an answer reach the integration).

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/SdkSettings.hpp"
#include "events/lanes/VernaloLane.hpp"
#include "json/Json.hpp"
#include "pipeline/Transport.hpp"

namespace vernalo {

struct VernaloScreenRecordingHostPort {
  // Receives the JSON of one host-state sample, or none.
  using SampleCompletion = std::function<void(std::optional<std::string>)>;
  using SampleState = std::function<void(SampleCompletion)>;

  // 1. The settings the last answer left in the key-value store ("tremok_lastKnownSdkSettings_v1"),
  //    read synchronously. None when nothing is stored; an error naming the key path when a stored
  //    value cannot be decoded (the integration then installs on the defaults).
  std::function<std::expected<std::optional<SdkSettings>, json::DecodeError>()> cachedSettings;
  // 2. The stored host session id ("tremok_sessionId"); none when absent or unreadable.
  std::function<std::optional<std::string>()> persistedHostSessionId;
  // 3. The lane registry's current lane (after the registry has loaded once).
  std::function<std::optional<VernaloLane>()> currentLane;
  // 4. The registry's old lanes, ordered by their `opened` number, ascending (stable).
  std::function<std::vector<VernaloLaneRecord>()> oldLanes;
  // 5. The session gate's configuration epoch; every stop advances it.
  std::function<std::uint64_t()> sendEpoch;
  // 6. Whether the SDK is offline now.
  std::function<bool()> isOffline;
  // 7. The last expensive-path flag the network monitor reported; none before any report.
  std::function<std::optional<bool>()> isMetered;
  // 8. True when the session gate's stop window is open and is the given stop's.
  std::function<bool(std::uint64_t stop)> stopWindowIsOpen;
  // 9. The session gate's stop count; every stop increments it.
  std::function<std::uint64_t()> stops;
  // 10. Applies the common fields of an answer body (session id, settings) with no send epoch.
  std::function<void(const std::string& body)> applyResponse;
  // 11. The shared base transport of a lane; none: the current lane's. Never null.
  std::function<std::shared_ptr<TransportProtocol>(const std::optional<VernaloLane>& lane)>
      baseTransport;
  // 12. Whether the app's configuration sends through ingest bundles (true) or directly.
  std::function<bool()> batchingEnabled;
  // 13. Asks the host for the state snapshot a request would carry. Calls the completion exactly
  //     once, on whatever thread answers: with the encoded snapshot, or with none (see
  //     boundedSampleState, which production values are built with).
  SampleState sampleState;

  // ---- the state sample, bounded ----

  // How long a state sample may take before it completes with none.
  static constexpr double kSampleStateBoundSeconds = 2.0;

  // Encodes the snapshot a state service answered with; may throw when it cannot be encoded.
  using StateEncoder = std::function<std::string()>;
  // Asks a state service for a snapshot; the service calls its callback with an encoder, maybe
  // never, maybe more than once.
  using StateService = std::function<void(std::function<void(StateEncoder)>)>;

  // A `sampleState` over `service` that completes every call exactly once: with the encoded
  // snapshot at the first answer, with none when that answer cannot be encoded, or with none once
  // `boundSeconds` have passed on the clock in force without an answer; whatever comes later is
  // ignored. A service that never answers therefore never stalls the record store. The completion
  // runs on the answering thread, or on the clock's thread at the bound (it must not block).
  static SampleState boundedSampleState(StateService service,
                                        double boundSeconds = kSampleStateBoundSeconds);
};

}  // namespace vernalo
