/*
 * Turns the state snapshot and its parts into JSON and back, and the enumerations into their raw
 * strings and back. Each struct has one constexpr table that pairs a key with a member, and its
 * toJson(), writeText() and fromJson() all go through that table, so a key is changed in one place
 * for all three. The snapshot's table builds on the parts' own conversions, and enumeration
 * members reach the lookups here through the json::EnumText specialisations. Nothing here keeps
 * mutable state, so calls need no order and no lock.
 */
#include "core/state/CurrentState.hpp"

#include <array>
#include <utility>

namespace vernalo {
namespace {

// Compares each row's value instead of indexing by it, so the order of the rows need not follow
// the enumeration. The result points to a string literal and stays valid for the whole process.
template <class E, std::size_t N>
const char* lookupRaw(const std::array<std::pair<E, const char*>, N>& table, E value) {
  for (const auto& [e, raw] : table) {
    if (e == value) return raw;
  }
  // Reached only by a value without a row, such as an integer cast to the enumeration or a case
  // added without extending its table. The text written then reads back as the Unknown case, since
  // each table has that row.
  return "Unknown";
}

// The comparison covers the whole text and its case: "WiFi" gives ConnectionType::WiFi, while
// "wifi" and "WiFi " give nothing.
template <class E, std::size_t N>
std::optional<E> lookupCase(const std::array<std::pair<E, const char*>, N>& table,
                            std::string_view raw) {
  for (const auto& [e, name] : table) {
    if (raw == name) return e;
  }
  // Nothing, not the Unknown case, so a caller can tell unrecognised text from the text "Unknown",
  // which matches a row.
  return std::nullopt;
}

// The row count is spelled out, here and in the tables below, and must grow with the enumeration.
// Too many rows do not compile, but a count larger than the rows leaves a pair with a null name,
// which lookupCase() must not compare.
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

// Overloads of one name, told apart by the enumeration; each hands its own table to the lookup.
const char* rawValue(ApplicationState value) { return lookupRaw(kApplicationStates, value); }
const char* rawValue(PowerMode value) { return lookupRaw(kPowerModes, value); }
const char* rawValue(ConnectionType value) { return lookupRaw(kConnectionTypes, value); }
const char* rawValue(BatteryStateEnum value) { return lookupRaw(kBatteryStates, value); }

// The way back needs one name per enumeration: all four take the same argument, and C++ does not
// overload on the return type alone.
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

// This table also shapes the last known location kept on disk. Renaming a key or adding a required
// one makes values stored earlier fail to decode, and Storage::get() then answers nothing for
// them.
constexpr auto kLocationFields = json::fields(
    json::required("latitude", &Location::latitude),
    json::required("longitude", &Location::longitude),
    json::required("altitude", &Location::altitude),
    json::required("horizontalAccuracy", &Location::horizontalAccuracy),
    json::required("verticalAccuracy", &Location::verticalAccuracy),
    json::required("speed", &Location::speed), json::required("course", &Location::course),
    json::required("acquiredAt", &Location::acquiredAt));

json::Json Location::toJson() const { return kLocationFields.write(*this); }

void Location::writeText(json::TextWriter& out) const { kLocationFields.writeText(*this, out); }

json::Decoded<Location> Location::fromJson(const json::Json& value, const std::string& path) {
  return kLocationFields.read(value, path);
}

// "type" is written as the raw string of its case, so a connection over Wi-Fi carries "WiFi" and a
// default one "Unknown", never the enumeration's number.
constexpr auto kConnectionFields =
    json::fields(json::required("isConnected", &Connection::isConnected),
                 json::required("type", &Connection::type),
                 json::required("isVPNActive", &Connection::isVPNActive),
                 json::required("isRoaming", &Connection::isRoaming));

json::Json Connection::toJson() const { return kConnectionFields.write(*this); }

void Connection::writeText(json::TextWriter& out) const { kConnectionFields.writeText(*this, out); }

json::Decoded<Connection> Connection::fromJson(const json::Json& value, const std::string& path) {
  return kConnectionFields.read(value, path);
}

// The level passes through as it is: the rounding and the -1 for "none" are up to whoever fills
// the struct, and nothing here clamps or checks the range.
constexpr auto kBatteryFields = json::fields(json::required("level", &Battery::level),
                                             json::required("state", &Battery::state));

json::Json Battery::toJson() const { return kBatteryFields.write(*this); }

void Battery::writeText(json::TextWriter& out) const { kBatteryFields.writeText(*this, out); }

json::Decoded<Battery> Battery::fromJson(const json::Json& value, const std::string& path) {
  return kBatteryFields.read(value, path);
}

// A bool has no unset form, so a preference nobody filled in goes out as false, the member's
// default.
constexpr auto kUserPreferencesFields =
    json::fields(json::required("adsEnabled", &UserPreferences::adsEnabled),
                 json::required("notificationsEnabled", &UserPreferences::notificationsEnabled),
                 json::required("sensorsEnabled", &UserPreferences::sensorsEnabled));

json::Json UserPreferences::toJson() const { return kUserPreferencesFields.write(*this); }

void UserPreferences::writeText(json::TextWriter& out) const {
  kUserPreferencesFields.writeText(*this, out);
}

json::Decoded<UserPreferences> UserPreferences::fromJson(const json::Json& value,
                                                         const std::string& path) {
  return kUserPreferencesFields.read(value, path);
}

// "notifications" and "remoteNotifications" are separate members, and neither is derived from the
// other here.
constexpr auto kUserPermissionsFields =
    json::fields(json::required("location", &UserPermissions::location),
                 json::required("bluetooth", &UserPermissions::bluetooth),
                 json::required("notifications", &UserPermissions::notifications),
                 json::required("remoteNotifications", &UserPermissions::remoteNotifications));

json::Json UserPermissions::toJson() const { return kUserPermissionsFields.write(*this); }

void UserPermissions::writeText(json::TextWriter& out) const {
  kUserPermissionsFields.writeText(*this, out);
}

json::Decoded<UserPermissions> UserPermissions::fromJson(const json::Json& value,
                                                         const std::string& path) {
  return kUserPermissionsFields.read(value, path);
}

// Only "location" may be missing. The other members have no absent form: an unknown session or
// push token still sends its key, with an empty string. The "state" key in this table is the
// application state, a raw string such as "Foreground", not to be confused with the body's "state"
// object that holds the whole snapshot.
constexpr auto kCurrentStateFields =
    json::fields(json::required("id", &CurrentState::id),
                 json::required("advertisingId", &CurrentState::advertisingId),
                 json::required("sessionId", &CurrentState::sessionId),
                 json::required("timestamp", &CurrentState::timestamp),
                 json::required("dateTime", &CurrentState::dateTime),
                 json::optional("location", &CurrentState::location),
                 json::required("state", &CurrentState::state),
                 json::required("powerMode", &CurrentState::powerMode),
                 json::required("connection", &CurrentState::connection),
                 json::required("battery", &CurrentState::battery),
                 json::required("pushNotificationToken", &CurrentState::pushNotificationToken),
                 json::required("preferences", &CurrentState::preferences),
                 json::required("permissions", &CurrentState::permissions));

json::Json CurrentState::toJson() const { return kCurrentStateFields.write(*this); }

void CurrentState::writeText(json::TextWriter& out) const {
  kCurrentStateFields.writeText(*this, out);
}

// Fields are read independently of each other: "timestamp" and "dateTime" are not compared, so a
// snapshot whose two times disagree is still accepted.
json::Decoded<CurrentState> CurrentState::fromJson(const json::Json& value,
                                                   const std::string& path) {
  return kCurrentStateFields.read(value, path);
}

}  // namespace vernalo
