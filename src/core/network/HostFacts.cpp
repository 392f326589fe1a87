/*
 * Gathers facts about the host app and the device, plus two string helpers. Bundle strings and the
 * hardware model are asked of the platform at each call, while the device class and system name
 * depend on their arguments alone. The one stored state is the tracking status with its
 * identifier, which set() replaces and authorisedIdentifier() reads under the same mutex.
 */
#include "core/network/HostFacts.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Sha256.hpp"
#include "platform/net/HttpHeaders.hpp"

namespace vernalo {

namespace {

std::optional<std::string> mainBundleString(std::string_view key) {
  auto bundle = platform::Bundle::main();
  if (!bundle) return std::nullopt;
  return bundle->string(key);
}

}  // namespace

std::optional<std::string> HostAppInfo::getVersion() {
  return mainBundleString("CFBundleShortVersionString");
}

std::optional<std::string> HostAppInfo::getBuildNumber() {
  return mainBundleString("CFBundleVersion");
}

std::optional<std::string> HostAppInfo::getIDFA(const TrackingFacts& tracking) {
  return tracking.authorisedIdentifier();
}

void TrackingFacts::set(TrackingAuthorizationStatus status,
                        std::optional<std::string> advertisingIdentifier) {
  // Both fields change under one lock, so a reader never sees a new status beside the previous
  // identifier.
  std::lock_guard lock(mutex_);
  status_ = status;
  identifier_ = std::move(advertisingIdentifier);
}

std::optional<std::string> TrackingFacts::authorisedIdentifier() const {
  std::lock_guard lock(mutex_);
  if (status_ != TrackingAuthorizationStatus::authorized || !identifier_) return std::nullopt;
  std::string upper = *identifier_;
  // toupper is defined only for unsigned char values and EOF, hence the lambda's parameter type.
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper;
}

std::string DeviceFacts::deviceType(bool carDisplay, bool padIdiom) {
  if (carDisplay) return "Car";
  if (padIdiom) return "Tablet";
  return "Phone";
}

std::string DeviceFacts::osName(bool padIdiom, const std::string& systemName) {
  if (padIdiom && systemName == "iOS") return "iPadOS";
  return systemName;
}

std::string DeviceFacts::getDeviceIdentifier() {
  utsname info{};
  // A failed uname gives an empty string.
  if (uname(&info) != 0) return {};
  std::string identifier;
  // Walks the whole fixed-size array, so the NUL test also drops the padding after the name.
  for (char c : info.machine) {
    if (c != '\0') identifier.push_back(c);
  }
  return identifier;
}

std::string sha256Hex(std::string_view text) { return platform::Sha256::hexDigest(text); }

bool toBool(std::string_view text) {
  // Only case is forgiven: "YES" is true, while " yes" and "2" are false.
  const std::string lower = platform::toLowerAscii(text);
  return lower == "true" || lower == "yes" || lower == "1" || lower == "on";
}

}  // namespace vernalo
