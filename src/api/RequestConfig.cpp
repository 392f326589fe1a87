#include "api/RequestConfig.hpp"

#include <mutex>

namespace vernalo {
namespace {

std::mutex& sourceLock() {
  static std::mutex lock;
  return lock;
}

RequestConfig::InfoSource& sourceSlot() {
  static RequestConfig::InfoSource source;
  return source;
}

std::optional<std::string> infoEntry(const std::string& key) {
  RequestConfig::InfoSource source;
  {
    std::lock_guard guard(sourceLock());
    source = sourceSlot();
  }
  return source ? source(key) : std::nullopt;
}

}  // namespace

void RequestConfig::setInfoSource(InfoSource source) {
  std::lock_guard guard(sourceLock());
  sourceSlot() = std::move(source);
}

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
