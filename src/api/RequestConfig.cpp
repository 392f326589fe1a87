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
  return {
      {"Accept", "application/json"},
      {"Accept-Encoding", "gzip"},
      {"Content-Type", "application/json; charset=utf-8"},
      {"x-tremok-sdk-version", sdkVersion()},
      {"x-tremok-sdk-build", sdkBuild()},
      {"x-tremok-sdk-platform", kPlatform},
  };
}

}  // namespace vernalo
