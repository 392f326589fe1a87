#pragma once
// Classifies the device's network path ("WiFi", "Cellular-VPN", "Loopback", …) and detects a VPN.
// One process-wide instance; its path monitor reports on "qx.vernalo.NetworkMonitorQueue".

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/PathMonitor.hpp"
#include "platform/net/SystemProxy.hpp"

namespace vernalo {

namespace platform {
class DispatchQueue;
}

class NetworkMonitor {
 public:
  using ConnectionTypeCallback = std::function<void(const std::string&)>;

  static constexpr const char* kUnknown = "Unknown";
  static constexpr const char* kQueueLabel = "qx.vernalo.NetworkMonitorQueue";

  // Created on first use, never released.
  static NetworkMonitor& shared();
  NetworkMonitor();
  ~NetworkMonitor();
  NetworkMonitor(const NetworkMonitor&) = delete;
  NetworkMonitor& operator=(const NetworkMonitor&) = delete;

  // Keeps `callback`; when a type is already cached, calls it at once on the caller's thread with
  // it; then starts the path monitor. The first report after this start is handed to the callback
  // on the monitor's queue; later reports only update the cached facts.
  void startMonitoring(ConnectionTypeCallback callback);
  // Cancels the path monitor and forgets the callback; the cached facts stay.
  void stopMonitoring();

  // The last classification: "Unknown" (nothing reported yet), "WiFi", "WiFi-VPN", "Cellular",
  // "Cellular-VPN", "Ethernet", "Ethernet-VPN", "Loopback", "Other". Any thread.
  std::string connectionType() const;
  bool isVPNActive() const;

  // True when a VPN is up: the system proxy settings' scoped interface names hold one containing
  // "tap", "tun", "ppp" or "ipsec" (case-sensitive). No settings or no scoped list: false.
  static bool checkVPNConnection();
  static bool checkVPNConnection(const std::optional<platform::SystemProxySettings>& settings);

  // The classification of a path: the first kind it uses among Wi-Fi, cellular, wired Ethernet
  // decides, with "-VPN" when `vpnActive`; else "Loopback", else "Other".
  static std::string classify(const platform::NetworkPath& path, bool vpnActive);

 private:
  // What path reports change. The report handler holds it through a weak pointer and keeps it alive
  // only while it runs, so a monitor destroyed meanwhile (its destructor never waits for a running
  // handler) leaves the handler on live memory.
  struct State {
    mutable std::mutex mutex;
    bool vpnActive = false;
    std::string connectionType = kUnknown;
    bool initialConnectionDetermined = false;
    ConnectionTypeCallback callback;

    // On the monitor's queue, for each reported path.
    void onPath(const platform::NetworkPath& path);
  };

  const std::shared_ptr<State> state_ = std::make_shared<State>();
  std::shared_ptr<platform::DispatchQueue> queue_;
  std::shared_ptr<platform::PathMonitor> monitor_;
};

}  // namespace vernalo
