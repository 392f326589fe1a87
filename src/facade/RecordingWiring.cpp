/*
 * Builds the screen-recording integration and ties it to the rest of the SDK. The constructor
 * gathers an uploader port, a host port and shared utilities and creates the integration from
 * them; after that, the wiring passes on configuration answers, session id writes and foreground
 * window events. The host port is a set of small closures through which the integration asks for
 * settings, lanes, gate, network state and snapshots when it needs them. The facade reaches the
 * integration through a separate port that shares its ownership.
 */
#include "facade/RecordingWiring.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "api/SdkSettings.hpp"
#include "appstate/StateDiscoveryService.hpp"
#include "appstate/VernaloForegroundWindow.hpp"
#include "client/CommonAnswerFields.hpp"
#include "core/config/ConfigurationInForce.hpp"
#include "core/log/SdkLogger.hpp"
#include "core/storage/Storage.hpp"
#include "events/lanes/VernaloLaneRegistry.hpp"
#include "facade/VernaloServicePorts.hpp"
#include "pipeline/OfflineMode.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/ui/Application.hpp"
#include "upload/VernaloLaneTransports.hpp"

namespace vernalo {
namespace {

using Integration = VernaloScreenRecordingIntegration;

// The facade's recording port over the integration.
class IntegrationRecordingPort final : public VernaloRecordingPort {
 public:
  explicit IntegrationRecordingPort(std::shared_ptr<Integration> integration)
      : integration_(std::move(integration)) {}
  void install() override { integration_->install(); }
  void stopAndUninstall() override { integration_->stopAndUninstall(); }
  void noteHostScreenView(const std::string& screenClass, const std::string& screenName) override {
    integration_->noteHostScreenView(screenClass, screenName);
  }
  void requestCapture() override { integration_->requestCapture(); }
  void purgeStoredData() override { integration_->purgeStoredData(); }

