/*
 * Reads and writes the remote settings, one field table for each group and one for the object that
 * holds the groups. A group's fromJson passes its path on to the table, so an error can name the
 * nested member. Screen-recording settings stay outside the tables: they are carried as raw JSON,
 * added after the table's members on writing and picked up after the strict read has succeeded.
 * Since the written form is also the stored form, renaming a key affects settings that were saved
 * earlier.
 */
#include "api/SdkSettings.hpp"

namespace vernalo {

// Both flags must be in the input. The false defaults in the struct serve a value built in code
// and do not fill gaps on reading.
constexpr auto kAnalyticsFields =
    json::fields(json::required("applicationLifeCycleObservationEnabled",
                                &AnalyticsSettings::applicationLifeCycleObservationEnabled),
                 json::required("activityLifeCycleObservationEnabled",
                                &AnalyticsSettings::activityLifeCycleObservationEnabled));

json::Json AnalyticsSettings::toJson() const { return kAnalyticsFields.write(*this); }

json::Decoded<AnalyticsSettings> AnalyticsSettings::fromJson(const json::Json& v,
                                                             const std::string& path) {
  return kAnalyticsFields.read(v, path);
}

// Only the host list may be left out. An absent list and an empty one are different values: the
// first leaves the optional empty, the second holds a vector with no hosts, and code using the
// settings has to tell them apart.
constexpr auto kPerformanceFields =
    json::fields(json::required("enabled", &PerformanceSettings::enabled),
                 json::optional("whitelistedHosts", &PerformanceSettings::whitelistedHosts));

json::Json PerformanceSettings::toJson() const { return kPerformanceFields.write(*this); }

json::Decoded<PerformanceSettings> PerformanceSettings::fromJson(const json::Json& v,
                                                                 const std::string& path) {
  return kPerformanceFields.read(v, path);
}

// The two switches are separate members and both are required, so an answer that gives only one of
// them fails instead of leaving the other off.
constexpr auto kApplicationHealthFields = json::fields(
    json::required("crashReportingEnabled", &ApplicationHealthSettings::crashReportingEnabled),
    json::required("anrReportingEnabled", &ApplicationHealthSettings::anrReportingEnabled));

json::Json ApplicationHealthSettings::toJson() const {
  return kApplicationHealthFields.write(*this);
}

json::Decoded<ApplicationHealthSettings> ApplicationHealthSettings::fromJson(
    const json::Json& v, const std::string& path) {
  return kApplicationHealthFields.read(v, path);
}

// The category is required even when local rendering is disabled; the table does not make one
// member depend on the other.
constexpr auto kNotificationFields =
    json::fields(json::required("localNotificationRenderingEnabled",
                                &NotificationSettings::localNotificationRenderingEnabled),
                 json::required("defaultCategory", &NotificationSettings::defaultCategory));

json::Json NotificationSettings::toJson() const { return kNotificationFields.write(*this); }

json::Decoded<NotificationSettings> NotificationSettings::fromJson(const json::Json& v,
                                                                   const std::string& path) {
  return kNotificationFields.read(v, path);
}

// The table sets keys and types but no ranges or links between members. All six are needed even
// when "enabled" is false, and limits on accuracy, age or period belong to the code that uses
// them.
constexpr auto kLocationSettingsFields = json::fields(
    json::required("enabled", &LocationSettings::enabled),
    json::required("visitsEnabled", &LocationSettings::visitsEnabled),
    json::required("requestFreshLocation", &LocationSettings::requestFreshLocation),
    json::required("minimumHorizontalAccuracy", &LocationSettings::minimumHorizontalAccuracy),
    json::required("maximumLocationAge", &LocationSettings::maximumLocationAge),
    json::required("scanningPeriod", &LocationSettings::scanningPeriod));

json::Json LocationSettings::toJson() const { return kLocationSettingsFields.write(*this); }

json::Decoded<LocationSettings> LocationSettings::fromJson(const json::Json& v,
                                                           const std::string& path) {
  return kLocationSettingsFields.read(v, path);
}

// A group with one flag is still an object on the wire: {"enabled": true} reads, while {} fails
// for want of the member.
constexpr auto kGeofenceFields =
    json::fields(json::required("enabled", &GeofenceSettings::enabled));

json::Json GeofenceSettings::toJson() const { return kGeofenceFields.write(*this); }

json::Decoded<GeofenceSettings> GeofenceSettings::fromJson(const json::Json& v,
                                                           const std::string& path) {
  return kGeofenceFields.read(v, path);
}

// This period is separate from the one in LocationSettings although both use the key
// "scanningPeriod"; the enclosing group's key tells them apart.
constexpr auto kWifiFields =
    json::fields(json::required("enabled", &WifiSettings::enabled),
                 json::required("scanningPeriod", &WifiSettings::scanningPeriod));

json::Json WifiSettings::toJson() const { return kWifiFields.write(*this); }

json::Decoded<WifiSettings> WifiSettings::fromJson(const json::Json& v, const std::string& path) {
  return kWifiFields.read(v, path);
}

// Kept as an object of its own, not a bare flag in the parent, so members can be added beside
// "enabled". A new required one would make stored settings without it unreadable.
constexpr auto kActivityTransitionsFields =
    json::fields(json::required("enabled", &ActivityTransitionsSettings::enabled));

json::Json ActivityTransitionsSettings::toJson() const {
  return kActivityTransitionsFields.write(*this);
}

json::Decoded<ActivityTransitionsSettings> ActivityTransitionsSettings::fromJson(
    const json::Json& v, const std::string& path) {
  return kActivityTransitionsFields.read(v, path);
}

// Follows the same rule as the other required groups: if this one flag is missing, the settings as
// a whole do not read.
constexpr auto kDeviceSettingsFields =
    json::fields(json::required("applicationListEnabled", &DeviceSettings::applicationListEnabled));

json::Json DeviceSettings::toJson() const { return kDeviceSettingsFields.write(*this); }

json::Decoded<DeviceSettings> DeviceSettings::fromJson(const json::Json& v,
                                                       const std::string& path) {
  return kDeviceSettingsFields.read(v, path);
}

// The group may be absent from SdkSettings, but once it is there all four members are required. An
// object holding only "maximumRequestAgeHours" therefore fails the whole settings value, whereas
// leaving the group out reads well.
constexpr auto kConnectivityFields = json::fields(
    json::required("maximumRequestAgeHours", &ConnectivitySettings::maximumRequestAgeHours),
    json::required("maximumRequestsPerBundle", &ConnectivitySettings::maximumRequestsPerBundle),
    json::required("maximumBundleBytes", &ConnectivitySettings::maximumBundleBytes),
    json::required("maximumTimeMinutesInRequestQueue",
                   &ConnectivitySettings::maximumTimeMinutesInRequestQueue));

json::Json ConnectivitySettings::toJson() const { return kConnectivityFields.write(*this); }

json::Decoded<ConnectivitySettings> ConnectivitySettings::fromJson(const json::Json& v,
                                                                   const std::string& path) {
  return kConnectivityFields.read(v, path);
}

// Every member but the screen-recording settings, which follow their own rule (see fromJson).
constexpr auto kSdkSettingsFields = json::fields(
    json::required("configurationCacheDuration", &SdkSettings::configurationCacheDuration),
    json::required("analyticsSettings", &SdkSettings::analyticsSettings),
    json::required("performanceSettings", &SdkSettings::performanceSettings),
    json::required("applicationHealthSettings", &SdkSettings::applicationHealthSettings),
    json::required("notificationSettings", &SdkSettings::notificationSettings),
    json::required("locationSettings", &SdkSettings::locationSettings),
    json::required("geofenceSettings", &SdkSettings::geofenceSettings),
    json::required("wifiSettings", &SdkSettings::wifiSettings),
    json::required("activityTransitionsSettings", &SdkSettings::activityTransitionsSettings),
    json::required("deviceSettings", &SdkSettings::deviceSettings),
    json::optional("connectivitySettings", &SdkSettings::connectivity));

// Shared by toJson and fromJson, since no table entry keeps the two sides on the same key.
constexpr const char* kScreenRecordingKey = "screenRecordingSettings";

json::Json SdkSettings::toJson() const {
  json::Json out = kSdkSettingsFields.write(*this, 1);
  if (screenRecording) {
    // Appends directly to the object's member sequence, without looking for an existing key. That
    // gives no duplicate because the table does not contain this key; adding it there would write
    // it twice. It also makes this the last member, after "connectivitySettings" when that is
    // present.
    out.get_ref<json::Json::object_t&>().emplace_back(kScreenRecordingKey, *screenRecording);
  }
  return out;
}

// Runs the strict table first and returns its error unchanged, so the raw screen-recording value
// is looked at only when every table member has read.
json::Decoded<SdkSettings> SdkSettings::fromJson(const json::Json& v, const std::string& path) {
  auto out = kSdkSettingsFields.read(v, path);
  if (!out) return out;
  const auto kept = v.find(kScreenRecordingKey);
  if (kept != v.end() && !kept->is_null()) {
    // Kept whole; a value too deep to copy safely is no settings object, which the screen-recording
    // reader would turn into its defaults, so it is dropped here.
    if (json::withinDepth(*kept)) out->screenRecording = *kept;
  }
  return out;
}

}  // namespace vernalo
