#pragma once
// Classifies the device's network path ("WiFi", "Cellular-VPN", "Loopback", …) and detects a VPN.
// The process's one is made by the composition root and read by the start service; its path monitor
// reports on "qx.vernalo.NetworkMonitorQueue".

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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

  NetworkMonitor();
  ~NetworkMonitor();
  NetworkMonitor(const NetworkMonitor&) = delete;
  NetworkMonitor& operator=(const NetworkMonitor&) = delete;

  // Identifies one waiter of startMonitoring; 0 is never used.
  using WaiterId = std::uint64_t;

  // Adds `callback` as a waiter for a reading: when a type is already cached it is answered at
  // once, on the caller's thread, with it; otherwise by the first report after it joined, on the
  // monitor's queue. Each waiter is answered at most once, so two assemblies waiting together both
  // receive a reading and neither takes the other's place. Starts the path monitor when it is not
  // running. Returns the waiter's id (also when it was answered at once).
  WaiterId startMonitoring(ConnectionTypeCallback callback);
  // Forgets the waiter (answered or not); when no waiter remains, cancels the path monitor, so the
  // next start waits for a first report again. The cached facts stay.
  void stopMonitoring(WaiterId waiter);
  // Forgets every waiter and cancels the path monitor.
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
    // Waiters not answered yet, in joining order; waiters answered but not stopped are only
    // counted in `registered`.
    std::map<WaiterId, ConnectionTypeCallback> waiting;
    std::set<WaiterId> registered;
    WaiterId nextWaiter = 1;

    // On the monitor's queue, for each reported path.
    void onPath(const platform::NetworkPath& path);
  };

  const std::shared_ptr<State> state_ = std::make_shared<State>();
  std::shared_ptr<platform::DispatchQueue> queue_;
  std::shared_ptr<platform::PathMonitor> monitor_;
};

}  // namespace vernalo
