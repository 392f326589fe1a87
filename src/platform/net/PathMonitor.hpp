#pragma once
// The network path of the device and a monitor that reports it.
//
// The path is a host-fed fact: a host app (or a test) sets it with PathMonitor::setHostPath(),
// which reaches every started monitor. Until a host sets one, the path is read from the Linux
// interfaces (getifaddrs): an interface that is up and running with a routable address makes the
// path satisfied; interface names give their kinds.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vernalo::platform {

class DispatchQueue;

// The kinds of interface a path can use.
enum class InterfaceType { other, wifi, cellular, wiredEthernet, loopback };

// Whether the path can reach the network. `other` stands for a status the platform may add later;
// readers treat it as neither satisfied nor unsatisfied.
enum class NetworkPathStatus { satisfied, unsatisfied, requiresConnection, other };

struct NetworkPath {
  NetworkPathStatus status = NetworkPathStatus::unsatisfied;
  // The kinds of the interfaces the path uses, most preferred first, each at most once.
  std::vector<InterfaceType> interfaceTypes;
  // Metered (a cellular or personal-hotspot link).
  bool isExpensive = false;
  // Low-data mode.
  bool isConstrained = false;

  bool usesInterfaceType(InterfaceType type) const;
  bool operator==(const NetworkPath&) const = default;
};

// One interface of the host as getifaddrs reports it.
struct NetworkInterface {
  std::string name;
  bool up = false;       // IFF_UP
  bool running = false;  // IFF_RUNNING
  bool loopback = false;
  // Has an IPv4 address, or an IPv6 address that is not link-local.
  bool hasRoutableAddress = false;
};

// The host's interfaces, one entry per name; empty when getifaddrs fails.
std::vector<NetworkInterface> listNetworkInterfaces();

// The kind an interface name stands for: "lo" loopback; "wl…"/"wlan…" Wi-Fi; "wwan…", "rmnet…",
// "ccmni…" cellular; "en…"/"eth…" wired Ethernet; anything else other.
InterfaceType interfaceTypeForName(const std::string& name, bool loopback);

// The path the interfaces describe: satisfied when a non-loopback interface is up, running and has
// a routable address; its kinds are those of the interfaces that are up and running (Wi-Fi,
// cellular, wired Ethernet, other, loopback). Cellular makes the path expensive.
NetworkPath pathFromInterfaces(const std::vector<NetworkInterface>& interfaces);

class PathMonitor : public std::enable_shared_from_this<PathMonitor> {
 public:
  using UpdateHandler = std::function<void(const NetworkPath&)>;

  // A monitor over all interfaces, not started.
  static std::shared_ptr<PathMonitor> create();
  ~PathMonitor();
  PathMonitor(const PathMonitor&) = delete;
  PathMonitor& operator=(const PathMonitor&) = delete;

  // Set before start(); the handler runs on the start queue.
  void setUpdateHandler(UpdateHandler handler);
  // Starts reporting on `queue`: the current path at once (asynchronously), then every change of
  // the path. Starting a started monitor does nothing; a cancelled monitor may be started again.
  void start(std::shared_ptr<DispatchQueue> queue);
  // Stops reporting; a report already posted to the queue is dropped. Any thread.
  void cancel();
  // The path in force now. Any thread.
  NetworkPath currentPath() const;

  // The process-wide path in force: the host's when one was set, else read from the interfaces.
  static NetworkPath systemPath();
  // Sets the host-fed path and reports it to every started monitor whose last report differs;
  // nullopt returns to reading the interfaces. Any thread.
  static void setHostPath(std::optional<NetworkPath> path);
  // Reads the interfaces again (when no host path is set) and reports a changed path to the started
  // monitors. Any thread.
  static void refreshFromSystem();

 private:
  PathMonitor() = default;
  void deliver(const NetworkPath& path, bool force);
  static void broadcast(const NetworkPath& path);

  mutable std::mutex mutex_;
  UpdateHandler handler_;
  std::shared_ptr<DispatchQueue> queue_;
  bool started_ = false;
  std::uint64_t generation_ = 0;
  std::optional<NetworkPath> lastReported_;
};

}  // namespace vernalo::platform