 private:
  const std::shared_ptr<Integration> integration_;
};

// The stored settings: none when nothing is stored, an error when what is stored does not decode.
std::expected<std::optional<SdkSettings>, json::DecodeError> cachedSettings() {
  auto stored = Storage::retrieve(StorageKey::lastKnownSdkSettings);
  // Nothing stored is a success holding an empty optional, which keeps it apart from the error
  // returned when the stored value does not decode.
  if (!stored) return std::optional<SdkSettings>();
  auto decoded = SdkSettings::fromJson(*stored);
  if (!decoded) return std::unexpected(decoded.error());
  return std::optional<SdkSettings>(std::move(*decoded));
}

std::vector<VernaloLaneRecord> oldLanesInOpeningOrder(VernaloLaneRegistry& registry) {
  auto lanes = registry.oldLanes();
  // Oldest opening first; the stable sort leaves lanes with equal `opened` in the registry's
  // order.
  std::stable_sort(lanes.begin(), lanes.end(),
                   [](const auto& a, const auto& b) { return a.opened < b.opened; });
  return lanes;
}

// One state snapshot of `states` as an API request carries it, without joining a foreground window.
void sampleHostState(StateDiscoveryService& states,
                     std::function<void(VernaloScreenRecordingHostPort::StateEncoder)> answer) {
  states.generateStateForAPI(false, std::nullopt, false,
                             [answer = std::move(answer)](CurrentState state) {
                               // The answer is a closure that encodes when called, so the encoding
                               // can be put off. The state sits behind a shared_ptr so that copies
                               // of the closure share one state instead of duplicating it.
                               auto held = std::make_shared<CurrentState>(std::move(state));
                               answer([held] {
                                 auto text = json::encode(held->toJson());
                                 // The encoder returns plain text and has no error result, so a
                                 // failed encoding is thrown to whoever runs it.
                                 if (!text) throw std::runtime_error(text.error().describe());
                                 return std::move(*text);
                               });
                             });
}

}  // namespace

// Fills the port with closures that read through to the services. lanes, offline, states and
// answers are captured by reference and must outlive the port and its copies; gate, configuration
// and transports are shared pointers, which the closures keep alive.
VernaloScreenRecordingHostPort VernaloRecordingWiring::hostPort(
    VernaloLaneRegistry& lanes, std::shared_ptr<VernaloSessionGate> gate,
    OfflineModeManaging& offline, std::shared_ptr<const ConfigurationInForce> configuration,
    StateDiscoveryService& states, const CommonAnswerFields& answers,
    std::shared_ptr<VernaloLaneTransports> transports) {
  VernaloScreenRecordingHostPort port;
  port.cachedSettings = cachedSettings;
  port.persistedHostSessionId = [] { return Storage::sessionId(); };
  port.currentLane = [&lanes] { return lanes.currentLane(); };
  port.oldLanes = [&lanes] { return oldLanesInOpeningOrder(lanes); };
  port.sendEpoch = [gate] { return gate->configurationEpoch(); };
  port.isOffline = [&offline] { return offline.isOffline(); };
  port.isMetered = [&offline] { return offline.isMetered(); };
  // True just while the window of this very stop is open: with window 3 open, stop 3 gives true
  // and stop 2 false; with no window open the result is false.
  port.stopWindowIsOpen = [gate](std::uint64_t stop) {
    const auto window = gate->stopWindow();
    return window && *window == stop;
  };
  port.stops = [gate] { return gate->stopCount(); };
  port.applyResponse = [&answers](const std::string& body) { answers.apply(body, std::nullopt); };
  // transports may be moved here because no later closure uses it; configuration is copied, since
  // batchingEnabled below needs it too.
  port.baseTransport = [&lanes, configuration, transports = std::move(transports)](
                           const std::optional<VernaloLane>& lane) {
    return transports->baseTransport(lanes, lane, configuration);
  };
  // Calls current() each time, so a changed configuration takes effect without rebuilding the
  // port.
  port.batchingEnabled = [configuration] {
    return configuration->current()->networking.batchingEnabled;
  };
  port.sampleState = VernaloScreenRecordingHostPort::boundedSampleState(
      [&states](std::function<void(VernaloScreenRecordingHostPort::StateEncoder)> answer) {
        sampleHostState(states, std::move(answer));
      });
  return port;
}

VernaloRecordingWiring::VernaloRecordingWiring(Root root) : storeRegistry_(root.ids) {
  VernaloPlatformShotsUploader::Port uploaderPort;
  uploaderPort.permitsSend = root.gate->sendPermission();
  // The reference captures below must bind to objects outside root, a by-value parameter that ends
  // with the constructor, and those objects must outlive the integration.
  uploaderPort.isOffline = [&offline = root.offline] { return offline.isOffline(); };
  uploaderPort.interceptors = VernaloPlatformShotsUploader::defaultInterceptors(
      root.transports->metrics(), root.gate, nullptr, root.refresher);
  uploaderPort.metrics = root.transports->metrics();
  uploaderPort.currentLaneId = [&lanes = root.lanes] { return lanes.currentLaneId(); };
  // Created last, since it takes the finished uploader port by move and is given members of this
  // wiring, such as storeRegistry_, that have to be initialised by then.
  integration_ = Integration::create(
      hostPort(root.lanes, root.gate, root.offline, root.configuration, root.states, root.answers,
               root.transports),
      VernaloRecordingUtilities{
          root.hooks, root.publisherSlots, root.windows, root.ids, root.signposts, processing_,
          storeRegistry_, recordingsInFlight_, platform::NotificationCenter::defaultCenter(),
          platform::Application::shared(), std::move(uploaderPort), std::nullopt});
}

void VernaloRecordingWiring::noteConfigResponseArrived(
    const std::optional<json::Json>& settings, std::optional<std::uint64_t> sentInEpoch) const {
  // The lenient reader's settings, the defaults when the answer had none.
  std::optional<VernaloScreenRecordingSettings> decoded;
  // decoded stays empty for an answer without settings, so the integration can tell that case from
  // settings that were sent.
  if (settings) decoded = VernaloScreenRecordingSettings::decode(*settings);
  integration_->noteConfigResponseArrived(decoded, sentInEpoch);
}

void VernaloRecordingWiring::noteHostSessionIdWrite(
    const std::optional<std::string>& sessionId) const {
  integration_->noteHostSessionIdWrite(sessionId);
}

void VernaloRecordingWiring::bindReports(VernaloForegroundWindow& window) {
  // The window's hooks hold the integration weakly, so binding does not extend its life. A hook
  // that fires after its end does nothing, and lock() keeps it alive during a call.
  std::weak_ptr<Integration> weak = integration_;
  VernaloForegroundWindow::Callbacks hooks;
  hooks.onOpened = [weak] {
    if (auto integration = weak.lock()) integration->noteForegroundWindowOpened();
  };
  hooks.onAnswered = [weak](const std::string& sessionId) {
    if (auto integration = weak.lock()) integration->noteForegroundWindowAnswered(sessionId);
  };
  hooks.onClosedUnanswered = [weak] {
    if (auto integration = weak.lock()) integration->noteForegroundWindowClosedUnanswered();
  };
  window.bindRecordingHooks(std::move(hooks));
}

std::shared_ptr<VernaloRecordingPort> VernaloRecordingWiring::facadePort() const {
  // Each call makes a new port over the same integration, which stays alive for as long as such a
  // port is held.
  return std::make_shared<IntegrationRecordingPort>(integration_);
}

}  // namespace vernalo
