#include "api/RequestConfig.hpp"

#include "core/threading/HookSlot.hpp"

namespace vernalo {
namespace {

HookSlot<RequestConfig::InfoSource>& sourceSlot() {
  static auto* const slot = new HookSlot<RequestConfig::InfoSource>();  // never destroyed
  return *slot;
}

std::optional<std::string> infoEntry(const std::string& key) {
  auto source = sourceSlot().current();
  return source ? (*source)(key) : std::nullopt;
}

}  // namespace

void RequestConfig::setInfoSource(InfoSource source) { sourceSlot().install(std::move(source)); }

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
