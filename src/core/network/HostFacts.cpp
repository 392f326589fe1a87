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

struct TrackingFacts {
  std::mutex mutex;
  TrackingAuthorizationStatus status = TrackingAuthorizationStatus::notDetermined;
  std::optional<std::string> identifier;
};

TrackingFacts& trackingFacts() {
  static auto* instance = new TrackingFacts();
  return *instance;
}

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

std::optional<std::string> HostAppInfo::getIDFA() {
  TrackingFacts& facts = trackingFacts();
  std::lock_guard lock(facts.mutex);
  if (facts.status != TrackingAuthorizationStatus::authorized || !facts.identifier) {
    return std::nullopt;
  }
  std::string upper = *facts.identifier;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper;
}

void HostAppInfo::setTracking(TrackingAuthorizationStatus status,
                              std::optional<std::string> advertisingIdentifier) {
  TrackingFacts& facts = trackingFacts();
  std::lock_guard lock(facts.mutex);
  facts.status = status;
  facts.identifier = std::move(advertisingIdentifier);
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
  if (uname(&info) != 0) return {};
  std::string identifier;
  for (char c : info.machine) {
    if (c != '\0') identifier.push_back(c);
  }
  return identifier;
}

std::string sha256Hex(std::string_view text) { return platform::Sha256::hexDigest(text); }

bool toBool(std::string_view text) {
  const std::string lower = platform::toLowerAscii(text);
  return lower == "true" || lower == "yes" || lower == "1" || lower == "on";
}

}  // namespace vernalo
