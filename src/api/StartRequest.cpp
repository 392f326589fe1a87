#include "api/StartRequest.hpp"

#include <array>
#include <utility>

#include "api/UserJson.hpp"
#include "json/JsonCodec.hpp"

namespace vernalo {
namespace {

constexpr std::array<std::pair<DeviceType, const char*>, 6> kDeviceTypes{{
    {DeviceType::Phone, "Phone"},
    {DeviceType::Tablet, "Tablet"},
    {DeviceType::TV, "TV"},
    {DeviceType::Car, "Car"},
    {DeviceType::Watch, "Watch"},
    {DeviceType::Headset, "Headset"},
}};

}  // namespace

const char* rawValue(DeviceType type) {
  for (const auto& [t, raw] : kDeviceTypes) {
    if (t == type) return raw;
  }
  return "Phone";
}

std::optional<DeviceType> deviceTypeFromRaw(std::string_view raw) {
  for (const auto& [t, name] : kDeviceTypes) {
    if (raw == name) return t;
  }
  return std::nullopt;
}

json::Json Resolution::toJson() const {
  json::Json out = json::objectWithCapacity(2);
  out["width"] = width;
  out["height"] = height;
  return out;
}

json::Decoded<Resolution> Resolution::fromJson(const json::Json& value, const std::string& path) {
  auto reader = json::ObjectReader::of(value, path);
  if (!reader) return std::unexpected(reader.error());
  Resolution out;
  VERNALO_JSON_READ(out.width, reader->required<std::int64_t>("width"));
  VERNALO_JSON_READ(out.height, reader->required<std::int64_t>("height"));
  return out;
}

json::Json PPI::toJson() const {
  json::Json out = json::objectWithCapacity(2);
  out["width"] = static_cast<double>(width);
  out["height"] = static_cast<double>(height);
  return out;
}

json::Decoded<PPI> PPI::fromJson(const json::Json& value, const std::string& path) {
  auto reader = json::ObjectReader::of(value, path);
  if (!reader) return std::unexpected(reader.error());
  double width = 0;
  double height = 0;
  VERNALO_JSON_READ(width, reader->required<double>("width"));
  VERNALO_JSON_READ(height, reader->required<double>("height"));
  return PPI{static_cast<float>(width), static_cast<float>(height)};
}

json::Json Carrier::toJson() const {
  json::Json out = json::objectWithCapacity(3);
  out["name"] = name;
  out["networkCode"] = networkCode;
  out["countryCode"] = countryCode;
  return out;
}

json::Decoded<Carrier> Carrier::fromJson(const json::Json& value, const std::string& path) {
  auto reader = json::ObjectReader::of(value, path);
  if (!reader) return std::unexpected(reader.error());
  Carrier out;
  VERNALO_JSON_READ(out.name, reader->required<std::string>("name"));
  VERNALO_JSON_READ(out.networkCode, reader->required<std::string>("networkCode"));
  VERNALO_JSON_READ(out.countryCode, reader->required<std::string>("countryCode"));
  return out;
}

json::Json Application::toJson() const {
  json::Json out = json::objectWithCapacity(9);
  out["id"] = id;
  out["sessionId"] = sessionId;
  if (bundleId) out["bundleId"] = *bundleId;
  out["version"] = version;
  out["bundleVersion"] = bundleVersion;
  out["state"] = rawValue(state);
  out["permissions"] = permissions.toJson();
  out["bounds"] = bounds.toJson();
  out["pushNotificationToken"] = pushNotificationToken;
  return out;
}

json::Decoded<Application> Application::fromJson(const json::Json& value, const std::string& path) {
  auto reader = json::ObjectReader::of(value, path);
  if (!reader) return std::unexpected(reader.error());
  Application out;
  VERNALO_JSON_READ(out.id, reader->required<std::string>("id"));
  VERNALO_JSON_READ(out.sessionId, reader->required<std::string>("sessionId"));
  VERNALO_JSON_READ(out.bundleId, reader->optional<std::string>("bundleId"));
  VERNALO_JSON_READ(out.version, reader->required<std::string>("version"));
  VERNALO_JSON_READ(out.bundleVersion, reader->required<std::string>("bundleVersion"));
  VERNALO_JSON_READ(
      out.state, json::requiredEnum<ApplicationState>(*reader, "state", applicationStateFromRaw));
  VERNALO_JSON_READ(out.permissions, json::requiredMember<UserPermissions>(*reader, "permissions"));
  VERNALO_JSON_READ(out.bounds, json::requiredMember<Resolution>(*reader, "bounds"));
  VERNALO_JSON_READ(out.pushNotificationToken,
                    reader->required<std::string>("pushNotificationToken"));
  return out;
}

json::Json Device::toJson() const {
  json::Json out = json::objectWithCapacity(23);
  out["dateTime"] = dateTime;
  out["deviceName"] = deviceName;
  out["temporalId"] = temporalId;
  if (advertisingId) out["advertisingId"] = *advertisingId;
  out["manufacturer"] = manufacturer;
  out["brand"] = brand;
  out["model"] = model;
  out["type"] = rawValue(type);
  out["isVirtual"] = isVirtual;
  out["isRooted"] = isRooted;
  out["platform"] = platform;
  out["operatingSystem"] = operatingSystem;
  out["operatingSystemVersion"] = operatingSystemVersion;
  out["locale"] = locale;
  out["powerMode"] = rawValue(powerMode);
  out["carrier"] = carrier.toJson();
  out["connection"] = connection.toJson();
  out["battery"] = battery.toJson();
  out["resolution"] = resolution.toJson();
  out["dpi"] = dpi;
  out["ppi"] = ppi.toJson();
  if (location) out["location"] = location->toJson();
  out["installedApplications"] = json::encodeStringMap(installedApplications);
  return out;
}

json::Decoded<Device> Device::fromJson(const json::Json& value, const std::string& path) {
  auto reader = json::ObjectReader::of(value, path);
  if (!reader) return std::unexpected(reader.error());
  Device out;
  VERNALO_JSON_READ(out.dateTime, reader->required<std::string>("dateTime"));
  VERNALO_JSON_READ(out.deviceName, reader->required<std::string>("deviceName"));
  VERNALO_JSON_READ(out.temporalId, reader->required<std::string>("temporalId"));
  VERNALO_JSON_READ(out.advertisingId, reader->optional<std::string>("advertisingId"));
  VERNALO_JSON_READ(out.manufacturer, reader->required<std::string>("manufacturer"));
  VERNALO_JSON_READ(out.brand, reader->required<std::string>("brand"));
  VERNALO_JSON_READ(out.model, reader->required<std::string>("model"));
  VERNALO_JSON_READ(out.type, json::requiredEnum<DeviceType>(*reader, "type", deviceTypeFromRaw));
  VERNALO_JSON_READ(out.isVirtual, reader->required<bool>("isVirtual"));
  VERNALO_JSON_READ(out.isRooted, reader->required<bool>("isRooted"));
  VERNALO_JSON_READ(out.platform, reader->required<std::string>("platform"));
  VERNALO_JSON_READ(out.operatingSystem, reader->required<std::string>("operatingSystem"));
  VERNALO_JSON_READ(out.operatingSystemVersion,
                    reader->required<std::string>("operatingSystemVersion"));
  VERNALO_JSON_READ(out.locale, reader->required<std::string>("locale"));
  VERNALO_JSON_READ(out.powerMode,
                    json::requiredEnum<PowerMode>(*reader, "powerMode", powerModeFromRaw));
  VERNALO_JSON_READ(out.carrier, json::requiredMember<Carrier>(*reader, "carrier"));
  VERNALO_JSON_READ(out.connection, json::requiredMember<Connection>(*reader, "connection"));
  VERNALO_JSON_READ(out.battery, json::requiredMember<Battery>(*reader, "battery"));
  VERNALO_JSON_READ(out.resolution, json::requiredMember<Resolution>(*reader, "resolution"));
  VERNALO_JSON_READ(out.dpi, reader->required<std::int64_t>("dpi"));
  VERNALO_JSON_READ(out.ppi, json::requiredMember<PPI>(*reader, "ppi"));
  VERNALO_JSON_READ(out.location, json::optionalMember<Location>(*reader, "location"));
  VERNALO_JSON_READ(out.installedApplications,
                    json::requiredStringMap(*reader, "installedApplications"));
  return out;
}

json::Json Sdk::toJson() const {
  json::Json out = json::objectWithCapacity(4);
  out["trigger"] = trigger;
  out["apiKey"] = apiKey;
  out["version"] = version;
  out["preferences"] = preferences.toJson();
  return out;
}

json::Decoded<Sdk> Sdk::fromJson(const json::Json& value, const std::string& path) {
  auto reader = json::ObjectReader::of(value, path);
  if (!reader) return std::unexpected(reader.error());
  Sdk out;
  VERNALO_JSON_READ(out.trigger, reader->required<std::string>("trigger"));
  VERNALO_JSON_READ(out.apiKey, reader->required<std::string>("apiKey"));
  VERNALO_JSON_READ(out.version, reader->required<std::string>("version"));
  VERNALO_JSON_READ(out.preferences, json::requiredMember<UserPreferences>(*reader, "preferences"));
  return out;
}

json::Json StartRequest::toJson() const {
  json::Json out = json::objectWithCapacity(4);
  out["application"] = application.toJson();
  out["device"] = device.toJson();
  out["sdk"] = sdk.toJson();
  if (user) out["user"] = WireForm<User>::toJson(*user);
  return out;
}

json::Decoded<StartRequest> StartRequest::fromJson(const json::Json& value,
                                                   const std::string& path) {
  auto reader = json::ObjectReader::of(value, path);
  if (!reader) return std::unexpected(reader.error());
  StartRequest out;
  VERNALO_JSON_READ(out.application, json::requiredMember<Application>(*reader, "application"));
  VERNALO_JSON_READ(out.device, json::requiredMember<Device>(*reader, "device"));
  VERNALO_JSON_READ(out.sdk, json::requiredMember<Sdk>(*reader, "sdk"));
  if (const json::Json* user = reader->find("user"); user != nullptr && !user->is_null()) {
    VERNALO_JSON_READ(out.user, WireForm<User>::fromJson(*user, reader->childPath("user")));
  }
  return out;
}

}  // namespace vernalo
