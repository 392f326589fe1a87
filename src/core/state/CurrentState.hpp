#pragma once
// The device and app state snapshot carried under "state" by every request body but the start body,
// and the parts of it that the start request shares. The keys and the enumerations' raw strings are
// wire values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/Json.hpp"

namespace vernalo {

enum class ApplicationState { Unknown, Foreground, Background };
enum class PowerMode { Unknown, Normal, Idle, LowPower };
enum class ConnectionType { Unknown, WiFi, Cellular, Ethernet, Bluetooth };
enum class BatteryStateEnum { Unknown, Full, Charging, Unplugged };

// Raw strings equal the case names; *FromRaw answers only an exact (case-sensitive) match.
const char* rawValue(ApplicationState value);
const char* rawValue(PowerMode value);
const char* rawValue(ConnectionType value);
const char* rawValue(BatteryStateEnum value);
std::optional<ApplicationState> applicationStateFromRaw(std::string_view raw);
std::optional<PowerMode> powerModeFromRaw(std::string_view raw);
std::optional<ConnectionType> connectionTypeFromRaw(std::string_view raw);
std::optional<BatteryStateEnum> batteryStateFromRaw(std::string_view raw);

template <>
struct json::EnumText<ApplicationState>
    : json::EnumFunctions<ApplicationState, &rawValue, &applicationStateFromRaw> {};
template <>
struct json::EnumText<PowerMode> : json::EnumFunctions<PowerMode, &rawValue, &powerModeFromRaw> {};
template <>
struct json::EnumText<ConnectionType>
    : json::EnumFunctions<ConnectionType, &rawValue, &connectionTypeFromRaw> {};
template <>
struct json::EnumText<BatteryStateEnum>
    : json::EnumFunctions<BatteryStateEnum, &rawValue, &batteryStateFromRaw> {};

// One location fix. Also the stored form of the last known location ("tremok_lastKnownLocation").
struct Location {
  double latitude = 0;
  double longitude = 0;
  double altitude = 0;
  double horizontalAccuracy = 0;
  double verticalAccuracy = 0;
  double speed = 0;
  double course = 0;
  std::string acquiredAt;  // ISO-8601 with milliseconds

  json::Json toJson() const;
  void writeText(json::TextWriter& out) const;  // toJson()'s text, without the tree
  static json::Decoded<Location> fromJson(const json::Json& value, const std::string& path = "");
  bool operator==(const Location&) const = default;
};

struct Connection {
  bool isConnected = false;
  ConnectionType type = ConnectionType::Unknown;
  bool isVPNActive = false;
  bool isRoaming = false;

  json::Json toJson() const;
  void writeText(json::TextWriter& out) const;  // toJson()'s text, without the tree
  static json::Decoded<Connection> fromJson(const json::Json& value, const std::string& path = "");
  bool operator==(const Connection&) const = default;
};

struct Battery {
  double level = -1;  // 0…1 rounded to two decimals; -1 when the platform reports none
  BatteryStateEnum state = BatteryStateEnum::Unknown;

  json::Json toJson() const;
  void writeText(json::TextWriter& out) const;  // toJson()'s text, without the tree
  static json::Decoded<Battery> fromJson(const json::Json& value, const std::string& path = "");
  bool operator==(const Battery&) const = default;
};

struct UserPreferences {
  bool adsEnabled = false;
  bool notificationsEnabled = false;
  bool sensorsEnabled = false;

  json::Json toJson() const;
  void writeText(json::TextWriter& out) const;  // toJson()'s text, without the tree
  static json::Decoded<UserPreferences> fromJson(const json::Json& value,
                                                 const std::string& path = "");
  bool operator==(const UserPreferences&) const = default;
};

struct UserPermissions {
  bool location = false;
  bool bluetooth = false;
  bool notifications = false;
  bool remoteNotifications = false;

  json::Json toJson() const;
  void writeText(json::TextWriter& out) const;  // toJson()'s text, without the tree
  static json::Decoded<UserPermissions> fromJson(const json::Json& value,
                                                 const std::string& path = "");
  bool operator==(const UserPermissions&) const = default;
};

struct CurrentState {
  std::string id;                    // upper-case UUID naming this snapshot
  std::string advertisingId;         // "" when it may not be read
  std::string sessionId;             // "" when no session is known
  std::uint64_t timestamp = 0;       // milliseconds since 1970, fraction dropped
  std::string dateTime;              // "yyyy-MM-dd'T'HH:mm:ss.SSSZZZZZ"
  std::optional<Location> location;  // key left out when absent, never null
  ApplicationState state = ApplicationState::Unknown;
  PowerMode powerMode = PowerMode::Unknown;
  Connection connection;
  Battery battery;
  std::string pushNotificationToken;  // "" when none is held
  UserPreferences preferences;
  UserPermissions permissions;

  // Twelve keys, thirteen with a location, in field order.
  json::Json toJson() const;
  // toJson()'s text, written without the tree.
  void writeText(json::TextWriter& out) const;
  // Every key required except "location" (absent or null = none); unknown keys ignored.
  static json::Decoded<CurrentState> fromJson(const json::Json& value,
                                              const std::string& path = "");
  bool operator==(const CurrentState&) const = default;
};

}  // namespace vernalo
