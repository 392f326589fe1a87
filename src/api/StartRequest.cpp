/*
 * Turns the session start body and its nested structs into JSON and back. Each struct here has one
 * constexpr field table pairing JSON keys with members; toJson writes through it and fromJson
 * reads through the same table, so a key cannot differ between the two directions. The tables nest
 * the way the structs do: the start table reaches application, device and sdk, and the device
 * table reaches carrier, resolution and ppi. Device type texts come from a separate table,
 * searched in both directions.
 */
#include "api/StartRequest.hpp"

#include <array>
#include <utility>

#include "api/UserJson.hpp"

namespace vernalo {
namespace {

// Both lookups below walk these rows, so an enumerator added without a row would be written as
// "Phone" and its own text could not be read back. The row count is part of the type: a count
// above the rows given leaves null texts at the end, which must not be compared with a
// string_view.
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
  // Reached for a value with no row, for example one made by a cast; callers get a printable text,
  // not a null pointer.
  return "Phone";
}

std::optional<DeviceType> deviceTypeFromRaw(std::string_view raw) {
  for (const auto& [t, name] : kDeviceTypes) {
    if (raw == name) return t;
  }
  // No default is chosen here: "tablet" matches none of the six rows and gives nullopt, and
  // StartRequestBuilder::build then turns that into Phone.
  return std::nullopt;
}

constexpr auto kResolutionFields = json::fields(json::required("width", &Resolution::width),
                                                json::required("height", &Resolution::height));

json::Json Resolution::toJson() const { return kResolutionFields.write(*this); }

json::Decoded<Resolution> Resolution::fromJson(const json::Json& value, const std::string& path) {
  return kResolutionFields.read(value, path);
}

constexpr auto kPpiFields =
    json::fields(json::required("width", &PPI::width), json::required("height", &PPI::height));

json::Json PPI::toJson() const { return kPpiFields.write(*this); }

json::Decoded<PPI> PPI::fromJson(const json::Json& value, const std::string& path) {
  return kPpiFields.read(value, path);
}

constexpr auto kCarrierFields = json::fields(json::required("name", &Carrier::name),
                                             json::required("networkCode", &Carrier::networkCode),
                                             json::required("countryCode", &Carrier::countryCode));

json::Json Carrier::toJson() const { return kCarrierFields.write(*this); }

json::Decoded<Carrier> Carrier::fromJson(const json::Json& value, const std::string& path) {
  return kCarrierFields.read(value, path);
}

// bundleId is the one optional entry, matching the one std::optional member of Application;
// changing either side means changing the other.
constexpr auto kApplicationFields = json::fields(
    json::required("id", &Application::id), json::required("sessionId", &Application::sessionId),
    json::optional("bundleId", &Application::bundleId),
    json::required("version", &Application::version),
    json::required("bundleVersion", &Application::bundleVersion),
    json::required("state", &Application::state),
    json::required("permissions", &Application::permissions),
    json::required("bounds", &Application::bounds),
    json::required("pushNotificationToken", &Application::pushNotificationToken));

json::Json Application::toJson() const { return kApplicationFields.write(*this); }

json::Decoded<Application> Application::fromJson(const json::Json& value, const std::string& path) {
  return kApplicationFields.read(value, path);
}

// advertisingId and location are this table's optional entries. A member added to Device also
// needs an entry here, or equality would see it while the JSON silently lacks it.
constexpr auto kDeviceFields = json::fields(
    json::required("dateTime", &Device::dateTime),
    json::required("deviceName", &Device::deviceName),
    json::required("temporalId", &Device::temporalId),
    json::optional("advertisingId", &Device::advertisingId),
    json::required("manufacturer", &Device::manufacturer), json::required("brand", &Device::brand),
    json::required("model", &Device::model), json::required("type", &Device::type),
    json::required("isVirtual", &Device::isVirtual), json::required("isRooted", &Device::isRooted),
    json::required("platform", &Device::platform),
    json::required("operatingSystem", &Device::operatingSystem),
    json::required("operatingSystemVersion", &Device::operatingSystemVersion),
    json::required("locale", &Device::locale), json::required("powerMode", &Device::powerMode),
    json::required("carrier", &Device::carrier), json::required("connection", &Device::connection),
    json::required("battery", &Device::battery), json::required("resolution", &Device::resolution),
    json::required("dpi", &Device::dpi), json::required("ppi", &Device::ppi),
    json::optional("location", &Device::location),
    json::required("installedApplications", &Device::installedApplications));

json::Json Device::toJson() const { return kDeviceFields.write(*this); }

json::Decoded<Device> Device::fromJson(const json::Json& value, const std::string& path) {
  return kDeviceFields.read(value, path);
}

constexpr auto kSdkFields = json::fields(
    json::required("trigger", &Sdk::trigger), json::required("apiKey", &Sdk::apiKey),
    json::required("version", &Sdk::version), json::required("preferences", &Sdk::preferences));

json::Json Sdk::toJson() const { return kSdkFields.write(*this); }

json::Decoded<Sdk> Sdk::fromJson(const json::Json& value, const std::string& path) {
  return kSdkFields.read(value, path);
}

// The user entry is converted by WireForm<User>, which the include of api/UserJson.hpp makes
// visible here.
constexpr auto kStartRequestFields = json::fields(
    json::required("application", &StartRequest::application),
    json::required("device", &StartRequest::device), json::required("sdk", &StartRequest::sdk),
    json::optional("user", &StartRequest::user));

json::Json StartRequest::toJson() const { return kStartRequestFields.write(*this); }

json::Decoded<StartRequest> StartRequest::fromJson(const json::Json& value,
                                                   const std::string& path) {
  return kStartRequestFields.read(value, path);
}

}  // namespace vernalo
