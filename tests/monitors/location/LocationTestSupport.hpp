#pragma once
// Shared set-up of the location suites: a sandbox holding the current lane (the test collector's
// base URL and an app key) with a stored access token and an open session gate; an API client of
// its own over the collector; a location service paired with a tracker of its own, whose check is
// the state snapshot's freshness check; every logger at its most talkative, and a log capture that
// each test ends by searching for the fixtures' coordinates. The time zone is fixed for the suite
// before anything formats a date.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "api/SdkSettings.hpp"
#include "appstate/StateDiscoveryService.hpp"
#include "client/APIClient.hpp"
#include "core/config/ConfigurationInForce.hpp"
#include "core/log/SdkLogger.hpp"
#include "core/storage/KeychainWrapper.hpp"
#include "core/storage/Storage.hpp"
#include "events/lanes/VernaloLaneRegistry.hpp"
#include "events/storage/BatchStorage.hpp"
#include "monitors/location/LocationFeatures.hpp"
#include "monitors/location/LocationService.hpp"
#include "monitors/location/LocationTracker.hpp"
#include "pipeline/EventQueueNeighbours.hpp"
#include "pipeline/Transport.hpp"
#include "pipeline/VernaloSessionGate.hpp"
#include "platform/foundation/Locale.hpp"
#include "platform/foundation/Sandbox.hpp"
#include "platform/location/LocationManager.hpp"
#include "support/client/StoreAndClient.hpp"
#include "support/common/Eventually.hpp"
#include "support/common/LogCapture.hpp"
#include "support/common/ManualClockFixture.hpp"
#include "support/common/TestCollector.hpp"
#include "support/common/TestSandbox.hpp"
#include "support/pipeline/AlwaysOnline.hpp"
#include "support/pipeline/SharedLaneRegistry.hpp"
#include "upload/UploadClientHooks.hpp"
#include "upload/VernaloEventsInFlight.hpp"
#include "upload/VernaloLaneChannel.hpp"

namespace vernalo::testing {

inline constexpr const char* kLocationAppKey = "app-key-location";
inline constexpr const char* kLocationToken = "token-location";
inline constexpr const char* kTimeZone = "Asia/Kolkata";  // +05:30: offsets with minutes

// Positions of the fixtures, and the texts no log line may hold.
inline constexpr platform::LocationCoordinate kTower{48.8583701, 2.2944813};
inline constexpr platform::LocationCoordinate kBridge{-33.8523341, 151.2107853};
inline const char* const kCoordinateTexts[] = {"48.858", "2.2944", "33.852", "151.210"};

class LocationTest : public ManualClockTest {
 protected:
  static void SetUpTestSuite() {
    ManualClockTest::SetUpTestSuite();
    platform::TimeZone::setCurrent(platform::TimeZone(kTimeZone));
  }

  LocationTest() {
    updateAllLoggerLevels(LogLevel::verbose);
    lt.setLogLevel(LogLevel::verbose);
    Storage::set(StorageKey::apiBaseUrl, collector.baseUrl());
    lanes.adopt(VernaloLane{collector.baseUrl(), kLocationAppKey}, std::nullopt);
    KeychainWrapper::shared().set("qx.vernalo.apiAccessToken", kLocationToken);
    gate->settle(true, false);
    setBatching(false);

    TokenAwareAPIClient::Environment environment;
    environment.offline = &online;
    environment.configuration = configuration;
    environment.storage = &storage;
    environment.gate = gate;
    client = makeSendOnceClient(environment);
    api = std::make_unique<APIClient>(client);

    tracker = LocationTracker::create(service, *api, *states);
    service.setTracker(tracker.get());
    clientHoldersAtRest = client.use_count();
    platform::LocationManager::setAuthorizationStatus(
        platform::LocationAuthorizationStatus::authorizedWhenInUse);
  }

  ~LocationTest() override {
    settle();
    // A send still on its way holds the client; its answer may keep the request in `storage`, so
    // the fixture's members must outlive it (a loaded machine answers late).
    EXPECT_TRUE(eventually([&] { return client.use_count() <= clientHoldersAtRest; }))
        << "a send of the test never answered";
    testing::drain(client->executionQueue());
    platform::DispatchQueue::main().sync([] {});
    platform::LocationManager::setAuthorizationStatus(
        platform::LocationAuthorizationStatus::notDetermined);
    platform::DispatchQueue::main().sync([] {});
    updateAllLoggerLevels(LogLevel::info);
    lt.setLogLevel(LogLevel::error);
  }

