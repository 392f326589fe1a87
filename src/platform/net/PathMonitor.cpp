/*
 * Reduces the host's interface list to one path value and pushes changes of it to registered
 * monitors. A process-wide registry holds the host-set path and weak references to started
 * monitors, while each monitor guards its own state with its own mutex. start() registers a
 * monitor and forces a first report; setHostPath() and refreshFromSystem() broadcast to those
 * registered. Both routes meet in deliver(), which drops repeats and posts to the monitor's queue.
 * The registry lock and a monitor's lock are taken one after the other, not nested.
 */
#include "platform/net/PathMonitor.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <map>

#include "platform/dispatch/DispatchQueue.hpp"

namespace vernalo::platform {

namespace {

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// getifaddrs may give an entry without an address, hence the null check. Any IPv4 address counts,
// even a loopback one, so pathFromInterfaces() has to rule out the loopback interface by its type.
bool isRoutable(const sockaddr* address) {
  if (address == nullptr) return false;
  if (address->sa_family == AF_INET) return true;
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    return !IN6_IS_ADDR_LINKLOCAL(&v6->sin6_addr);
  }
  return false;
}

// Process-wide registry of started monitors and the host-fed path.
struct Registry {
  std::mutex mutex;
  std::optional<NetworkPath> hostPath;
  std::vector<std::weak_ptr<PathMonitor>> started;
};

Registry& registry() {
  // Created on first use and not destroyed, so a monitor cancelled during process exit still finds
  // a live mutex.
  static auto* instance = new Registry();
  return *instance;
}

}  // namespace

bool NetworkPath::usesInterfaceType(InterfaceType type) const {
  return std::find(interfaceTypes.begin(), interfaceTypes.end(), type) != interfaceTypes.end();
}

std::vector<NetworkInterface> listNetworkInterfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::map<std::string, NetworkInterface> byName;
  std::vector<std::string> order;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr) continue;
    const std::string name = entry->ifa_name;
    // getifaddrs yields an entry per address, so a name can recur and its flags are OR-ed into one
    // record: eth0 listed once with a link-layer address and once with IPv4 becomes a single
    // routable interface. `order` keeps the first-seen order, which the map would replace by
    // sorting.
    auto [it, inserted] = byName.try_emplace(name);
    if (inserted) order.push_back(name);
    NetworkInterface& interface = it->second;
    interface.name = name;
    interface.up = interface.up || (entry->ifa_flags & IFF_UP) != 0;
    interface.running = interface.running || (entry->ifa_flags & IFF_RUNNING) != 0;
    interface.loopback = interface.loopback || (entry->ifa_flags & IFF_LOOPBACK) != 0;
    interface.hasRoutableAddress = interface.hasRoutableAddress || isRoutable(entry->ifa_addr);
  }
  freeifaddrs(list);
  std::vector<NetworkInterface> interfaces;
  interfaces.reserve(order.size());
  for (const std::string& name : order) interfaces.push_back(byName[name]);
  return interfaces;
}

InterfaceType interfaceTypeForName(const std::string& name, bool loopback) {
  if (loopback || name == "lo") return InterfaceType::loopback;
  if (startsWith(name, "wl")) return InterfaceType::wifi;
  if (startsWith(name, "wwan") || startsWith(name, "rmnet") || startsWith(name, "ccmni")) {
    return InterfaceType::cellular;
  }
  if (startsWith(name, "en") || startsWith(name, "eth")) return InterfaceType::wiredEthernet;
  return InterfaceType::other;
}

