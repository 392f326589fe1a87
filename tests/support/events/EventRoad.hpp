#pragma once
// The road from an event service to the collection service, assembled for a test or a benchmark:
// the collector as the stored base URL, a stored token and a settled gate (a session already open),
// an API client of its own over the given queue and centre, and the state discovery over the given
// application with a foreground window of its own. Every part passed in must outlive the road.
//
//   auto road = openEventRoad({collector.baseUrl(), "tok-live", &online, gate, &center, &storage,
//                              &application, configuration});
//   auto service = makeEventService(road, center);

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "appstate/StateDiscoveryService.hpp"
#include "appstate/VernaloForegroundWindow.hpp"
#include "client/APIClient.hpp"
#include "client/TokenAwareAPIClient.hpp"
#include "core/config/ConfigurationInForce.hpp"
#include "core/storage/KeychainWrapper.hpp"
#include "core/storage/Storage.hpp"
#include "events/storage/BatchStorage.hpp"
#include "facade/EventService.hpp"
#include "pipeline/OfflineMode.hpp"
#include "pipeline/VernaloSessionGate.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/ui/Application.hpp"
#include "support/client/StoreAndClient.hpp"

namespace vernalo::testing {

struct EventRoadParts {
  std::string baseUrl;
  std::string token;
  OfflineModeManaging* offline = nullptr;
  std::shared_ptr<VernaloSessionGate> gate;
  platform::NotificationCenter* center = nullptr;
  BatchStorageProtocol* storage = nullptr;
  platform::Application* application = nullptr;
  // The configuration in force the client reads (none: the client's own).
  std::shared_ptr<const ConfigurationInForce> configuration;
};

struct EventRoad {
  std::shared_ptr<TokenAwareAPIClient> client;
  std::unique_ptr<APIClient> api;
  std::shared_ptr<VernaloForegroundWindow> window;
  std::shared_ptr<StateDiscoveryService> stateDiscovery;
};

// Stores the base URL and the token, settles the gate open and makes the road. The client sends
// each request once over a plain URL-session transport; the window reports the SDK as not started.
// `eventAdded` is told of each event the client's batching stage has stored (empty: nobody is).
inline EventRoad openEventRoad(const EventRoadParts& parts,
                               std::function<void(const BatchableEvent&)> eventAdded = {}) {
  Storage::set(StorageKey::apiBaseUrl, parts.baseUrl);
  KeychainWrapper::shared().set(kAccessTokenItem, parts.token);
  parts.gate->settle(true, true);
  TokenAwareAPIClient::Environment client;
  client.offline = parts.offline;
  client.configuration = parts.configuration;
  client.gate = parts.gate;
  client.center = parts.center;
  client.storage = parts.storage;
  client.eventAdded = std::move(eventAdded);
  EventRoad road;
  road.client = makeSendOnceClient(client);
  road.api = std::make_unique<APIClient>(road.client);
  VernaloForegroundWindow::Callbacks callbacks;
  callbacks.sdkIsStarted = [] { return false; };
  road.window = VernaloForegroundWindow::create(std::move(callbacks));
  StateDiscoveryService::Sources sources;
  sources.application = parts.application;
  sources.window = road.window.get();
  road.stateDiscovery = StateDiscoveryService::create(std::move(sources));
  return road;
}

// An event service (not yet enabled) sending through `road`, observing `center`.
inline std::shared_ptr<EventService> makeEventService(const EventRoad& road,
                                                      platform::NotificationCenter& center) {
  EventService::Environment environment;
  environment.center = &center;
  return EventService::create(*road.api, *road.stateDiscovery, environment);
}

}  // namespace vernalo::testing
