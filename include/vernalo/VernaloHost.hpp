#pragma once
// What a C++ host sets up around the SDK and the facts it feeds, in place of a phone's operating
// system: where the app keeps its files, the bundles' Info.plist entries, the main loop on which
// completions arrive, and the app's state, network path and push token.
//
//   int main() {
//     vernalo::VernaloHost::setSandboxRoot("/var/lib/shop");
//     vernalo::VernaloHost::setFrameworkInfo({{"Vernalo Platform Access Key", "app-key"},
//                                            {"Vernalo Platform API Base URL", "https://…"}});
//     vernalo::VernaloHost::startMainThread();      // or: schedule work, then runMainLoop()
//     …
//   }
//
// Every call may be made from any thread unless its comment says otherwise.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <vernalo/Export.hpp>

namespace vernalo {

class VERNALO_EXPORT VernaloHost {
 public:
  enum class AppState { active, inactive, background };
  enum class NetworkInterface { wifi, cellular, wiredEthernet, other };

  VernaloHost() = delete;

  // The app's root folder (Documents, Library/Caches, … are made under it). Set it before the
  // first start; an empty path restores the default ($XDG_DATA_HOME/<app>).
  static void setSandboxRoot(const std::string& path);
  // String entries of the host app's Info.plist ("CFBundleIdentifier",
  // "CFBundleShortVersionString", "CFBundleVersion", …).
  static void setMainBundleInfo(const std::map<std::string, std::string>& info);
  // String entries of the framework bundle's Info.plist ("Vernalo Platform Access Key", "Vernalo
  // Platform API Base URL", "CFBundleShortVersionString", "CFBundleVersion").
  static void setFrameworkInfo(const std::map<std::string, std::string>& info);
  // Opens the framework bundle in `folder` (its Info.plist file); false, leaving the bundle in
  // force, when the folder or its Info.plist cannot be read.
  static bool openFrameworkBundle(const std::string& folder);

  // Serves the main queue on the calling thread, which becomes the main thread, until
  // stopMainLoop().
  static void runMainLoop();
  // Starts a dedicated main thread instead; returns once it runs.
  static void startMainThread();
  static void stopMainLoop();
  static bool isMainThread();
  // Runs `work` on the main thread: at once when called there, otherwise later.
  static void onMainThread(std::function<void()> work);

  // Prepares the calling thread for crash reporting: gives it an alternate signal stack, without
  // which a stack overflow on it ends the process with no report. Call it first thing in every
  // long-lived thread the host starts itself; the SDK's own threads and the thread that starts
  // crash reporting are prepared already. Cheap and harmless to repeat; may come before the SDK
  // starts. Calling thread only.
  static void prepareCurrentThread();

  // Host facts.
  static void setApplicationState(AppState state);
  // The network path: reachable or not, through which interface, metered or not.
  static void setNetworkPath(bool reachable, NetworkInterface interface, bool metered);
  // The push service delivered a device token (raw bytes). Main thread.
  static void deliverPushToken(const std::vector<std::uint8_t>& deviceToken);
};

}  // namespace vernalo
