/*
 * Drives LocationManager through its static host entries and compares what a RecordingDelegate
 * noted. Callbacks arrive through the main queue, so a test runs an empty block synchronously
 * there before it reads the delegate, which lets the callbacks queued earlier finish. The recorder
 * has no lock, so that wait is also what orders its writes before the test's reads. The
 * authorization status and the current time zone outlive a single test and are put back
 * afterwards. The last test needs no manager and checks the values' texts.
 */
#include "platform/location/LocationManager.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/MainLoop.hpp"
#include "platform/foundation/DateFormatter.hpp"

namespace vernalo::platform {
namespace {

using namespace std::chrono_literals;

// Records every callback as one line, with whether it ran on the main thread.
class RecordingDelegate : public LocationManagerDelegate {
 public:
  // Takes the status from the manager when the callback runs, since the callback carries none
  // itself.
  void locationManagerDidChangeAuthorization(LocationManager& manager) override {
    onMain.push_back(MainLoop::isMainThread());
    seen.push_back(manager.authorizationStatus());
  }
  void locationManagerDidUpdateLocations(LocationManager&,
                                         const std::vector<LocationFix>& locations) override {
    note("fixes " + std::to_string(locations.size()));
  }
  void locationManagerDidFailWithError(LocationManager&, const LocationError& error) override {
    note("error " + std::to_string(error.code));
  }
  void locationManagerMonitoringDidFail(LocationManager&, const Region* region,
                                        const LocationError& error) override {
    // A null region is written as "-", so a failure without a region still leaves a line to
    // compare.
    note("monitoring " + (region ? region->identifier() : std::string("-")));
  }
  void locationManagerDidEnterRegion(LocationManager&, const Region& region) override {
    note("enter " + region.identifier());
  }
  void locationManagerDidExitRegion(LocationManager&, const Region& region) override {
    note("exit " + region.identifier());
  }
  void locationManagerDidDetermineState(LocationManager&, RegionState state,
                                        const Region& region) override {
    note("state " + std::to_string(static_cast<int>(state)) + " " + region.identifier());
  }
  void locationManagerDidVisit(LocationManager&, const Visit&) override { note("visit"); }

