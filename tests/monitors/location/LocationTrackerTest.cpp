/*
 * Drives the location tracker end to end: tests push fixes, visits, region events and errors
 * through the static deliver functions of the platform's location manager, then check three
 * things: the stored last known location, the HTTP requests the test collector recorded, and the
 * log. Tracking has to be switched on before an event leads to a report. Handling and sending run
 * asynchronously, so a test settles both before it asserts that nothing more was sent. Expected
 * times carry a +05:30 offset.
 */
#include "monitors/location/LocationTracker.hpp"

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <set>

#include "core/bundle/DateFormatterEx.hpp"
#include "json/Json.hpp"
#include "monitors/location/LocationFeatures.hpp"
#include "monitors/location/LocationTestSupport.hpp"
#include "upload/VernaloEventBatchSender.hpp"

namespace vernalo::testing {
namespace {

using namespace std::chrono_literals;
using test::ScriptedAnswer;
using Manager = platform::LocationManager;
using Status = platform::LocationAuthorizationStatus;

constexpr const char* kLocations = "/sdk/locations";
constexpr const char* kVisits = "/sdk/visits";
// Stops after "course", so a log check with this text matches the start of a fix's description and
// leaves the rest of the line open.
constexpr const char* kFixText = "fix +/- 65.00m (vertical +/- 10.00m, speed 1.50 mps / course";

// Comparing the whole key set makes a test fail on an extra top-level field as well as on a
// missing one; key order plays no part.
std::set<std::string> keysOf(const json::Json& object) {
  std::set<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.insert(key);
  return keys;
}

// A body that doesn't parse fails the test without stopping it: the caller goes on with a default
// Json, and the message shows at most 200 characters of the body.
json::Json bodyOf(const test::RecordedRequest& request) {
  auto parsed = json::parse(request.body);
  EXPECT_TRUE(parsed.has_value()) << request.body.substr(0, 200);
  return parsed ? *parsed : json::Json();
}

// The centre is kTower, so a test that stores kBridge can tell the stored location from the
// region's own centre.
std::shared_ptr<const platform::Region> home() {
  return std::make_shared<platform::CircularRegion>("home", kTower, 150);
}

// The arrival, 1,765,700,000,000 ms, is 08:13:20 UTC on 2025-12-14, which reports show as 13:43:20
// at +05:30. Passing nullopt leaves departureDate at the Visit type's own default, which stands
// for an unknown departure.
platform::Visit visit(std::optional<platform::MillisecondDate> departure) {
  platform::Visit made;
  made.arrivalDate = platform::MillisecondDate(1'765'700'000'000ms);
  if (departure) made.departureDate = *departure;
  made.coordinate = kBridge;
  made.horizontalAccuracy = 30;
  return made;
}

class LocationTrackerTest : public LocationTest {
 protected:
  // Both report paths succeed by default; a test that needs a failure scripts the path again
  // before it delivers anything.
  LocationTrackerTest() {
    collector.answer(kLocations, ScriptedAnswer::reply(200, "{}"));
    collector.answer(kVisits, ScriptedAnswer::reply(200, "{}"));
  }
  // Waits until everything the tracker queued went out and was answered.
  void settleSends() {
    // The order matters: handling a delivered event is what queues a send, so draining the
    // client's queue first could miss a send queued afterwards.
    settle();
    testing::drain(client->executionQueue());
  }
};

TEST_F(LocationTrackerTest, ARefreshAsksOnceAndThreeFixesGiveOneReportOfTheLast) {
  trackingOn();
  ASSERT_EQ(tracker->locationManager().desiredAccuracy(), platform::kLocationAccuracyHundredMeters);
  // With no location stored, generating a state asks for one. Waiting on the promise makes sure
  // the state is finished before the requests are counted.
  std::promise<CurrentState> made;
  states->generateStateForAPI(false, std::nullopt, false,
                              [&](CurrentState state) { made.set_value(std::move(state)); });
  made.get_future().get();
  EXPECT_EQ(requests(), 1u);
  // The first request is still open, so the freshness check logs that and starts no second one;
  // the count stays at 1.
  service.checkLocationFreshness();
  EXPECT_EQ(requests(), 1u);
  EXPECT_TRUE(log.contains("Already Requesting single location"));

  const platform::LocationFix last = fix(kTower);
  // The two bridge fixes come before the tower fix in one batch. They must show up neither in
  // storage nor as reports of their own.
  Manager::deliverLocations({fix(kBridge, 2s), fix(kBridge, 1s), last});
  ASSERT_TRUE(collector.waitForRequests(1));
  settleSends();

  EXPECT_FALSE(service.isRequestingLocation());
  const Location stored = *Storage::get<Location>(StorageKey::lastKnownLocation);
  EXPECT_EQ(stored, generateLocation(last));
  // The timestamp needs exactly three digits of milliseconds and the local offset, not a trailing
  // Z.
  EXPECT_TRUE(std::regex_match(stored.acquiredAt,
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\+05:30)")))
      << stored.acquiredAt;
  const auto sent = collector.requestsTo(kLocations);
  ASSERT_EQ(sent.size(), 1u);
  const json::Json body = bodyOf(sent[0]);
  EXPECT_EQ(keysOf(body), (std::set<std::string>{"type", "state"}));
  EXPECT_EQ(body["type"], "BackgroundLocation");
  EXPECT_EQ(body["state"]["location"], stored.toJson());
  // This counts requests to every path, so it also rules out a stray call to an endpoint other
  // than the locations one.
  EXPECT_EQ(collector.requestCount(), 1u);
  EXPECT_TRUE(log.contains(
      "SDK: Location updated -> Latitude:***, Longitude***, Accuracy H: 65.0, Accuracy V: 10.0"));
  // Polled, because the success line is written in response to the answer and may come later than
  // the request itself.
  ASSERT_TRUE(eventually([&] { return log.contains("Location update request success: fix"); }));
}

TEST_F(LocationTrackerTest, WithTrackingOffAFixIsStoredAndEndsTheRequestButNothingIsSent) {
  // The stored settings allow tracking, but trackingOn() is not called, and that alone keeps the
  // report back.
  storeSettings(true, true);
  service.getLocation();
  ASSERT_TRUE(service.isRequestingLocation());

  Manager::deliverLocations({fix(kBridge)});
  // Settling first gives a wrongly queued send time to reach the collector, so that the zero below
  // means something.
  settleSends();

  EXPECT_EQ(Storage::get<Location>(StorageKey::lastKnownLocation), generateLocation(fix(kBridge)));
  EXPECT_FALSE(service.isRequestingLocation());
  EXPECT_TRUE(log.contains("Location tracking is disabled"));
  EXPECT_EQ(collector.requestCount(), 0u);
}

TEST_F(LocationTrackerTest, AnInvalidFixIsNeitherStoredNorReportedYetEndsTheRequest) {
  trackingOn();
  platform::LocationFix invalid = fix(kBridge);
  // A negative horizontal accuracy is the platform's mark for a fix whose coordinate is not valid.
  invalid.horizontalAccuracy = -1;
  service.getLocation();

  Manager::deliverLocations({invalid});
  settle();
  EXPECT_FALSE(service.isRequestingLocation());
  EXPECT_TRUE(log.contains("Dropped an invalid location fix: fix +/- -1.00m"));
  // The log is cleared so that the count of 1 below belongs to the direct updateLastLocation call
  // and not to the delivery before it; both paths must drop the fix.
  log.clear();
  tracker->updateLastLocation(invalid);
  settleSends();

  EXPECT_EQ(log.count("Dropped an invalid location fix: fix +/- -1.00m"), 1);
  EXPECT_FALSE(Storage::get<Location>(StorageKey::lastKnownLocation).has_value());
  EXPECT_FALSE(log.contains("SDK: Location updated"));
  EXPECT_EQ(collector.requestCount(), 0u);

  // The host's valid fix is stored first, then reported.
  tracker->updateLastLocation(fix(kTower));
  // Read straight after the call with no settling between, so the store has to happen before
  // updateLastLocation returns.
  EXPECT_EQ(Storage::get<Location>(StorageKey::lastKnownLocation), generateLocation(fix(kTower)));
  ASSERT_TRUE(collector.waitForRequests(1));
  EXPECT_EQ(bodyOf(collector.requestsTo(kLocations).at(0))["state"]["location"],
            generateLocation(fix(kTower)).toJson());
}

TEST_F(LocationTrackerTest, AVisitPostsItsDatesAndAnUnknownDepartureAsTheDistantFuture) {
  trackingOn();
  tracker->monitorVisits();
  ASSERT_TRUE(tracker->locationManager().isMonitoringVisits());

  // This departure is 3,600,250 ms after the arrival, which gives 14:43:20.250 against
  // 13:43:20.000.
  Manager::deliverVisit(visit(platform::MillisecondDate(1'765'703'600'250ms)));
  Manager::deliverVisit(visit(std::nullopt));
  ASSERT_TRUE(collector.waitForRequests(2));
  settleSends();

  const auto sent = collector.requestsTo(kVisits);
  ASSERT_EQ(sent.size(), 2u);
  std::set<std::string> departures;  // the two sends may arrive in either order
  for (const auto& request : sent) {
    const json::Json body = bodyOf(request);
    EXPECT_EQ(keysOf(body), (std::set<std::string>{"arrivalDate", "departureDate", "state"}));
    EXPECT_EQ(body["arrivalDate"], "2025-12-14T13:43:20.000+05:30");
    departures.insert(body["departureDate"].get<std::string>());
  }
  // An unknown departure is sent as a real date, 4001-01-01 at midnight UTC, which reads 05:30 in
  // the local offset. The field is present in both bodies.
  EXPECT_EQ(departures, (std::set<std::string>{"2025-12-14T14:43:20.250+05:30",
                                               "4001-01-01T05:30:00.000+05:30"}));
  ASSERT_TRUE(eventually([&] { return log.count("Visit request success: visit arrival") == 2; }));
}

TEST_F(LocationTrackerTest, VisitMonitoringAndVisitReportsFollowTrackingPermissionAndSettings) {
  Manager& manager = tracker->locationManager();
  storeSettings(true, true);
  tracker->monitorVisits();
  EXPECT_TRUE(log.contains("Location tracking is disabled"));
  EXPECT_FALSE(manager.isMonitoringVisits());

  trackingOn();
  // Runs from both starting states, because a denied permission must neither start monitoring that
  // is off nor stop monitoring that is on.
  for (bool monitoring : {false, true}) {
    SCOPED_TRACE(monitoring);
    monitoring ? manager.startMonitoringVisits() : manager.stopMonitoringVisits();
    Manager::setAuthorizationStatus(Status::denied);
    log.clear();
    tracker->monitorVisits();
    EXPECT_TRUE(log.contains("Location permission is not granted"));
    EXPECT_EQ(manager.isMonitoringVisits(), monitoring) << "left as it was";
  }

  Manager::setAuthorizationStatus(Status::authorizedAlways);
  storeSettings(true, false);
  log.clear();
  tracker->monitorVisits();
  EXPECT_TRUE(log.contains("Visit tracking is disabled"));
  // The loop's last round left monitoring running, so false here shows a stop. Visits switched off
  // in the settings end monitoring, whereas a denied permission leaves it alone.
  EXPECT_FALSE(manager.isMonitoringVisits());

  // Settings stored with visits off while monitoring still runs: the visit is not sent.
  manager.startMonitoringVisits();
  log.clear();
  Manager::deliverVisit(visit(std::nullopt));
  settleSends();
  EXPECT_TRUE(log.contains("Visit tracking is disabled"));
  EXPECT_EQ(collector.requestCount(), 0u);
}

TEST_F(LocationTrackerTest, CircularRegionEventsReportLikeAFixAndNothingElseDoes) {
  trackingOn();
  // The stored location is the bridge while the region is centred on the tower, so the bodies
  // checked below prove that a region event reports the stored location.
  ASSERT_TRUE(Storage::set(StorageKey::lastKnownLocation, generateLocation(fix(kBridge))));
  const auto door = std::make_shared<platform::BeaconRegion>("door");
  Manager::deliverRegionEntry(home());
  Manager::deliverRegionExit(home());
  Manager::deliverRegionState(platform::RegionState::inside, home());
  Manager::deliverRegionState(platform::RegionState::outside, home());
  Manager::deliverRegionState(platform::RegionState::unknown, home());
  Manager::deliverRegionEntry(door);
  Manager::deliverRegionExit(door);
  Manager::deliverRegionState(platform::RegionState::inside, door);
  // Eight events go in, five for the circular region and three for the beacon, and three reports
  // come out. The log check at the end ties all three to the circular region.
  ASSERT_TRUE(collector.waitForRequests(3));
  settleSends();

  const auto sent = collector.requestsTo(kLocations);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(collector.requestCount(), 3u) << "nothing to /sdk/geofence-transitions";
  for (const auto& request : sent) {
    const json::Json body = bodyOf(request);
    EXPECT_EQ(keysOf(body), (std::set<std::string>{"type", "state"}));
    EXPECT_EQ(body["type"], "BackgroundLocation");
    EXPECT_EQ(body["state"]["location"], generateLocation(fix(kBridge)).toJson());
  }
  ASSERT_TRUE(eventually([&] {
    return log.count(
               "Location update request success: CircularRegion (identifier:'home', "
               "radius:150.00m)") == 3;
  }));
}

TEST_F(LocationTrackerTest, FailuresAreOnlyLoggedAndALocationErrorEndsTheRequest) {
  trackingOn();
  service.getLocation();
  // The denied error has code 1, which is the number the logged message ends with.
  Manager::deliverLocationError(platform::LocationError{platform::LocationError::denied});
  Manager::deliverMonitoringFailure(home(), platform::LocationError{5});
  // An empty batch holds no last fix to take, so it is logged and dropped.
  Manager::deliverLocations({});
  settleSends();

  EXPECT_FALSE(service.isRequestingLocation());
  // The apostrophe is the typographic one (U+2019); a plain ASCII quote would not match the logged
  // text.
  EXPECT_TRUE(log.contains(
      "Failed to update location: The operation couldn\u2019t be completed. (kCLErrorDomain "
      "error 1.)"));
  EXPECT_TRUE(log.contains(
      "Failed to monitor region: The operation couldn\u2019t be completed. (kCLErrorDomain "
      "error 5.)"));
  EXPECT_TRUE(log.contains("No location in location update"));
  EXPECT_EQ(collector.requestCount(), 0u);
}

TEST_F(LocationTrackerTest, ARefusedReportIsLoggedWithItsDescriptionAndTheError) {
  // Replaces the 200 answers scripted by the fixture's constructor, and must come before the first
  // delivery.
  collector.answer(kLocations, ScriptedAnswer::reply(404));
  collector.answer(kVisits, ScriptedAnswer::reply(404));
  trackingOn();
  tracker->monitorVisits();

  Manager::deliverLocations({fix(kTower)});
  Manager::deliverRegionEntry(home());
  Manager::deliverVisit(visit(std::nullopt));
  ASSERT_TRUE(collector.waitForRequests(3));

  const std::string error = "\nError: HTTP error: 404";
  // All three failures are polled together since they may be logged in any order. The fix line is
  // matched without the error suffix because kFixText ends before the description does.
  ASSERT_TRUE(eventually([&] {
    return log.contains(std::string("Location update request fail: ") + kFixText) &&
           log.contains(
               "Location update request fail: CircularRegion (identifier:'home', "
               "radius:150.00m)" +
               error) &&
           log.contains(
               "Visit request fail: visit arrival 2025-12-14T13:43:20.000+05:30, "
               "departure 4001-01-01T05:30:00.000+05:30, +/- 30.00m" +
               error);
  }));
}

TEST_F(LocationTrackerTest, WithBatchingOnReportsTravelInABundleAsLocationAndVisitMessages) {
  setBatching(true);
  trackingOn();
  tracker->monitorVisits();
  Manager::deliverLocations({fix(kTower)});
  Manager::deliverVisit(visit(std::nullopt));
  settleSends();
  // With batching on, the two reports wait in event storage and the collector sees no request
  // until a sender is run.
  ASSERT_TRUE(eventually([&] { return storage.getAllEvents().size() == 2; }));
  EXPECT_EQ(collector.requestCount(), 0u);

  collector.answer("/sdk/ingest/bundles", ScriptedAnswer::reply(200, "{}"));
  std::promise<VernaloEventBatchOutcome> outcome;
  // The sender is built by hand from the fixture's own parts, so the upload happens at this point
  // in the test and its outcome can be awaited.
  VernaloEventBatchSender{VernaloLaneChannel{std::nullopt,
                                             true,
                                             std::nullopt,
                                             gate,
                                             {},
                                             nullptr,
                                             &lanes,
                                             &uploadClient,
                                             &storage,
                                             transports},
                          storage,
                          inFlight,
                          "manual",
                          false,
                          0}
      .send(storage.getAllEvents(),
            [&](VernaloEventBatchOutcome done) { outcome.set_value(done); });
  EXPECT_EQ(outcome.get_future().get(), VernaloEventBatchOutcome::delivered(2));

  const auto bundles = collector.requestsTo("/sdk/ingest/bundles");
  ASSERT_EQ(bundles.size(), 1u);
  const json::Json messages = bodyOf(bundles[0])["messages"];
  // A multiset keeps duplicates, so two messages of the same type could not pass for one. It also
  // backs the else branch below, which takes whatever is not a location to be a visit.
  std::multiset<std::string> types;
  for (const auto& message : messages) {
    types.insert(message["type"].get<std::string>());
    if (message["type"] == "location") {
      EXPECT_EQ(message["payload"]["type"], "BackgroundLocation");
      EXPECT_EQ(message["payload"]["state"]["location"], generateLocation(fix(kTower)).toJson());
    } else {
      EXPECT_EQ(message["payload"]["departureDate"], "4001-01-01T05:30:00.000+05:30");
    }
  }
  EXPECT_EQ(types, (std::multiset<std::string>{"location", "visit"}));
}

TEST_F(LocationTrackerTest, TheStartUpsSwitchesAndFreshnessCheckWorkTheGivenPair) {
  storeSettings(true, true);
  const auto checkFreshness = LocationFeatures::freshnessCheck(service);
  const auto tracking = LocationFeatures::locationTracking(service);
  const auto visits = LocationFeatures::visits(*tracker);
  LocationTracker& paired = *tracker;
  // Taken as a baseline, so the check after the freshness call measures one additional request
  // whatever the count was before.
  const auto before = paired.locationManager().locationRequestCount();

  tracking.on();
  visits.on();
  EXPECT_TRUE(tracking.isEnabled());
  EXPECT_TRUE(paired.isEnabled());
  EXPECT_TRUE(visits.isEnabled());
  checkFreshness();  // no stored location
  EXPECT_EQ(paired.locationManager().locationRequestCount(), before + 1);

  visits.off();
  tracking.off();
  EXPECT_FALSE(visits.isEnabled());
  EXPECT_FALSE(tracking.isEnabled());
  EXPECT_FALSE(paired.isEnabled());

  // The facade's fix, with tracking off: stored, not sent.
  paired.updateLastLocation(fix(kBridge));
  EXPECT_EQ(Storage::get<Location>(StorageKey::lastKnownLocation), generateLocation(fix(kBridge)));
  // The freshness check above opened a request and no fix came through the manager, so the test
  // ends it by hand.
  service.noteRequestEnded();
  settleSends();
  EXPECT_EQ(collector.requestCount(), 0u);
}

}  // namespace
}  // namespace vernalo::testing
