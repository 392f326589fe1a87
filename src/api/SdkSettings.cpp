#include "api/SdkSettings.hpp"

#include "json/JsonCodec.hpp"

namespace vernalo {

#define VERNALO_OPEN_READER(reader, value, path)     \
  auto reader = json::ObjectReader::of(value, path); \
  if (!reader) return std::unexpected(reader.error())

json::Json AnalyticsSettings::toJson() const {
  json::Json out = json::objectWithCapacity(2);
  out["applicationLifeCycleObservationEnabled"] = applicationLifeCycleObservationEnabled;
  out["activityLifeCycleObservationEnabled"] = activityLifeCycleObservationEnabled;
  return out;
}

json::Decoded<AnalyticsSettings> AnalyticsSettings::fromJson(const json::Json& v,
                                                             const std::string& path) {
  VERNALO_OPEN_READER(r, v, path);
  AnalyticsSettings out;
  VERNALO_JSON_READ(out.applicationLifeCycleObservationEnabled,
                    r->required<bool>("applicationLifeCycleObservationEnabled"));
  VERNALO_JSON_READ(out.activityLifeCycleObservationEnabled,
                    r->required<bool>("activityLifeCycleObservationEnabled"));
  return out;
}

json::Json PerformanceSettings::toJson() const {
  json::Json out = json::objectWithCapacity(2);
  out["enabled"] = enabled;
  if (whitelistedHosts) out["whitelistedHosts"] = json::encodeArray(*whitelistedHosts);
  return out;
}

json::Decoded<PerformanceSettings> PerformanceSettings::fromJson(const json::Json& v,
                                                                 const std::string& path) {
  VERNALO_OPEN_READER(r, v, path);
  PerformanceSettings out;
  VERNALO_JSON_READ(out.enabled, r->required<bool>("enabled"));
  VERNALO_JSON_READ(out.whitelistedHosts, json::optionalArray<std::string>(*r, "whitelistedHosts"));
  return out;
}

json::Json ApplicationHealthSettings::toJson() const {
  json::Json out = json::objectWithCapacity(2);
  out["crashReportingEnabled"] = crashReportingEnabled;
  out["anrReportingEnabled"] = anrReportingEnabled;
  return out;
}

json::Decoded<ApplicationHealthSettings> ApplicationHealthSettings::fromJson(
    const json::Json& v, const std::string& path) {
  VERNALO_OPEN_READER(r, v, path);
  ApplicationHealthSettings out;
  VERNALO_JSON_READ(out.crashReportingEnabled, r->required<bool>("crashReportingEnabled"));
  VERNALO_JSON_READ(out.anrReportingEnabled, r->required<bool>("anrReportingEnabled"));
  return out;
}

json::Json NotificationSettings::toJson() const {
  json::Json out = json::objectWithCapacity(2);
  out["localNotificationRenderingEnabled"] = localNotificationRenderingEnabled;
  out["defaultCategory"] = defaultCategory;
  return out;
}

json::Decoded<NotificationSettings> NotificationSettings::fromJson(const json::Json& v,
                                                                   const std::string& path) {
  VERNALO_OPEN_READER(r, v, path);
  NotificationSettings out;
  VERNALO_JSON_READ(out.localNotificationRenderingEnabled,
                    r->required<bool>("localNotificationRenderingEnabled"));
  VERNALO_JSON_READ(out.defaultCategory, r->required<std::string>("defaultCategory"));
  return out;
}

json::Json LocationSettings::toJson() const {
  json::Json out = json::objectWithCapacity(6);
  out["enabled"] = enabled;
  out["visitsEnabled"] = visitsEnabled;
  out["requestFreshLocation"] = requestFreshLocation;
  out["minimumHorizontalAccuracy"] = minimumHorizontalAccuracy;
  out["maximumLocationAge"] = maximumLocationAge;
  out["scanningPeriod"] = scanningPeriod;
  return out;
}

json::Decoded<LocationSettings> LocationSettings::fromJson(const json::Json& v,
                                                           const std::string& path) {
  VERNALO_OPEN_READER(r, v, path);
  LocationSettings out;
  VERNALO_JSON_READ(out.enabled, r->required<bool>("enabled"));
  VERNALO_JSON_READ(out.visitsEnabled, r->required<bool>("visitsEnabled"));
  VERNALO_JSON_READ(out.requestFreshLocation, r->required<bool>("requestFreshLocation"));
  VERNALO_JSON_READ(out.minimumHorizontalAccuracy,
                    r->required<double>("minimumHorizontalAccuracy"));
  VERNALO_JSON_READ(out.maximumLocationAge, r->required<double>("maximumLocationAge"));
  VERNALO_JSON_READ(out.scanningPeriod, r->required<double>("scanningPeriod"));
  return out;
}

json::Json GeofenceSettings::toJson() const {
  json::Json out = json::objectWithCapacity(1);
  out["enabled"] = enabled;
  return out;
}

json::Decoded<GeofenceSettings> GeofenceSettings::fromJson(const json::Json& v,
                                                           const std::string& path) {
  VERNALO_OPEN_READER(r, v, path);
  GeofenceSettings out;
  VERNALO_JSON_READ(out.enabled, r->required<bool>("enabled"));
  return out;
}

json::Json WifiSettings::toJson() const {
  json::Json out = json::objectWithCapacity(2);
  out["enabled"] = enabled;
  out["scanningPeriod"] = scanningPeriod;
  return out;
}

json::Decoded<WifiSettings> WifiSettings::fromJson(const json::Json& v, const std::string& path) {
  VERNALO_OPEN_READER(r, v, path);
  WifiSettings out;
  VERNALO_JSON_READ(out.enabled, r->required<bool>("enabled"));
  VERNALO_JSON_READ(out.scanningPeriod, r->required<double>("scanningPeriod"));
  return out;
}

json::Json ActivityTransitionsSettings::toJson() const {
  json::Json out = json::objectWithCapacity(1);
  out["enabled"] = enabled;
  return out;
}

json::Decoded<ActivityTransitionsSettings> ActivityTransitionsSettings::fromJson(
    const json::Json& v, const std::string& path) {
  VERNALO_OPEN_READER(r, v, path);
  ActivityTransitionsSettings out;
  VERNALO_JSON_READ(out.enabled, r->required<bool>("enabled"));
  return out;
}

json::Json DeviceSettings::toJson() const {
  json::Json out = json::objectWithCapacity(1);
  out["applicationListEnabled"] = applicationListEnabled;
  return out;
}

json::Decoded<DeviceSettings> DeviceSettings::fromJson(const json::Json& v,
                                                       const std::string& path) {
  VERNALO_OPEN_READER(r, v, path);
  DeviceSettings out;
  VERNALO_JSON_READ(out.applicationListEnabled, r->required<bool>("applicationListEnabled"));
  return out;
}

json::Json ConnectivitySettings::toJson() const {
  json::Json out = json::objectWithCapacity(4);
  out["maximumRequestAgeHours"] = maximumRequestAgeHours;
  out["maximumRequestsPerBundle"] = maximumRequestsPerBundle;
  out["maximumBundleBytes"] = maximumBundleBytes;
  out["maximumTimeMinutesInRequestQueue"] = maximumTimeMinutesInRequestQueue;
  return out;
}

json::Decoded<ConnectivitySettings> ConnectivitySettings::fromJson(const json::Json& v,
                                                                   const std::string& path) {
  VERNALO_OPEN_READER(r, v, path);
  ConnectivitySettings out;
  VERNALO_JSON_READ(out.maximumRequestAgeHours,
                    r->required<std::int64_t>("maximumRequestAgeHours"));
  VERNALO_JSON_READ(out.maximumRequestsPerBundle,
                    r->required<std::int64_t>("maximumRequestsPerBundle"));
  VERNALO_JSON_READ(out.maximumBundleBytes, r->required<std::int64_t>("maximumBundleBytes"));
  VERNALO_JSON_READ(out.maximumTimeMinutesInRequestQueue,
                    r->required<std::int64_t>("maximumTimeMinutesInRequestQueue"));
  return out;
}

json::Json SdkSettings::toJson() const {
  json::Json out = json::objectWithCapacity(12);
  out["configurationCacheDuration"] = configurationCacheDuration;
  out["analyticsSettings"] = analyticsSettings.toJson();
  out["performanceSettings"] = performanceSettings.toJson();
  out["applicationHealthSettings"] = applicationHealthSettings.toJson();
  out["notificationSettings"] = notificationSettings.toJson();
  out["locationSettings"] = locationSettings.toJson();
  out["geofenceSettings"] = geofenceSettings.toJson();
  out["wifiSettings"] = wifiSettings.toJson();
  out["activityTransitionsSettings"] = activityTransitionsSettings.toJson();
  out["deviceSettings"] = deviceSettings.toJson();
  if (connectivity) out["connectivitySettings"] = connectivity->toJson();
  if (screenRecording) out["screenRecordingSettings"] = *screenRecording;
  return out;
}

json::Decoded<SdkSettings> SdkSettings::fromJson(const json::Json& v, const std::string& path) {
  VERNALO_OPEN_READER(r, v, path);
  SdkSettings out;
  VERNALO_JSON_READ(out.configurationCacheDuration,
                    r->required<double>("configurationCacheDuration"));
  VERNALO_JSON_READ(out.analyticsSettings,
                    json::requiredMember<AnalyticsSettings>(*r, "analyticsSettings"));
  VERNALO_JSON_READ(out.performanceSettings,
                    json::requiredMember<PerformanceSettings>(*r, "performanceSettings"));
  VERNALO_JSON_READ(out.applicationHealthSettings, json::requiredMember<ApplicationHealthSettings>(
                                                       *r, "applicationHealthSettings"));
  VERNALO_JSON_READ(out.notificationSettings,
                    json::requiredMember<NotificationSettings>(*r, "notificationSettings"));
  VERNALO_JSON_READ(out.locationSettings,
                    json::requiredMember<LocationSettings>(*r, "locationSettings"));
  VERNALO_JSON_READ(out.geofenceSettings,
                    json::requiredMember<GeofenceSettings>(*r, "geofenceSettings"));
  VERNALO_JSON_READ(out.wifiSettings, json::requiredMember<WifiSettings>(*r, "wifiSettings"));
  VERNALO_JSON_READ(
      out.activityTransitionsSettings,
      json::requiredMember<ActivityTransitionsSettings>(*r, "activityTransitionsSettings"));
  VERNALO_JSON_READ(out.deviceSettings, json::requiredMember<DeviceSettings>(*r, "deviceSettings"));
  VERNALO_JSON_READ(out.connectivity,
                    json::optionalMember<ConnectivitySettings>(*r, "connectivitySettings"));
  if (const json::Json* sr = r->find("screenRecordingSettings"); sr != nullptr && !sr->is_null()) {
    // Kept whole; a value too deep to copy safely is no settings object, which the screen-recording
    // reader would turn into its defaults, so it is dropped here.
    if (json::withinDepth(*sr)) out.screenRecording = *sr;
  }
  return out;
}

}  // namespace vernalo