  // Every test's last word: no captured line, at any level, holds a position of the fixtures.
  void TearDown() override {
    settle();
    for (const std::string& line : log.lines()) {
      for (const char* text : kCoordinateTexts) {
        EXPECT_EQ(line.find(text), std::string::npos) << line;
      }
    }
  }

  void setBatching(bool enabled) {
    configuration->update([&](SdkConfiguration& c) { c.networking.batchingEnabled = enabled; });
  }

  static void storeSettings(bool location, bool visits, double maximumLocationAge = 600) {
    SdkSettings settings;
    settings.locationSettings.enabled = location;
    settings.locationSettings.visitsEnabled = visits;
    settings.locationSettings.maximumLocationAge = maximumLocationAge;
    ASSERT_TRUE(Storage::set(StorageKey::lastKnownSdkSettings, settings));
  }

  // Tracking on from stored settings with location (and visits) on.
  void trackingOn(bool visits = true) {
    storeSettings(true, visits);
    service.enableTracking();
    ASSERT_TRUE(service.isEnabled());
    ASSERT_TRUE(tracker->isEnabled());
  }

  // A fix taken `age` before the clock's now.
  platform::LocationFix fix(platform::LocationCoordinate at = kTower,
                            std::chrono::milliseconds age = std::chrono::milliseconds(0)) const {
    platform::LocationFix made;
    made.coordinate = at;
    made.altitude = 35.5;
    made.horizontalAccuracy = 65;
    made.verticalAccuracy = 10;
    made.speed = 1.5;
    made.course = 270;
    made.timestamp = std::chrono::time_point_cast<platform::Date::duration>(clock->now() - age);
    return made;
  }

  // Waits until the main queue and the location queue ran what they hold (a fix delivered on main
  // queues its report on the location queue).
  void settle() {
    platform::DispatchQueue::main().sync([] {});
    testing::drain(tracker->locationQueue());
    platform::DispatchQueue::main().sync([] {});
  }

  std::uint64_t requests() const { return tracker->locationManager().locationRequestCount(); }

  static std::shared_ptr<StateDiscoveryService> statesOver(LocationService& service) {
    StateDiscoveryService::Sources sources;
    sources.checkLocationFreshness = LocationFeatures::freshnessCheck(service);
    return StateDiscoveryService::create(std::move(sources));
  }

  TestSandbox sandbox;
  test::TestCollector collector;
  LogCapture log;
  AlwaysOnline online;
  // The configuration in force the client reads.
  std::shared_ptr<ConfigurationInForce> configuration = std::make_shared<ConfigurationInForce>();
  BatchStorageRouter storage{settledQueueStore};
  // The session gate, made as the composition root makes the process's: over the stored token and
  // the queue's lanes. The gate shares the registry, so the client's sends answered after the test
  // still read it.
  std::shared_ptr<VernaloLaneRegistry> sharedLanes = std::make_shared<VernaloLaneRegistry>();
  VernaloLaneRegistry& lanes = *sharedLanes;
  VernaloEventsInFlight inFlight;
  // The API client's hooks the test's senders carry: the current lane's session, one attempt.
  // The test's lane transports, as the composition root makes the process's beside its registry.
  std::shared_ptr<VernaloLaneTransports> transports = std::make_shared<VernaloLaneTransports>();
  const UploadClientHooks uploadClient{
      [lanes = sharedLanes, configuration = configuration, transports = transports] {
        return transports->baseTransport(*lanes, std::nullopt, configuration);
      },
      {}};
  std::shared_ptr<VernaloSessionGate> gate =
      VernaloSessionGate::create(nullptr, std::make_shared<SharedLaneRegistry>(sharedLanes));
  std::shared_ptr<TokenAwareAPIClient> client;
  // Holders of the client while no send is on its way.
  long clientHoldersAtRest = 0;
  std::unique_ptr<APIClient> api;
  LocationService service;
  // The snapshots run the service's freshness check, as the process's do.
  std::shared_ptr<StateDiscoveryService> states = statesOver(service);
  std::shared_ptr<LocationTracker> tracker;
};

}  // namespace vernalo::testing
