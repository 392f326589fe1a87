#pragma once
// Facts about the host app and device that the start request and the state snapshot carry, and two
// string helpers used across the SDK.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vernalo {

// The platform's app-tracking authorisation status.
enum class TrackingAuthorizationStatus { notDetermined, restricted, denied, authorized };

// The host's tracking facts (the stand-in for the platform's tracking manager): the app-tracking
// authorisation status and the advertising identifier the platform would give when authorised.
// The process's are made by the composition root, which hands them to the state snapshots and the
// start service. Any thread.
class TrackingFacts {
 public:
  // Not determined, with no identifier, until set.
  void set(TrackingAuthorizationStatus status, std::optional<std::string> advertisingIdentifier);
  // The identifier upper-cased, only while the status is authorised; nothing otherwise.
  std::optional<std::string> authorisedIdentifier() const;

 private:
  mutable std::mutex mutex_;
  TrackingAuthorizationStatus status_ = TrackingAuthorizationStatus::notDetermined;
  std::optional<std::string> identifier_;
};

class HostAppInfo {
 public:
  // The main bundle's "CFBundleShortVersionString" / "CFBundleVersion" when present and a string.
  static std::optional<std::string> getVersion();
  static std::optional<std::string> getBuildNumber();
  // The advertising identifier of `tracking` (upper-case 8-4-4-4-12 UUID text) only while its
  // tracking is authorised; nothing for every other status. Reads the status at every call; caches
  // nothing. Any thread.
  static std::optional<std::string> getIDFA(const TrackingFacts& tracking);
};

class DeviceFacts {
 public:
  // The start request's device class raw value: "Car" on a car display, else "Tablet" on a pad
  // idiom, else "Phone".
  static std::string deviceType(bool carDisplay, bool padIdiom);
  // "iPadOS" on a pad whose system name is exactly "iOS"; otherwise the system name as given.
  static std::string osName(bool padIdiom, const std::string& systemName);
  // The hardware model identifier: uname's machine field with NUL bytes skipped.
  static std::string getDeviceIdentifier();
};

// SHA-256 of the UTF-8 bytes as 64 lower-case hexadecimal characters.
std::string sha256Hex(std::string_view text);
// True when the lower-cased text is exactly "true", "yes", "1" or "on".
bool toBool(std::string_view text);

}  // namespace vernalo
