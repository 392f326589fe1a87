/*
 * Exercises the location service against the shared fixture: turning a fix into the wire model,
 * switching tracking on and off from stored settings, and deciding when a freshness check asks for
 * a new fix. Stored settings have to be in place before tracking is enabled, and a request counts
 * as open until its end is noted. Requests are counted at the tracker's location manager, while
 * refusals are read from the captured log.
 */
#include "monitors/location/LocationService.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <thread>
#include <vector>

#include "core/bundle/DateFormatterEx.hpp"
#include "monitors/location/LocationTestSupport.hpp"

namespace vernalo::testing {
namespace {

using namespace std::chrono_literals;
using Status = platform::LocationAuthorizationStatus;

class LocationServiceTest : public LocationTest {};

TEST_F(LocationServiceTest, AFixBecomesTheWireModelWithItsOwnTimeInTheDeviceZone) {
  platform::LocationFix made = fix(kBridge);
  // Replaces the fixture's 1.5 and 270, so the test shows that negative values pass through
  // without being clamped or dropped.
  made.speed = -1;
  made.course = -1;
  made.timestamp = platform::Date(1'765'700'000'123ms);

  const Location location = generateLocation(made);

  EXPECT_EQ(location.latitude, kBridge.latitude);
  EXPECT_EQ(location.longitude, kBridge.longitude);
  EXPECT_EQ(location.altitude, 35.5);
  EXPECT_EQ(location.horizontalAccuracy, 65);
  EXPECT_EQ(location.verticalAccuracy, 10);
  EXPECT_EQ(location.speed, -1);
  EXPECT_EQ(location.course, -1);
  // The timestamp is 08:13:20.123 UTC; the suite's fixed zone adds 5:30, and the milliseconds
  // survive.
  EXPECT_EQ(location.acquiredAt, "2025-12-14T13:43:20.123+05:30");
}

TEST_F(LocationServiceTest, EnableTrackingFollowsTheStoredSettings) {
  // No stored settings, then location off: nothing changes, nothing logged.
  log.clear();
  service.enableTracking();
  // Visits are on here while location is off: visits alone must not start tracking.
  storeSettings(false, true);
  log.clear();
  service.enableTracking();
  EXPECT_FALSE(service.isEnabled());
  EXPECT_FALSE(tracker->isEnabled());
  EXPECT_TRUE(log.lines().empty());

  storeSettings(true, false);
  service.enableTracking();
  EXPECT_TRUE(service.isEnabled());
  EXPECT_TRUE(tracker->isEnabled());
  EXPECT_FALSE(log.contains("Location tracking already enabled"));
  service.enableTracking();
  EXPECT_EQ(log.count("Location tracking already enabled"), 1);

  service.disableTracking();
  EXPECT_FALSE(service.isEnabled());
  EXPECT_FALSE(tracker->isEnabled());
}

TEST_F(LocationServiceTest, TheFreshnessCheckAsksOnlyForAMissingOrStaleLocation) {
  struct Row {
    const char* name;
    bool tracking;
    Status status;
    std::optional<std::chrono::milliseconds> storedAge;  // none: no stored location
    bool settings;
    std::optional<std::string> acquiredAt;  // replaces the stored fix's time
    bool asks;
  };
  // The limit is 600 s and inclusive: 600 asks, 599 does not. The last two rows use 9000 s, so age
  // alone would make them ask and only the missing settings or the unreadable time holds them
  // back.
  const Row rows[] = {
      {"no stored location", true, Status::authorizedWhenInUse, std::nullopt, true, {}, true},
      {"600 s old", true, Status::authorizedWhenInUse, 600s, true, {}, true},
      {"599 s old", true, Status::authorizedWhenInUse, 599s, true, {}, false},
      {"permission always", true, Status::authorizedAlways, 601s, true, {}, true},
      {"tracking off", false, Status::authorizedWhenInUse, std::nullopt, true, {}, false},
      {"not determined", true, Status::notDetermined, std::nullopt, true, {}, false},
      {"restricted", true, Status::restricted, std::nullopt, true, {}, false},
      {"denied", true, Status::denied, std::nullopt, true, {}, false},
      {"no stored settings", true, Status::authorizedWhenInUse, 9000s, false, {}, false},
      {"unparseable acquiredAt", true, Status::authorizedWhenInUse, 9000s, true,
       std::string("14.12.2025 08:00"), false},
  };
  // A fixed clock keeps the ages exact, since both 599 s and 600 s are measured from it.
  clock->setNow(platform::Date(1'765'700'000'000ms));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    storeSettings(true, false, 600);
    service.disableTracking();
    if (row.tracking) service.enableTracking();
    // Removed only after tracking is on, because enabling reads these settings.
    if (!row.settings) Storage::remove(StorageKey::lastKnownSdkSettings);
    platform::LocationManager::setAuthorizationStatus(row.status);
    Storage::remove(StorageKey::lastKnownLocation);
    if (row.storedAge) {
      Location stored = generateLocation(fix(kTower, *row.storedAge));
      if (row.acquiredAt) stored.acquiredAt = *row.acquiredAt;
      ASSERT_TRUE(Storage::set(StorageKey::lastKnownLocation, stored));
    }
    // A row that asked leaves its request open, which would make the next row's check be turned
    // away.
    service.noteRequestEnded();
    // The count runs on across rows, so each row compares against its own start.
    const auto before = requests();

    service.checkLocationFreshness();

    EXPECT_EQ(requests() - before, row.asks ? 1u : 0u);
    EXPECT_EQ(service.isRequestingLocation(), row.asks);
  }
}

TEST_F(LocationServiceTest, EightThreadsCheckingAtOnceAskForOneFix) {
  trackingOn();
  std::barrier start(8);
  std::vector<std::jthread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      service.checkLocationFreshness();
    });
  }
  // Destroying the jthreads joins them, so all eight checks have finished before anything is
  // counted.
  threads.clear();

  EXPECT_EQ(requests(), 1u);
  EXPECT_EQ(log.count("Already Requesting single location"), 7);
  EXPECT_EQ(log.count("Requesting single location"), 8) << "seven of them the line above";
}

}  // namespace
}  // namespace vernalo::testing
