#pragma once
// The fixed headers every request to the collection service carries.

#include <map>
#include <optional>
#include <string>
#include <string_view>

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
  // The same six headers, each handed to `visit(name, value)` in the order above, without building
  // the map (every request carries them). Version and build are read on each call.
  template <class Visit>
  static void forEachGlobalHeader(Visit&& visit) {
    const std::string version = sdkVersion();
    const std::string build = sdkBuild();
    visit(std::string_view("Accept"), std::string_view("application/json"));
    visit(std::string_view("Accept-Encoding"), std::string_view("gzip"));
    visit(std::string_view("Content-Type"), std::string_view("application/json; charset=utf-8"));
    visit(std::string_view("x-tremok-sdk-version"), std::string_view(version));
    visit(std::string_view("x-tremok-sdk-build"), std::string_view(build));
    visit(std::string_view("x-tremok-sdk-platform"), std::string_view(kPlatform));
  }
};

}  // namespace vernalo
