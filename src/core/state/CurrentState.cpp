#include "core/state/CurrentState.hpp"

#include <array>
#include <utility>

#include "json/JsonCodec.hpp"

namespace vernalo {
namespace {

template <class E, std::size_t N>
const char* lookupRaw(const std::array<std::pair<E, const char*>, N>& table, E value) {
  for (const auto& [e, raw] : table) {
    if (e == value) return raw;
  }
  return "Unknown";
}

template <class E, std::size_t N>
std::optional<E> lookupCase(const std::array<std::pair<E, const char*>, N>& table,
                            std::string_view raw) {
  for (const auto& [e, name] : table) {
    if (raw == name) return e;
  }
  return std::nullopt;
}

constexpr std::array<std::pair<ApplicationState, const char*>, 3> kApplicationStates{{
    {ApplicationState::Unknown, "Unknown"},
    {ApplicationState::Foreground, "Foreground"},
    {ApplicationState::Background, "Background"},
}};
constexpr std::array<std::pair<PowerMode, const char*>, 4> kPowerModes{{
    {PowerMode::Unknown, "Unknown"},
    {PowerMode::Normal, "Normal"},
    {PowerMode::Idle, "Idle"},
    {PowerMode::LowPower, "LowPower"},
}};
constexpr std::array<std::pair<ConnectionType, const char*>, 5> kConnectionTypes{{
    {ConnectionType::Unknown, "Unknown"},
    {ConnectionType::WiFi, "WiFi"},
    {ConnectionType::Cellular, "Cellular"},
    {ConnectionType::Ethernet, "Ethernet"},
    {ConnectionType::Bluetooth, "Bluetooth"},
}};
constexpr std::array<std::pair<BatteryStateEnum, const char*>, 4> kBatteryStates{{
    {BatteryStateEnum::Unknown, "Unknown"},
    {BatteryStateEnum::Full, "Full"},
    {BatteryStateEnum::Charging, "Charging"},
    {BatteryStateEnum::Unplugged, "Unplugged"},
}};

}  // namespace

const char* rawValue(ApplicationState value) { return lookupRaw(kApplicationStates, value); }
const char* rawValue(PowerMode value) { return lookupRaw(kPowerModes, value); }
const char* rawValue(ConnectionType value) { return lookupRaw(kConnectionTypes, value); }
const char* rawValue(BatteryStateEnum value) { return lookupRaw(kBatteryStates, value); }

std::optional<ApplicationState> applicationStateFromRaw(std::string_view raw) {
  return lookupCase(kApplicationStates, raw);
}
std::optional<PowerMode> powerModeFromRaw(std::string_view raw) {
  return lookupCase(kPowerModes, raw);
}
std::optional<ConnectionType> connectionTypeFromRaw(std::string_view raw) {
  return lookupCase(kConnectionTypes, raw);
}
std::optional<BatteryStateEnum> batteryStateFromRaw(std::string_view raw) {
  return lookupCase(kBatteryStates, raw);
}

json::Json Location::toJson() const {
  json::Json out = json::objectWithCapacity(8);
  out["latitude"] = latitude;
  out["longitude"] = longitude;
  out["altitude"] = altitude;
  out["horizontalAccuracy"] = horizontalAccuracy;
  out["verticalAccuracy"] = verticalAccuracy;
  out["speed"] = speed;
  out["course"] = course;
  out["acquiredAt"] = acquiredAt;
  return out;
}

json::Decoded<Location> Location::fromJson(const json::Json& value, const std::string& path) {
  auto reader = json::ObjectReader::of(value, path);
  if (!reader) return std::unexpected(reader.error());
  Location out;
  VERNALO_JSON_READ(out.latitude, reader->required<double>("latitude"));
  VERNALO_JSON_READ(out.longitude, reader->required<double>("longitude"));
  VERNALO_JSON_READ(out.altitude, reader->required<double>("altitude"));
  VERNALO_JSON_READ(out.horizontalAccuracy, reader->required<double>("horizontalAccuracy"));
  VERNALO_JSON_READ(out.verticalAccuracy, reader->required<double>("verticalAccuracy"));
  VERNALO_JSON_READ(out.speed, reader->required<double>("speed"));
  VERNALO_JSON_READ(out.course, reader->required<double>("course"));
  VERNALO_JSON_READ(out.acquiredAt, reader->required<std::string>("acquiredAt"));
  return out;
}

json::Json Connection::toJson() const {
  json::Json out = json::objectWithCapacity(4);
  out["isConnected"] = isConnected;
  out["type"] = rawValue(type);
  out["isVPNActive"] = isVPNActive;
  out["isRoaming"] = isRoaming;
  return out;
}

json::Decoded<Connection> Connection::fromJson(const json::Json& value, const std::string& path) {
  auto reader = json::ObjectReader::of(value, path);
  if (!reader) return std::unexpected(reader.error());
  Connection out;
  VERNALO_JSON_READ(out.isConnected, reader->required<bool>("isConnected"));
  VERNALO_JSON_READ(out.type,
                    json::requiredEnum<ConnectionType>(*reader, "type", connectionTypeFromRaw));
  VERNALO_JSON_READ(out.isVPNActive, reader->required<bool>("isVPNActive"));
  VERNALO_JSON_READ(out.isRoaming, reader->required<bool>("isRoaming"));
  return out;
}

json::Json Battery::toJson() const {
  json::Json out = json::objectWithCapacity(2);
  out["level"] = level;
  out["state"] = rawValue(state);
  return out;
}

json::Decoded<Battery> Battery::fromJson(const json::Json& value, const std::string& path) {
  auto reader = json::ObjectReader::of(value, path);
  if (!reader) return std::unexpected(reader.error());
  Battery out;
  VERNALO_JSON_READ(out.level, reader->required<double>("level"));
  VERNALO_JSON_READ(out.state,
                    json::requiredEnum<BatteryStateEnum>(*reader, "state", batteryStateFromRaw));
  return out;
}

json::Json UserPreferences::toJson() const {
  json::Json out = json::objectWithCapacity(3);
  out["adsEnabled"] = adsEnabled;
  out["notificationsEnabled"] = notificationsEnabled;
  out["sensorsEnabled"] = sensorsEnabled;
  return out;
}

json::Decoded<UserPreferences> UserPreferences::fromJson(const json::Json& value,
                                                         const std::string& path) {
  auto reader = json::ObjectReader::of(value, path);
  if (!reader) return std::unexpected(reader.error());
  UserPreferences out;
  VERNALO_JSON_READ(out.adsEnabled, reader->required<bool>("adsEnabled"));
  VERNALO_JSON_READ(out.notificationsEnabled, reader->required<bool>("notificationsEnabled"));
  VERNALO_JSON_READ(out.sensorsEnabled, reader->required<bool>("sensorsEnabled"));
  return out;
}

json::Json UserPermissions::toJson() const {
  json::Json out = json::objectWithCapacity(4);
  out["location"] = location;
  out["bluetooth"] = bluetooth;
  out["notifications"] = notifications;
  out["remoteNotifications"] = remoteNotifications;
  return out;
}

json::Decoded<UserPermissions> UserPermissions::fromJson(const json::Json& value,
                                                         const std::string& path) {
  auto reader = json::ObjectReader::of(value, path);
  if (!reader) return std::unexpected(reader.error());
  UserPermissions out;
  VERNALO_JSON_READ(out.location, reader->required<bool>("location"));
  VERNALO_JSON_READ(out.bluetooth, reader->required<bool>("bluetooth"));
  VERNALO_JSON_READ(out.notifications, reader->required<bool>("notifications"));
  VERNALO_JSON_READ(out.remoteNotifications, reader->required<bool>("remoteNotifications"));
  return out;
}

json::Json CurrentState::toJson() const {
  json::Json out = json::objectWithCapacity(13);
  out["id"] = id;
  out["advertisingId"] = advertisingId;
  out["sessionId"] = sessionId;
  out["timestamp"] = timestamp;
  out["dateTime"] = dateTime;
  if (location) out["location"] = location->toJson();
  out["state"] = rawValue(state);
  out["powerMode"] = rawValue(powerMode);
  out["connection"] = connection.toJson();
  out["battery"] = battery.toJson();
  out["pushNotificationToken"] = pushNotificationToken;
  out["preferences"] = preferences.toJson();
  out["permissions"] = permissions.toJson();
  return out;
}

json::Decoded<CurrentState> CurrentState::fromJson(const json::Json& value,
                                                   const std::string& path) {
  auto reader = json::ObjectReader::of(value, path);
  if (!reader) return std::unexpected(reader.error());
  CurrentState out;
  VERNALO_JSON_READ(out.id, reader->required<std::string>("id"));
  VERNALO_JSON_READ(out.advertisingId, reader->required<std::string>("advertisingId"));
  VERNALO_JSON_READ(out.sessionId, reader->required<std::string>("sessionId"));
  VERNALO_JSON_READ(out.timestamp, reader->required<std::uint64_t>("timestamp"));
  VERNALO_JSON_READ(out.dateTime, reader->required<std::string>("dateTime"));
  VERNALO_JSON_READ(out.location, json::optionalMember<Location>(*reader, "location"));
  VERNALO_JSON_READ(
      out.state, json::requiredEnum<ApplicationState>(*reader, "state", applicationStateFromRaw));
  VERNALO_JSON_READ(out.powerMode,
                    json::requiredEnum<PowerMode>(*reader, "powerMode", powerModeFromRaw));
  VERNALO_JSON_READ(out.connection, json::requiredMember<Connection>(*reader, "connection"));
  VERNALO_JSON_READ(out.battery, json::requiredMember<Battery>(*reader, "battery"));
  VERNALO_JSON_READ(out.pushNotificationToken,
                    reader->required<std::string>("pushNotificationToken"));
  VERNALO_JSON_READ(out.preferences, json::requiredMember<UserPreferences>(*reader, "preferences"));
  VERNALO_JSON_READ(out.permissions, json::requiredMember<UserPermissions>(*reader, "permissions"));
  return out;
}

}  // namespace vernalo
