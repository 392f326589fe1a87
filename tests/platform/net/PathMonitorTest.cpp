/*
 * Checks how a list of network interfaces is turned into a path, and how a path set by the host
 * reaches monitors and reachability objects. The host path is process-wide state behind static
 * calls, so the tests that set it share a fixture that clears it afterwards. Handlers run on a
 * dispatch queue, so the tests that record reports drain that queue with an empty sync before they
 * compare, and guard the record with a mutex. The last test walks the proxy settings through
 * host-fed names, host-fed absence and the system's own.
 */
#include "platform/net/PathMonitor.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/net/Reachability.hpp"
#include "platform/net/SystemProxy.hpp"
#include "support/common/Eventually.hpp"

namespace vernalo::platform {
namespace {

// Fields other than these two keep their defaults, so the cellular case, which expects
// isExpensive, checks its fields one by one instead of against this helper.
NetworkPath path(NetworkPathStatus status, std::vector<InterfaceType> types) {
  NetworkPath p;
  p.status = status;
  p.interfaceTypes = std::move(types);
  return p;
}

class HostPathReset : public ::testing::Test {
 protected:
  // Runs also when an ASSERT has ended the test body early, so a path set by one test does not
  // leak into the next.
  ~HostPathReset() override { PathMonitor::setHostPath(std::nullopt); }
};

TEST(PathFromInterfaces, NamesGiveKindsAndRoutableLinksSatisfy) {
  EXPECT_EQ(interfaceTypeForName("lo", true), InterfaceType::loopback);
  EXPECT_EQ(interfaceTypeForName("wlan0", false), InterfaceType::wifi);
  EXPECT_EQ(interfaceTypeForName("wlp3s0", false), InterfaceType::wifi);
  EXPECT_EQ(interfaceTypeForName("wwan0", false), InterfaceType::cellular);
  EXPECT_EQ(interfaceTypeForName("rmnet_data0", false), InterfaceType::cellular);
  EXPECT_EQ(interfaceTypeForName("eth0", false), InterfaceType::wiredEthernet);
  EXPECT_EQ(interfaceTypeForName("enp0s31f6", false), InterfaceType::wiredEthernet);
  EXPECT_EQ(interfaceTypeForName("tun0", false), InterfaceType::other);

  // The third flag is true for lo alone, and the last is false for wlanNoAddress alone: that link
  // is up and still must not satisfy the path.
  const NetworkInterface lo{"lo", true, true, true, true};
  const NetworkInterface eth{"eth0", true, true, false, true};
  const NetworkInterface wlanDown{"wlan0", false, false, false, true};
  const NetworkInterface wwan{"wwan0", true, true, false, true};
  const NetworkInterface wlanNoAddress{"wlan0", true, true, false, false};

  EXPECT_EQ(pathFromInterfaces({lo}),
            path(NetworkPathStatus::unsatisfied, {InterfaceType::loopback}));
  // The result has an order of its own: lo is given first and comes out last, and the wlan0 that
  // is down is left out.
  EXPECT_EQ(
      pathFromInterfaces({lo, eth, wlanDown}),
      path(NetworkPathStatus::satisfied, {InterfaceType::wiredEthernet, InterfaceType::loopback}));
  const NetworkPath cellular = pathFromInterfaces({eth, wwan});
  EXPECT_EQ(cellular.interfaceTypes,
            (std::vector{InterfaceType::cellular, InterfaceType::wiredEthernet}));
  EXPECT_TRUE(cellular.isExpensive);
  EXPECT_EQ(pathFromInterfaces({lo, wlanNoAddress}).status, NetworkPathStatus::unsatisfied);
  EXPECT_EQ(pathFromInterfaces({}).status, NetworkPathStatus::unsatisfied);
}

TEST(PathFromInterfaces, TheHostInterfacesAlwaysRead) {
  // Whatever this machine has, reading never fails and loopback is found.
  bool sawLoopback = false;
  for (const NetworkInterface& interface : listNetworkInterfaces()) {
    sawLoopback = sawLoopback || interface.loopback;
  }
  EXPECT_TRUE(sawLoopback);
}

// The first report comes from start(), which delivers the path set before it; later ones come from
// changes while the monitor runs.
TEST_F(HostPathReset, HostPathReachesStartedMonitorsOnly) {
  auto queue = DispatchQueue::create("test.path");
  std::mutex mutex;
  std::vector<NetworkPath> seen;
  auto monitor = PathMonitor::create();
  monitor->setUpdateHandler([&](const NetworkPath& p) {
    EXPECT_TRUE(queue->isCurrent());
    std::lock_guard lock(mutex);
    seen.push_back(p);
  });
  const NetworkPath wifi = path(NetworkPathStatus::satisfied, {InterfaceType::wifi});
  const NetworkPath none = path(NetworkPathStatus::unsatisfied, {});
  PathMonitor::setHostPath(wifi);
  monitor->start(queue);
  // Returns once the blocks queued before it have run, so the first report is recorded before the
  // path is set again.
  queue->sync([] {});
  PathMonitor::setHostPath(wifi);  // unchanged: not reported again
  PathMonitor::setHostPath(none);
  queue->sync([] {});
  monitor->cancel();
  // Not reported, as the monitor is cancelled, but it stays the path in force, which the restart
  // below then delivers as the third entry.
  PathMonitor::setHostPath(wifi);
  queue->sync([] {});
  {
    // Held in a scope of its own: the handler takes the same mutex, so draining the queue with it
    // held would deadlock.
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, (std::vector{wifi, none}));
  }
  // Started again, it reports the path in force at once.
  monitor->start(queue);
  queue->sync([] {});
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen.back(), wifi);
  EXPECT_EQ(seen.size(), 3u);
}

