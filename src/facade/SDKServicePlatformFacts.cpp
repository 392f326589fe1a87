#include "facade/SDKService.hpp"

#include "core/network/HostFacts.hpp"
#include "core/network/NetworkMonitor.hpp"
#include "platform/dispatch/DispatchQueue.hpp"

namespace vernalo {
namespace {

// The platform's facts as far as this build knows them.
class PlatformFacts final : public StartFactsSource {
 public:
  std::string applicationState() override { return "Unknown"; }
  ScreenFacts mainScreen() override { return ScreenFacts{}; }
  void checkRemoteNotificationRegistration(std::function<void(bool)> answer) override {
    platform::DispatchQueue::main().async([answer = std::move(answer)] { answer(false); });
  }
  bool locationAuthorized() override { return false; }
  std::string deviceName() override { return ""; }
  float batteryLevel() override { return -1.0F; }
  std::string batteryState() override { return "Unknown"; }
  bool isLowPowerModeEnabled() override { return false; }
  std::string deviceType() override { return DeviceFacts::deviceType(false, false); }
  std::string osName() override { return DeviceFacts::osName(false, "Linux"); }
  std::string osVersion() override { return ""; }
  Connection connection() override { return Connection{}; }
};

}  // namespace

std::shared_ptr<StartFactsSource> StartFactsSource::platform() {
  static const auto instance = std::make_shared<PlatformFacts>();
  return instance;
}

}  // namespace vernalo
