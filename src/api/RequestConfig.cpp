/*
 * Supplies the version and build texts and the map form of the common headers. Version and build
 * come from the framework bundle, and the map is filled by the same visitor that serves callers
 * without a map.
 */
#include "api/RequestConfig.hpp"

#include "platform/foundation/Bundle.hpp"

namespace vernalo {
namespace {

std::optional<std::string> infoEntry(const std::string& key) {
  auto bundle = platform::Bundle::framework();
  return bundle ? bundle->string(key) : std::nullopt;
}

}  // namespace

std::string RequestConfig::sdkVersion() {
  return infoEntry("CFBundleShortVersionString").value_or(kFallbackSdkVersion);
}

std::string RequestConfig::sdkBuild() {
  return infoEntry("CFBundleVersion").value_or(kFallbackSdkBuild);
}

std::map<std::string, std::string> RequestConfig::globalHeaders() {
  std::map<std::string, std::string> headers;
  forEachGlobalHeader([&](std::string_view name, std::string_view value) {
    // The views may point into strings local to forEachGlobalHeader, so the map has to own copies.
    headers.emplace(std::string(name), std::string(value));
  });
  return headers;
}

}  // namespace vernalo
