/*
 * Answers what the start service asks about the app, the screen and the device, turning platform
 * enumerations into strings and flags. Each call reads the platform or a held service again and
 * nothing is cached here, so two calls may differ when the battery or the app's state changes
 * between them. StartFactsSource::platform builds the object and gives it shared ownership of the
 * two services, which therefore live at least as long as it does.
 */
#include "appstate/PermissionCheckService.hpp"
#include "appstate/StateDiscoveryService.hpp"
#include "core/network/HostFacts.hpp"
#include "facade/SDKService.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Device.hpp"
#include "platform/ui/Screen.hpp"

namespace vernalo {
namespace {

using platform::Device;
using platform::UserInterfaceIdiom;

// The host-fed platform: the application, the main screen, the device, the process's low-power
// mode, the permission checks and the state discovery's connection.
class PlatformFacts final : public StartFactsSource {
 public:
  PlatformFacts(std::shared_ptr<StateDiscoveryService> states,
                std::shared_ptr<PermissionCheckService> permissions)
      : states_(std::move(states)), permissions_(std::move(permissions)) {}

  std::string applicationState() override {
    // Inactive counts as background, so only an active app reports Foreground. The switch has no
    // default: a state outside the three listed falls through to Unknown.
    switch (platform::Application::shared().applicationState()) {
      case platform::Application::State::active:
        return "Foreground";
      case platform::Application::State::inactive:
      case platform::Application::State::background:
        return "Background";
    }
    return "Unknown";
  }
  ScreenFacts mainScreen() override {
    const auto& screen = platform::Screen::main();
    const auto bounds = screen.bounds();
    return ScreenFacts{bounds.width(), bounds.height(), screen.scale()};
  }
  void checkRemoteNotificationRegistration(std::function<void(bool)> answer) override {
    permissions_->checkRemoteNotificationRegistration(std::move(answer));
  }
  bool locationAuthorized() override {
    // Any status other than authorized comes out as false.
    return permissions_->checkLocationPermission() == PermissionStatus::authorized;
  }
  std::string deviceName() override { return Device::current().name(); }
  float batteryLevel() override { return Device::current().batteryLevel(); }
  std::string batteryState() override {
    switch (Device::current().batteryState()) {
      case Device::BatteryState::unplugged:
        return "Unplugged";
      case Device::BatteryState::charging:
        return "Charging";
      case Device::BatteryState::full:
        return "Full";
      case Device::BatteryState::unknown:
        // Leaves the switch for the shared return below, which also covers a value with no case
        // here.
        break;
    }
    return "Unknown";
  }
  bool isLowPowerModeEnabled() override { return platform::ProcessInfo::isLowPowerModeEnabled(); }
  std::string deviceType() override {
    // CarPlay is read from the main screen's traits, while the pad test asks the device;
    // DeviceFacts gets both flags and makes the text from them.
    return DeviceFacts::deviceType(
        platform::Screen::main().traitUserInterfaceIdiom() == UserInterfaceIdiom::carPlay, isPad());
  }
  std::string osName() override {
    return DeviceFacts::osName(isPad(), Device::current().systemName());
  }
  std::string osVersion() override { return Device::current().systemVersion(); }
  Connection connection() override { return states_->getConnection(); }
  bool isEmulatedDevice() override { return Device::current().isEmulated(); }

 private:
  static bool isPad() { return Device::current().userInterfaceIdiom() == UserInterfaceIdiom::pad; }

  const std::shared_ptr<StateDiscoveryService> states_;
  const std::shared_ptr<PermissionCheckService> permissions_;
};

}  // namespace

std::shared_ptr<StartFactsSource> StartFactsSource::platform(
    std::shared_ptr<StateDiscoveryService> states,
    std::shared_ptr<PermissionCheckService> permissions) {
  return std::make_shared<PlatformFacts>(std::move(states), std::move(permissions));
}

}  // namespace vernalo
