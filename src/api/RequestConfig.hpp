#pragma once
// The fixed headers every request to the collection service carries.

#include <map>
#include <optional>
#include <string>

namespace vernalo {

class RequestConfig {
 public:
  static constexpr const char* kFallbackSdkVersion = "0.0.1";
  static constexpr const char* kFallbackSdkBuild = "100";
  static constexpr const char* kPlatform = "iOS";

  // The framework's version and build ("CFBundleShortVersionString", "CFBundleVersion" of the
  // info dictionary of the bundle that holds the framework, platform::Bundle::framework()), read on
  // each call, with their fallbacks "0.0.1" and "100" when that bundle has no info dictionary, the
  // entry is missing or it is not a string. Any thread.
  static std::string sdkVersion();
  static std::string sdkBuild();

  // Exactly six entries, built anew on each call so version and build are read each time:
  // "Accept", "Accept-Encoding", "Content-Type", "x-tremok-sdk-version", "x-tremok-sdk-build",
  // "x-tremok-sdk-platform".
  static std::map<std::string, std::string> globalHeaders();
};

}  // namespace vernalo
