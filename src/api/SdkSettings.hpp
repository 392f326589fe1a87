#pragma once
// The remote settings delivered under "sdkConfiguration" and persisted under
// "tremok_lastKnownSdkSettings_v1". The written form reads back to an equal value, so one reader
// serves the wire and the stored copy.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/Json.hpp"

namespace vernalo {

struct AnalyticsSettings {
  bool applicationLifeCycleObservationEnabled = false;
  bool activityLifeCycleObservationEnabled = false;

  json::Json toJson() const;
  static json::Decoded<AnalyticsSettings> fromJson(const json::Json& v,
                                                   const std::string& path = "");
  bool operator==(const AnalyticsSettings&) const = default;
};

struct PerformanceSettings {
  bool enabled = false;
  std::optional<std::vector<std::string>> whitelistedHosts;  // absent or null = no list

  json::Json toJson() const;
  static json::Decoded<PerformanceSettings> fromJson(const json::Json& v,
                                                     const std::string& path = "");
  bool operator==(const PerformanceSettings&) const = default;
};

struct ApplicationHealthSettings {
  bool crashReportingEnabled = false;
  bool anrReportingEnabled = false;

  json::Json toJson() const;
  static json::Decoded<ApplicationHealthSettings> fromJson(const json::Json& v,
                                                           const std::string& path = "");
  bool operator==(const ApplicationHealthSettings&) const = default;
};

struct NotificationSettings {
  bool localNotificationRenderingEnabled = false;
  std::string defaultCategory;

  json::Json toJson() const;
  static json::Decoded<NotificationSettings> fromJson(const json::Json& v,
                                                      const std::string& path = "");
  bool operator==(const NotificationSettings&) const = default;
};

struct LocationSettings {
  bool enabled = false;
  bool visitsEnabled = false;
  bool requestFreshLocation = false;
  double minimumHorizontalAccuracy = 0;
  double maximumLocationAge = 0;  // seconds
  double scanningPeriod = 0;

  json::Json toJson() const;
  static json::Decoded<LocationSettings> fromJson(const json::Json& v,
                                                  const std::string& path = "");
  bool operator==(const LocationSettings&) const = default;
};

struct GeofenceSettings {
  bool enabled = false;

  json::Json toJson() const;
  static json::Decoded<GeofenceSettings> fromJson(const json::Json& v,
                                                  const std::string& path = "");
  bool operator==(const GeofenceSettings&) const = default;
};

struct WifiSettings {
  bool enabled = false;
  double scanningPeriod = 0;

  json::Json toJson() const;
  static json::Decoded<WifiSettings> fromJson(const json::Json& v, const std::string& path = "");
  bool operator==(const WifiSettings&) const = default;
};

struct ActivityTransitionsSettings {
  bool enabled = false;

  json::Json toJson() const;
  static json::Decoded<ActivityTransitionsSettings> fromJson(const json::Json& v,
                                                             const std::string& path = "");
  bool operator==(const ActivityTransitionsSettings&) const = default;
};

struct DeviceSettings {
  bool applicationListEnabled = false;

  json::Json toJson() const;
  static json::Decoded<DeviceSettings> fromJson(const json::Json& v, const std::string& path = "");
  bool operator==(const DeviceSettings&) const = default;
};

struct ConnectivitySettings {
  std::int64_t maximumRequestAgeHours = 0;
  std::int64_t maximumRequestsPerBundle = 0;
  std::int64_t maximumBundleBytes = 0;
  std::int64_t maximumTimeMinutesInRequestQueue = 0;

  json::Json toJson() const;
  static json::Decoded<ConnectivitySettings> fromJson(const json::Json& v,
                                                      const std::string& path = "");
  bool operator==(const ConnectivitySettings&) const = default;
};

struct SdkSettings {
  double configurationCacheDuration = 0;
  AnalyticsSettings analyticsSettings;
  PerformanceSettings performanceSettings;
  ApplicationHealthSettings applicationHealthSettings;
  NotificationSettings notificationSettings;
  LocationSettings locationSettings;
  GeofenceSettings geofenceSettings;
  WifiSettings wifiSettings;
  ActivityTransitionsSettings activityTransitionsSettings;
  DeviceSettings deviceSettings;
  std::optional<ConnectivitySettings> connectivity;  // "connectivitySettings"
  // "screenRecordingSettings", kept as received: any non-null value is accepted (its own reader
  // never fails) and written back unchanged; absent or null = none, which screen recording treats
  // as its defaults.
  std::optional<json::Json> screenRecording;

  // Ten required members in order; "connectivitySettings" and "screenRecordingSettings" only when
  // present.
  json::Json toJson() const;
  // Strict: the first missing, null or mistyped member (at any level, screen recording aside) fails
  // the whole value.
  static json::Decoded<SdkSettings> fromJson(const json::Json& v, const std::string& path = "");
  bool operator==(const SdkSettings&) const = default;
};

}  // namespace vernalo
