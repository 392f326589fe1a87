// The host's set-up calls and facts, over the platform layer.

#include <vernalo/VernaloHost.hpp>

#include "appstate/PushNotificationTokenManager.hpp"
#include "core/threading/Threading.hpp"
#include "platform/crash/CrashPackage.hpp"
#include "platform/dispatch/MainLoop.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/Sandbox.hpp"
#include "platform/net/PathMonitor.hpp"
#include "platform/ui/Application.hpp"

namespace vernalo {

namespace {

// Every value goes in as a string property, so a number or a flag in the host's map arrives as its
// text. The map's keys are unique, so emplace drops no entry.
platform::PropertyDictionary dictionaryOf(const std::map<std::string, std::string>& info) {
  platform::PropertyDictionary dictionary;
  for (const auto& [key, value] : info) dictionary.emplace(key, platform::PropertyValue(value));
  return dictionary;
}

}  // namespace

void VernaloHost::setSandboxRoot(const std::string& path) { platform::Sandbox::setRoot(path); }

// The bundle is built from this map alone. Nothing here merges it with the entries of an earlier
// call, so the host passes the complete set each time.
void VernaloHost::setMainBundleInfo(const std::map<std::string, std::string>& info) {
  platform::Bundle::setMain(platform::Bundle::withInfoDictionary(dictionaryOf(info)));
}

void VernaloHost::setFrameworkInfo(const std::map<std::string, std::string>& info) {
  platform::Bundle::setFramework(platform::Bundle::withInfoDictionary(dictionaryOf(info)));
}

// Sets the same framework bundle as setFrameworkInfo, but from a folder. False means the folder
// did not open or has no info dictionary; setFramework is then not called, so a failed attempt
// replaces nothing.
bool VernaloHost::openFrameworkBundle(const std::string& folder) {
  auto bundle = platform::Bundle::open(folder);
  if (!bundle || !(*bundle)->hasInfoDictionary()) return false;
  platform::Bundle::setFramework(*bundle);
  return true;
}

void VernaloHost::runMainLoop() { platform::MainLoop::run(); }
void VernaloHost::startMainThread() { platform::MainLoop::startThread(); }
void VernaloHost::stopMainLoop() { platform::MainLoop::stop(); }
bool VernaloHost::isMainThread() { return platform::MainLoop::isMainThread(); }

// On the main thread the work has finished when this returns, and it runs ahead of anything still
// waiting in the main queue. From another thread it is queued, so the caller cannot count on its
// effects yet. An empty function is dropped before either path.
void VernaloHost::onMainThread(std::function<void()> work) {
  if (!work) return;
  if (platform::MainLoop::isMainThread()) {
    work();
  } else {
    Threading::queueInMainQueue(std::move(work));
  }
}

void VernaloHost::prepareCurrentThread() { platform::CrashPackage::prepareCurrentThread(); }

void VernaloHost::setApplicationState(AppState state) {
  using State = platform::Application::State;
  // Any state other than active or inactive is passed on as background.
  const State platformState = state == AppState::active     ? State::active
                              : state == AppState::inactive ? State::inactive
                                                            : State::background;
  platform::Application::shared().setApplicationState(platformState);
}

void VernaloHost::setNetworkPath(bool reachable, NetworkInterface interface, bool metered) {
  platform::NetworkPath path;
  path.status =
      reachable ? platform::NetworkPathStatus::satisfied : platform::NetworkPathStatus::unsatisfied;
  // An unreachable path names no interface: (false, wifi, true) gives an unsatisfied path without
  // wifi, still marked expensive.
  if (reachable) {
    switch (interface) {
      case NetworkInterface::wifi:
        path.interfaceTypes = {platform::InterfaceType::wifi};
        break;
      case NetworkInterface::cellular:
        path.interfaceTypes = {platform::InterfaceType::cellular};
        break;
      case NetworkInterface::wiredEthernet:
        path.interfaceTypes = {platform::InterfaceType::wiredEthernet};
        break;
      case NetworkInterface::other:
        path.interfaceTypes = {platform::InterfaceType::other};
        break;
    }
  }
  path.isExpensive = metered;
  platform::PathMonitor::setHostPath(path);
}

// The token takes exactly one of two routes, since announcing it here after an exchange as well
// would deliver it twice.
void VernaloHost::deliverPushToken(const std::vector<std::uint8_t>& deviceToken) {
  auto& manager = PushNotificationTokenManager::shared();
  if (manager.didExchange()) {
    // The app delegate's exchanged callback announces the token itself.
    platform::Application::shared().didRegisterForRemoteNotifications(deviceToken);
    return;
  }
  // Observers receive the token as hexToken's text, not as raw bytes.
  platform::NotificationCenter::defaultCenter().post(
      PushNotificationTokenManager::kDidRegisterNotification,
      std::string(PushNotificationTokenManager::hexToken(deviceToken)));
}

}  // namespace vernalo