NetworkPath pathFromInterfaces(const std::vector<NetworkInterface>& interfaces) {
  NetworkPath path;
  std::vector<InterfaceType> kinds;
  for (const NetworkInterface& interface : interfaces) {
    if (!interface.up || !interface.running) continue;
    const InterfaceType type = interfaceTypeForName(interface.name, interface.loopback);
    kinds.push_back(type);
    if (type != InterfaceType::loopback && interface.hasRoutableAddress) {
      path.status = NetworkPathStatus::satisfied;
    }
  }
  // The result's order comes from this table, not from the interface list, and repeats collapse:
  // eth0, wlan0 and wlan1 all running give wifi, wiredEthernet. Reachability reads the first
  // entry, so reordering the table changes its readings.
  constexpr std::array kPreference = {InterfaceType::wifi, InterfaceType::cellular,
                                      InterfaceType::wiredEthernet, InterfaceType::other,
                                      InterfaceType::loopback};
  for (InterfaceType type : kPreference) {
    if (std::find(kinds.begin(), kinds.end(), type) != kinds.end()) {
      path.interfaceTypes.push_back(type);
    }
  }
  path.isExpensive = path.usesInterfaceType(InterfaceType::cellular);
  return path;
}

std::shared_ptr<PathMonitor> PathMonitor::create() {
  return std::shared_ptr<PathMonitor>(new PathMonitor());
}

PathMonitor::~PathMonitor() = default;

void PathMonitor::setUpdateHandler(UpdateHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void PathMonitor::start(std::shared_ptr<DispatchQueue> queue) {
  {
    std::lock_guard lock(mutex_);
    if (started_) return;
    started_ = true;
    // Each effective start or cancel takes a new number. A report posted at generation 1 is
    // dropped after cancel() (2) and another start() (3), although started_ is true again by then.
    ++generation_;
    queue_ = std::move(queue);
    lastReported_.reset();
  }
  {
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    // A monitor destroyed without cancel() leaves an expired entry behind; such entries are pruned
    // here.
    std::erase_if(reg.started, [](const auto& weak) { return weak.expired(); });
    reg.started.push_back(weak_from_this());
  }
  deliver(systemPath(), true);
}

void PathMonitor::cancel() {
  {
    std::lock_guard lock(mutex_);
    if (!started_) return;
    started_ = false;
    ++generation_;
  }
  Registry& reg = registry();
  std::lock_guard lock(reg.mutex);
  std::erase_if(reg.started, [this](const auto& weak) {
    auto strong = weak.lock();
    return !strong || strong.get() == this;
  });
}

NetworkPath PathMonitor::currentPath() const { return systemPath(); }

void PathMonitor::deliver(const NetworkPath& path, bool force) {
  std::shared_ptr<DispatchQueue> queue;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    if (!started_ || !queue_) return;
    // After start() the empty optional differs from every path. The value is recorded when the
    // report is posted, not when the handler has run.
    if (!force && lastReported_ == path) return;
    lastReported_ = path;
    queue = queue_;
    generation = generation_;
  }
  std::weak_ptr<PathMonitor> weak = weak_from_this();
  queue->async([weak, generation, path] {
    auto self = weak.lock();
    if (!self) return;
    // The handler is copied under the lock and called after its release, so it may itself call
    // cancel() or setUpdateHandler() without deadlock.
    UpdateHandler handler;
    {
      std::lock_guard lock(self->mutex_);
      if (!self->started_ || self->generation_ != generation) return;
      handler = self->handler_;
    }
    if (handler) handler(path);
  });
}

NetworkPath PathMonitor::systemPath() {
  {
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    if (reg.hostPath) return *reg.hostPath;
  }
  return pathFromInterfaces(listNetworkInterfaces());
}

void PathMonitor::setHostPath(std::optional<NetworkPath> path) {
  {
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.hostPath = std::move(path);
  }
  // Must stay outside the scope above, because systemPath() locks the same non-recursive mutex.
  broadcast(systemPath());
}

void PathMonitor::refreshFromSystem() { broadcast(systemPath()); }

void PathMonitor::broadcast(const NetworkPath& path) {
  std::vector<std::shared_ptr<PathMonitor>> monitors;
  {
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    for (const auto& weak : reg.started) {
      if (auto strong = weak.lock()) monitors.push_back(std::move(strong));
    }
  }
  // The strong references keep the monitors alive through this loop, which runs after the registry
  // lock is released.
  for (const auto& monitor : monitors) monitor->deliver(path, false);
}

}  // namespace vernalo::platform
