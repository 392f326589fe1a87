/*
 * Declares plain value types that nest by value into StartRequest, so a whole body can be copied
 * or compared with no shared ownership. Their toJson and fromJson go through the field tables in
 * the .cpp; fromJson returns a Decoded, which holds the value or a decode error, and passes its
 * path on to the reader. DeviceType crosses into JSON as text, through the two free functions
 * declared beside it.
 */
#pragma once
// The body of the session start (POST "/sdk/sessions"): app, device, SDK and user facts. Every
// member is written (none as null) except the four optional ones: user, bundleId, advertisingId,
// location.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <vernalo/User.hpp>

#include "core/state/CurrentState.hpp"
#include "json/Json.hpp"

namespace vernalo {

// The JSON carries the text and not the number, so the order here is free, but a new enumerator
// needs a row in kDeviceTypes.
enum class DeviceType { Phone, Tablet, TV, Car, Watch, Headset };

const char* rawValue(DeviceType type);
// Exact, case-sensitive match of a raw string ("phone" is no DeviceType).
std::optional<DeviceType> deviceTypeFromRaw(std::string_view raw);

// Joins the two functions above to the JSON code. It must be declared before the Device table
// first uses the DeviceType conversion, since a specialization may not follow its own implicit
// instantiation.
template <>
struct json::EnumText<DeviceType> : json::EnumFunctions<DeviceType, &rawValue, &deviceTypeFromRaw> {
};

// A size in whole units: pixels for Device.resolution, points for Application.bounds.
struct Resolution {
  std::int64_t width = 0;
  std::int64_t height = 0;

  json::Json toJson() const;
  static json::Decoded<Resolution> fromJson(const json::Json& value, const std::string& path = "");
  bool operator==(const Resolution&) const = default;
};

// The defaulted equality compares floats exactly, so a NaN makes a value unequal to itself.
struct PPI {
  float width = 0;
  float height = 0;

  json::Json toJson() const;
  static json::Decoded<PPI> fromJson(const json::Json& value, const std::string& path = "");
  bool operator==(const PPI&) const = default;
};

struct Carrier {
  std::string name;
  std::string networkCode;
  std::string countryCode;

  json::Json toJson() const;
  static json::Decoded<Carrier> fromJson(const json::Json& value, const std::string& path = "");
  bool operator==(const Carrier&) const = default;
};

struct Application {
  std::string id;
  std::string sessionId;
  // An empty text is a present value and differs from nullopt; StartRequestBuilder stores "" when
  // the fact is missing.
  std::optional<std::string> bundleId;
  std::string version;
  std::string bundleVersion;
  ApplicationState state = ApplicationState::Unknown;
  UserPermissions permissions;
  Resolution bounds;
  std::string pushNotificationToken;

  json::Json toJson() const;
  static json::Decoded<Application> fromJson(const json::Json& value, const std::string& path = "");
  bool operator==(const Application&) const = default;
};

struct Device {
  std::string dateTime;
  std::string deviceName;
  std::string temporalId;
  std::optional<std::string> advertisingId;
  std::string manufacturer;
  std::string brand;
  std::string model;
  DeviceType type = DeviceType::Phone;
  bool isVirtual = false;
  bool isRooted = false;
  std::string platform;
  std::string operatingSystem;
  std::string operatingSystemVersion;
  std::string locale;
  PowerMode powerMode = PowerMode::Unknown;
  Carrier carrier;
  Connection connection;
  Battery battery;
  Resolution resolution;
  std::int64_t dpi = 0;
  PPI ppi;
  std::optional<Location> location;
  // Kept sorted by key, so neither equality nor the iteration order depends on insertion.
  std::map<std::string, std::string> installedApplications;

  json::Json toJson() const;
  static json::Decoded<Device> fromJson(const json::Json& value, const std::string& path = "");
  bool operator==(const Device&) const = default;
};

struct Sdk {
  std::string trigger;
  std::string apiKey;
  std::string version;
  UserPreferences preferences;

  json::Json toJson() const;
  static json::Decoded<Sdk> fromJson(const json::Json& value, const std::string& path = "");
  bool operator==(const Sdk&) const = default;
};

struct StartRequest {
  Application application;
  Device device;
  Sdk sdk;
  std::optional<User> user;

  json::Json toJson() const;
  static json::Decoded<StartRequest> fromJson(const json::Json& value,
                                              const std::string& path = "");
  bool operator==(const StartRequest&) const = default;
};

}  // namespace vernalo