TEST_F(HostPathReset, ReachabilityFollowsThePath) {
  PathMonitor::setHostPath(path(NetworkPathStatus::satisfied, {InterfaceType::cellular}));
  auto reachability = Reachability::forZeroAddress();
  ASSERT_TRUE(reachability.has_value());
  EXPECT_EQ((*reachability)->connection(), Reachability::Connection::cellular);
  // A wired path counts as a wifi connection, as Connection is not asked for a wired kind here.
  PathMonitor::setHostPath(path(NetworkPathStatus::satisfied, {InterfaceType::wiredEthernet}));
  EXPECT_EQ((*reachability)->connection(), Reachability::Connection::wifi);
  // The status decides before the interface kind: wifi is listed, yet the connection is
  // unavailable.
  PathMonitor::setHostPath(path(NetworkPathStatus::requiresConnection, {InterfaceType::wifi}));
  EXPECT_EQ((*reachability)->connection(), Reachability::Connection::unavailable);

  // The count is used up by the next creation, so the one after it succeeds again.
  Reachability::failNextCreations(1, "no reachability");
  auto failed = Reachability::forZeroAddress();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "no reachability");
  EXPECT_TRUE(Reachability::forZeroAddress().has_value());
}

TEST_F(HostPathReset, ReachabilityNotifiesChangesOnItsQueue) {
  PathMonitor::setHostPath(path(NetworkPathStatus::satisfied, {InterfaceType::wifi}));
  auto queue = DispatchQueue::create("test.reachability");
  auto reachability = *Reachability::forZeroAddress();
  std::mutex mutex;
  std::vector<bool> calls;
  reachability->setWhenReachable([&](Reachability&) {
    std::lock_guard lock(mutex);
    calls.push_back(true);
  });
  reachability->setWhenUnreachable([&](Reachability&) {
    std::lock_guard lock(mutex);
    calls.push_back(false);
  });
  ASSERT_TRUE(reachability->startNotifier(queue.get()).has_value());
  PathMonitor::setHostPath(path(NetworkPathStatus::unsatisfied, {}));
  // Wait for the report: it travels through the reachability's path queue to `queue`.
  EXPECT_TRUE(testing::eventually([&] {
    std::lock_guard lock(mutex);
    return !calls.empty();
  }));
  // Lets a further report that is already queued run, so that a duplicate would show in the
  // comparison. The single false also means that starting while reachable called no handler.
  queue->sync([] {});
  std::lock_guard lock(mutex);
  EXPECT_EQ(calls, (std::vector<bool>{false}));
}

TEST(SystemProxy, HostFedSettingsOverrideTheInterfaces) {
  SystemProxy::setHostSettings(SystemProxySettings{std::vector<std::string>{"utun3", "en0"}});
  auto settings = SystemProxy::copySettings();
  ASSERT_TRUE(settings && settings->scopedInterfaceNames);
  EXPECT_EQ(*settings->scopedInterfaceNames, (std::vector<std::string>{"utun3", "en0"}));
  // An empty optional is itself a host-fed answer, meaning no settings; it does not bring back the
  // system's, which takes resetToSystem().
  SystemProxy::setHostSettings(std::nullopt);
  EXPECT_FALSE(SystemProxy::copySettings().has_value());
  SystemProxy::resetToSystem();
  settings = SystemProxy::copySettings();
  ASSERT_TRUE(settings && settings->scopedInterfaceNames);
  EXPECT_EQ(*settings->scopedInterfaceNames, SystemProxy::upInterfaceNames());
}

}  // namespace
}  // namespace vernalo::platform
