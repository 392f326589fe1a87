/*
 * Supplies one filled CurrentState and one settings document that reads without error, so that a
 * test can take a fresh copy and alter a single member. The functions return by value, so no
 * change leaks into another test.
 */
#pragma once
// Typical values of the wire models, shared by the api tests.

#include <string>

#include "api/SdkSettings.hpp"
#include "core/state/CurrentState.hpp"
#include "json/Json.hpp"

namespace vernalo::testing {

inline CurrentState sampleState(bool withLocation = true) {
  CurrentState s;
  s.id = "6F1C2A8E-3B7D-4E2A-9C11-0D5E8F7A6B21";
  s.advertisingId = "";
  s.sessionId = "session-42";
  // Milliseconds since 1970, the same instant as dateTime below: 1765700000 seconds is 08:13:20
  // UTC on that day, plus 123 ms. Change the two together.
  s.timestamp = 1765700000123ULL;
  s.dateTime = "2025-12-14T08:13:20.123+00:00";
  if (withLocation) {
    s.location = Location{52.52, 13.405, 34.5, 5, 3, 1.25, 270, "2025-12-14T08:13:19.000+00:00"};
  }
  s.state = ApplicationState::Foreground;
  s.powerMode = PowerMode::Normal;
  s.connection = Connection{true, ConnectionType::WiFi, false, false};
  s.battery = Battery{0.37, BatteryStateEnum::Charging};
  s.pushNotificationToken = "";
  s.preferences = UserPreferences{true, true, true};
  s.permissions = UserPermissions{true, false, false, true};
  return s;
}

// Holds the required sections only. connectivitySettings, screenRecordingSettings and
// whitelistedHosts are left out on purpose of showing absence, and tests add them when needed.
inline json::Json sampleSettingsJson() {
  return json::Json::parse(R"({
    "configurationCacheDuration": 3600,
    "analyticsSettings": {"applicationLifeCycleObservationEnabled": true,
                          "activityLifeCycleObservationEnabled": false},
    "performanceSettings": {"enabled": true},
    "applicationHealthSettings": {"crashReportingEnabled": true, "anrReportingEnabled": false},
    "notificationSettings": {"localNotificationRenderingEnabled": false, "defaultCategory": "news"},
    "locationSettings": {"enabled": true, "visitsEnabled": false, "requestFreshLocation": true,
                         "minimumHorizontalAccuracy": 100.5, "maximumLocationAge": 600,
                         "scanningPeriod": 30},
    "geofenceSettings": {"enabled": false},
    "wifiSettings": {"enabled": false, "scanningPeriod": 60},
    "activityTransitionsSettings": {"enabled": false},
    "deviceSettings": {"applicationListEnabled": false}
  })");
}

}  // namespace vernalo::testing