  // Adds one entry to onMain and one to calls, so the two line up by index. An authorization
  // change adds to onMain and seen instead, so a test that compares onMain with calls must not
  // change the status while its delegate is attached.
  void note(std::string line) {
    onMain.push_back(MainLoop::isMainThread());
    calls.push_back(std::move(line));
  }
  std::vector<bool> onMain;
  std::vector<LocationAuthorizationStatus> seen;
  std::vector<std::string> calls;
};

class LocationManagerTest : public ::testing::Test {
 protected:
  // Runs once before the suite's first test, because the tests and TearDown all wait on the main
  // queue.
  static void SetUpTestSuite() { MainLoop::startThread(); }
  void TearDown() override {
    // The status is static, so without this the next test would start from the last one set, such
    // as denied. The test body's managers and delegates are already gone here, and the wait below
    // keeps leftover callbacks out of the next test.
    LocationManager::setAuthorizationStatus(LocationAuthorizationStatus::notDetermined);
    DispatchQueue::main().sync([] {});
  }
};

TEST_F(LocationManagerTest, ChangesReachLiveDelegatesOnTheMainThreadOnly) {
  auto manager = LocationManager::create();
  auto delegate = std::make_shared<RecordingDelegate>();
  manager->setDelegate(delegate);
  auto gone = LocationManager::create();
  auto goneDelegate = std::make_shared<RecordingDelegate>();
  gone->setDelegate(goneDelegate);
  // Only the manager goes; goneDelegate is still held by the test, so its empty record shows that
  // the manager's end stops the reports, not the delegate's.
  gone.reset();

  EXPECT_EQ(LocationManager::authorizationStatus(), LocationAuthorizationStatus::notDetermined);
  LocationManager::setAuthorizationStatus(LocationAuthorizationStatus::authorizedWhenInUse);
  LocationManager::setAuthorizationStatus(LocationAuthorizationStatus::authorizedWhenInUse);
  LocationManager::setAuthorizationStatus(LocationAuthorizationStatus::denied);
  DispatchQueue::main().sync([] {});

  EXPECT_EQ(LocationManager::authorizationStatus(), LocationAuthorizationStatus::denied);
  // One report per change (the repeated status is none); each reads the status in force.
  ASSERT_EQ(delegate->seen.size(), 2u);
  // The values in seen are left unchecked because they depend on timing: the first callback may
  // run before or after the change to denied, and so may read either status.
  EXPECT_EQ(delegate->onMain, (std::vector<bool>{true, true}));
  EXPECT_TRUE(goneDelegate->seen.empty());
}

TEST_F(LocationManagerTest, ADelegateIsHeldWeakly) {
  auto manager = LocationManager::create();
  auto delegate = std::make_shared<RecordingDelegate>();
  manager->setDelegate(delegate);
  // Drops the only strong reference while the manager stays alive; had the manager kept one of its
  // own, delegate() would still return the object.
  delegate.reset();
  EXPECT_EQ(manager->delegate(), nullptr);
  // Nothing is left to record this change; the test only has to get through the delivery with the
  // delegate gone.
  LocationManager::setAuthorizationStatus(LocationAuthorizationStatus::restricted);
  DispatchQueue::main().sync([] {});
}

TEST_F(LocationManagerTest, HostEntriesReachTheDelegateOnMainAndVisitsOnlyWhileMonitored) {
  auto manager = LocationManager::create();
  auto delegate = std::make_shared<RecordingDelegate>();
  manager->setDelegate(delegate);
  auto home = std::make_shared<CircularRegion>("home", LocationCoordinate{1, 2}, 100);
  auto door = std::make_shared<BeaconRegion>("door");

  LocationManager::deliverVisit(Visit{});  // not monitoring: not delivered
  manager->startMonitoringVisits();
  // No location request or region monitoring was started on this manager, yet fixes, errors and
  // region events are expected to arrive; only visits depend on monitoring.
  LocationManager::deliverLocations({LocationFix{}, LocationFix{}});
  // An empty list is still reported, as "fixes 0", not dropped.
  LocationManager::deliverLocations({});
  LocationManager::deliverLocationError(LocationError{LocationError::denied});
  LocationManager::deliverMonitoringFailure(home, LocationError{});
  LocationManager::deliverMonitoringFailure(nullptr, LocationError{});
  LocationManager::deliverRegionEntry(home);
  LocationManager::deliverRegionExit(door);
  LocationManager::deliverRegionState(RegionState::outside, home);
  LocationManager::deliverVisit(Visit{});
  manager->stopMonitoringVisits();
  // Three visits are delivered in this test, before, during and after monitoring, and the expected
  // list holds a single "visit".
  LocationManager::deliverVisit(Visit{});
  DispatchQueue::main().sync([] {});

  EXPECT_EQ(delegate->calls, (std::vector<std::string>{
                                 "fixes 2", "fixes 0", "error 1", "monitoring home", "monitoring -",
                                 "enter home", "exit door", "state 2 home", "visit"}));
  EXPECT_EQ(delegate->onMain, std::vector<bool>(delegate->calls.size(), true));
}

TEST_F(LocationManagerTest, ARequestStaysPendingUntilFixesOrAnErrorAnswerIt) {
  auto manager = LocationManager::create();
  EXPECT_EQ(manager->desiredAccuracy(), kLocationAccuracyBest);
  manager->setDesiredAccuracy(kLocationAccuracyHundredMeters);
  EXPECT_EQ(manager->desiredAccuracy(), 100);

  // The lambdas capture nothing, so they convert to plain function pointers.
  struct Row {
    const char* name;
    void (*answer)();
  };
  const Row rows[] = {
      {"fixes", [] { LocationManager::deliverLocations({LocationFix{}}); }},
      {"error", [] { LocationManager::deliverLocationError(LocationError{}); }},
  };
  // Carries on across the rows because the manager's count is not reset by an answer: 2 after the
  // first row's requests, 4 after the second's.
  std::uint64_t asked = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(manager->hasPendingLocationRequest());
    manager->requestLocation();
    // A second request while one is pending raises the count but not the number of answers needed:
    // one delivery clears both.
    manager->requestLocation();
    asked += 2;
    EXPECT_TRUE(manager->hasPendingLocationRequest());
    EXPECT_EQ(manager->locationRequestCount(), asked);
    row.answer();
    // Checked without waiting for the main queue, so the answer must clear the pending state
    // before the deliver call returns, not in the callback.
    EXPECT_FALSE(manager->hasPendingLocationRequest());
  }
  DispatchQueue::main().sync([] {});
}

TEST(LocationValuesTest, DescriptionsCarryTimesAndAccuraciesButNoPosition) {
  // Descriptions use the current zone, so it is fixed here: 08:13:20 UTC becomes 13:43:20+05:30 in
  // the expected text.
  TimeZone::setCurrent(TimeZone("Asia/Kolkata"));
  LocationFix fix;
  // Set to a real position so that its absence from the expected texts below means something.
  fix.coordinate = {48.8583701, 2.2944813};
  fix.horizontalAccuracy = 65;
  fix.verticalAccuracy = 10;
  fix.speed = -1;
  fix.course = 90.5;
  fix.timestamp = Date(1'765'700'000'123ms);
  Visit visit;
  visit.arrivalDate = MillisecondDate(1'765'700'000'000ms);
  visit.coordinate = fix.coordinate;
  visit.horizontalAccuracy = 30;
  const CircularRegion region("home", fix.coordinate, 150);

  EXPECT_EQ(fix.description(),
            "fix +/- 65.00m (vertical +/- 10.00m, speed -1.00 mps / course 90.50) @ "
            "2025-12-14T13:43:20.123+05:30");
  // The departure was never set, and its default is the start of the year 4001 in UTC, shown as
  // 05:30 in this zone.
  EXPECT_EQ(visit.description(),
            "visit arrival 2025-12-14T13:43:20.000+05:30, departure "
            "4001-01-01T05:30:00.000+05:30, +/- 30.00m");
  EXPECT_EQ(region.description(), "CircularRegion (identifier:'home', radius:150.00m)");
  EXPECT_EQ(BeaconRegion("door").description(), "BeaconRegion (identifier:'door')");
  EXPECT_EQ(LocationError{LocationError::network}.localizedDescription(),
            "The operation couldn\u2019t be completed. (kCLErrorDomain error 2.)");
  EXPECT_TRUE(fix.isValid());
  // A negative horizontal accuracy alone makes the fix invalid; the speed of -1 set above did not.
  fix.horizontalAccuracy = -1;
  EXPECT_FALSE(fix.isValid());
  TimeZone::setCurrent(std::nullopt);
}

}  // namespace
}  // namespace vernalo::platform
