/*
 * Assembles the start body from the collected texts and the directly read facts. Lookups go
 * through valueOf, which gives "" for a missing key, so the parsers after it meet empty text
 * instead of a failed lookup and answer with their fallback. That is why build has no error
 * result: a bad fact costs its own member, not the start.
 */
#include "api/StartRequestBuilder.hpp"

#include <charconv>
#include <cmath>

#include "core/network/HostFacts.hpp"
#include "json/Utf8.hpp"

namespace vernalo {
namespace {

// The fact's text, valid UTF-8: facts come from the host, the environment and the kernel, and a
// byte no encoder takes must not fail the whole start; such bytes become U+FFFD.
std::string valueOf(const StartRequestFacts& facts, const char* key) {
  auto it = facts.values.find(key);
  return it == facts.values.end() ? std::string() : json::repairedUtf8(it->second);
}

// The whole text must be a decimal integer: "390" gives 390, while "390.0" stops at the point, "
// 390" stops at the space, and both give 0. Empty text and a number beyond 64 bits come back as an
// error code and give 0 too.
std::int64_t integerOrZero(const std::string& text) {
  std::int64_t out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return out;
}

// from_chars also accepts "inf" and "nan", hence the finite check; JSON has no form for either.
// "0.85" gives 0.85 whatever the locale.
double finiteOrZero(const std::string& text) {
  double out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(out)) return 0;
  return out;
}

// Rounds toward zero, so 1179.9 gives 1179. A NaN fails both comparisons and gives 0 as well.
std::int64_t truncatedOrZero(double value) {
  // Outside the 64-bit range the conversion is undefined; such a size is no real screen.
  if (!(value > -9.2e18 && value < 9.2e18)) return 0;
  return static_cast<std::int64_t>(value);
}

}  // namespace

StartRequest StartRequestBuilder::build(const StartRequestFacts& facts) {
  StartRequest body;

  Application& app = body.application;
  app.id = valueOf(facts, "application_id");
  app.sessionId = facts.storedSessionId;
  app.bundleId = valueOf(facts, "application_bundleId");
  app.version = valueOf(facts, "application_version");
  app.bundleVersion = valueOf(facts, "application_bundleVersion");
  app.state = applicationStateFromRaw(valueOf(facts, "application_state"))
                  .value_or(ApplicationState::Unknown);
  // Filled by position; the two middle flags are sent as false.
  app.permissions =
      UserPermissions{facts.locationAuthorized, false, false,
                      toBool(valueOf(facts, "application_permission_remotenotification"))};
  app.bounds = Resolution{integerOrZero(valueOf(facts, "application_bounds_width")),
                          integerOrZero(valueOf(facts, "application_bounds_height"))};
  app.pushNotificationToken = facts.pushToken;

  Device& device = body.device;
  device.dateTime = facts.dateTime;
  device.deviceName = valueOf(facts, "device_name");
  device.temporalId = "";
  device.advertisingId = valueOf(facts, "device_advertisingId");
  device.manufacturer = "Apple";
  device.brand = "Apple";
  device.model = valueOf(facts, "device_identifier");
  device.type = deviceTypeFromRaw(valueOf(facts, "device_type")).value_or(DeviceType::Phone);
  device.isVirtual = facts.isVirtual;
  device.isRooted = valueOf(facts, "device_isJailbroken") == "true";
  device.platform = "iOS";
  device.operatingSystem = valueOf(facts, "os_name");
  device.operatingSystemVersion = valueOf(facts, "os_version");
  device.locale = valueOf(facts, "device_locale");
  device.powerMode =
      powerModeFromRaw(valueOf(facts, "device_power_mode")).value_or(PowerMode::Unknown);
  device.carrier =
      Carrier{valueOf(facts, "device_carrier_name"), valueOf(facts, "device_carrier_networkCode"),
              valueOf(facts, "device_carrier_countryCode")};
  device.connection = facts.connection;
  device.battery = Battery{finiteOrZero(valueOf(facts, "device_batteryLevel")),
                           batteryStateFromRaw(valueOf(facts, "device_batteryState"))
                               .value_or(BatteryStateEnum::Unknown)};
  // Read as a double first, so "1179.0" gives 1179 here, where the integer parser used for the
  // bounds would give 0.
  device.resolution =
      Resolution{truncatedOrZero(finiteOrZero(valueOf(facts, "device_resolution_width"))),
                 truncatedOrZero(finiteOrZero(valueOf(facts, "device_resolution_height")))};
  device.dpi = 0;
  device.ppi = PPI{0, 0};
  device.location = facts.storedLocation;
  device.installedApplications = {};

  // Also by position: trigger, key and version are all strings, so swapping two would still
  // compile.
  body.sdk = Sdk{facts.trigger, facts.apiKey, valueOf(facts, "sdk_version"),
                 UserPreferences{true, true, true}};
  body.user = facts.user;
  return body;
}

}  // namespace vernalo
