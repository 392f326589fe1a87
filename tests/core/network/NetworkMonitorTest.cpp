/*
 * Tests the network monitor and the helpers that describe the host. The first two tests check
 * single steps, naming a path and spotting a tunnel among interface names. The fixture tests run
 * whole monitors on a path and proxy settings set for the process; reports arrive on the monitor's
 * queue, and the last reading is kept to answer later callers. They wait on futures with a time
 * limit, so a missing report fails the test instead of hanging it. The rest covers text
 * conversion, hashing, device names and the advertising identifier.
 */
#include "core/network/NetworkMonitor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/network/HostFacts.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "support/common/Eventually.hpp"

namespace vernalo {
namespace {

using platform::InterfaceType;
using platform::NetworkPath;
using platform::NetworkPathStatus;
using platform::SystemProxySettings;

NetworkPath path(std::vector<InterfaceType> types,
                 NetworkPathStatus status = NetworkPathStatus::satisfied) {
  NetworkPath p;
  p.status = status;
  p.interfaceTypes = std::move(types);
  return p;
}

TEST(NetworkMonitor, ConnectionTypeTable) {
  struct Case {
    std::vector<InterfaceType> types;
    bool vpn;
    const char* expected;
  };
  // The VPN suffix goes only to WiFi, Cellular and Ethernet; Loopback and Other keep their plain
  // names even with a tunnel up. A path without any type is named Other.
  const Case cases[] = {
      {{InterfaceType::wifi}, false, "WiFi"},
      {{InterfaceType::wifi}, true, "WiFi-VPN"},
      {{InterfaceType::cellular}, false, "Cellular"},
      {{InterfaceType::cellular}, true, "Cellular-VPN"},
      {{InterfaceType::wiredEthernet}, false, "Ethernet"},
      {{InterfaceType::wiredEthernet}, true, "Ethernet-VPN"},
      {{InterfaceType::loopback}, false, "Loopback"},
      {{InterfaceType::loopback}, true, "Loopback"},
      {{InterfaceType::other}, true, "Other"},
      {{}, false, "Other"},
      // The first kind in test order decides, whatever the path's own order.
      {{InterfaceType::wiredEthernet, InterfaceType::cellular, InterfaceType::wifi}, false, "WiFi"},
      {{InterfaceType::other, InterfaceType::wiredEthernet}, true, "Ethernet-VPN"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NetworkMonitor::classify(path(c.types), c.vpn), c.expected);
  }
}

TEST(NetworkMonitor, VpnTestReadsScopedInterfaceNames) {
  using Names = std::vector<std::string>;
  struct Case {
    std::optional<SystemProxySettings> settings;
    bool expected;
  };
  // Missing settings, missing names and an empty list all count as no VPN. One tunnel name among
  // ordinary ones is enough, as with en0 and utun2.
  const Case cases[] = {
      {std::nullopt, false},
      {SystemProxySettings{std::nullopt}, false},
      {SystemProxySettings{Names{}}, false},
      {SystemProxySettings{Names{"en0", "lo0"}}, false},
      {SystemProxySettings{Names{"en0", "utun2"}}, true},
      {SystemProxySettings{Names{"tap0"}}, true},
      {SystemProxySettings{Names{"ppp0"}}, true},
      {SystemProxySettings{Names{"ipsec1"}}, true},
      {SystemProxySettings{Names{"TUN0"}}, false},  // case-sensitive
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NetworkMonitor::checkVPNConnection(c.settings), c.expected);
  }
}

class NetworkMonitorFixture : public ::testing::Test {
 protected:
  // The path and proxy settings belong to the process, so they are reset here, once the test body
  // and the monitors local to it are gone; otherwise the next test would start from them.
  ~NetworkMonitorFixture() override {
    platform::PathMonitor::setHostPath(std::nullopt);
    platform::SystemProxy::resetToSystem();
  }
};

TEST_F(NetworkMonitorFixture, WifiWithTunnelReportsWifiVpnOnceThenAnswersFromCache) {
  platform::PathMonitor::setHostPath(path({InterfaceType::wifi}));
  platform::SystemProxy::setHostSettings(
      SystemProxySettings{std::vector<std::string>{"en0", "utun4"}});
  NetworkMonitor monitor;
  std::promise<std::string> first;
  int calls = 0;
  monitor.startMonitoring([&](const std::string& type) {
    // A promise takes one value and throws on a second, so only the first report is passed on,
    // however many follow.
    if (++calls == 1) first.set_value(type);
  });
  auto future = first.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(future.get(), "WiFi-VPN");
  EXPECT_TRUE(monitor.isVPNActive());
  monitor.stopMonitoring();
  // The last reading outlives stopMonitoring, and the second start below depends on that to answer
  // at once.
  EXPECT_EQ(monitor.connectionType(), "WiFi-VPN");

  // A second start answers at once, on the caller's thread, from the cache.
  std::string cached;
  std::thread::id thread;
  monitor.startMonitoring([&](const std::string& type) {
    // Only the first answer is noted. The checks below read both variables without waiting, which
    // works because the cached answer is given before startMonitoring returns.
    if (cached.empty()) {
      cached = type;
      thread = std::this_thread::get_id();
    }
  });
  EXPECT_EQ(cached, "WiFi-VPN");
  EXPECT_EQ(thread, std::this_thread::get_id());
  monitor.stopMonitoring();
}

TEST_F(NetworkMonitorFixture, EveryWaiterGetsTheFirstReadingAndTheMonitorRunsWhileOneRemains) {
  platform::SystemProxy::setHostSettings(SystemProxySettings{std::vector<std::string>{"en0"}});
  platform::PathMonitor::setHostPath(path({InterfaceType::wifi}));
  NetworkMonitor monitor;
  std::promise<std::string> first;
  std::promise<std::string> second;
  // The returned value stands for this one waiter, so that stopMonitoring can later drop it and
  // leave the other in place.
  const auto a = monitor.startMonitoring([&](const std::string& type) { first.set_value(type); });
  const auto b = monitor.startMonitoring([&](const std::string& type) { second.set_value(type); });
  auto firstReading = first.get_future();
  auto secondReading = second.get_future();
  ASSERT_EQ(firstReading.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  ASSERT_EQ(secondReading.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(firstReading.get(), "WiFi");
  EXPECT_EQ(secondReading.get(), "WiFi");

  // One waiter left: the monitor still follows the path.
  monitor.stopMonitoring(a);
  platform::PathMonitor::setHostPath(path({InterfaceType::cellular}));
  // The path change reaches the monitor at some later moment, so its answer is polled instead of
  // being read once.
  EXPECT_TRUE(testing::eventually([&] { return monitor.connectionType() == "Cellular"; }));
  monitor.stopMonitoring(b);
}

TEST_F(NetworkMonitorFixture, MonitorMayGoWhileItsReportsRun) {
  platform::SystemProxy::setHostSettings(SystemProxySettings{std::vector<std::string>{"en0"}});
  // Released from inside its own first report, on its own queue.
  {
    platform::PathMonitor::setHostPath(path({InterfaceType::wiredEthernet}));
    auto monitor = std::make_unique<NetworkMonitor>();
    std::promise<std::string> reported;
    monitor->startMonitoring([&](const std::string& type) {
      // The monitor is destroyed in the middle of its own report. The callback goes on to use
      // reported and type, so its captures and the text have to outlive the monitor. The promise
      // is set last, so the test moves on only when the monitor is gone.
      monitor.reset();
      reported.set_value(type);
    });
    auto future = reported.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(future.get(), "Ethernet");
  }
  // Released on another thread while path changes keep arriving (checked under the address
  // sanitizer: a report never touches a monitor that is gone).
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    for (int i = 0; !stop; ++i) {
      platform::PathMonitor::setHostPath(
          path({i % 2 == 0 ? InterfaceType::wifi : InterfaceType::cellular}));
    }
  });
  for (int round = 0; round < 50; ++round) {
    // Each round ends without a call to stopMonitoring, so destruction alone has to end the
    // reports, even while the other thread is causing one.
    NetworkMonitor monitor;
    monitor.startMonitoring([](const std::string&) {});
    std::this_thread::yield();
  }
  // The flag has to be set before the join, or the loop would never end. Joining here also keeps
  // the thread from setting a path after the fixture has reset it.
  stop = true;
  flipper.join();
}

TEST(HostFacts, StringHelpersAndDeviceFacts) {
  for (const char* yes : {"true", "TRUE", "Yes", "1", "oN"}) EXPECT_TRUE(toBool(yes)) << yes;
  // The whole text has to match, in upper or lower case: y does not stand for yes, and spaces
  // around a word are not trimmed.
  for (const char* no : {"false", "no", "0", "", "y", " true", "true ", "off"}) {
    EXPECT_FALSE(toBool(no)) << no;
  }
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("\xc3\xa9"),  // "é" hashed as its UTF-8 bytes
            "4a99557e4033c3539de2eb65472017cad5f9557f7a0625a09f1c3f6e2ba69c4c");
  // The first flag wins: with both true the answer is Car, not Tablet.
  EXPECT_EQ(DeviceFacts::deviceType(true, true), "Car");
  EXPECT_EQ(DeviceFacts::deviceType(false, true), "Tablet");
  EXPECT_EQ(DeviceFacts::deviceType(false, false), "Phone");
  // The tablet flag turns iOS into iPadOS and leaves a name that is already iPadOS alone.
  EXPECT_EQ(DeviceFacts::osName(true, "iOS"), "iPadOS");
  EXPECT_EQ(DeviceFacts::osName(true, "iPadOS"), "iPadOS");
  EXPECT_EQ(DeviceFacts::osName(false, "iOS"), "iOS");
  const std::string identifier = DeviceFacts::getDeviceIdentifier();
  EXPECT_FALSE(identifier.empty());
  EXPECT_EQ(identifier.find('\0'), std::string::npos);
}

TEST(HostFacts, AdvertisingIdentifierOnlyWhenAuthorised) {
  const std::string id = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
  TrackingFacts tracking;
  for (auto status :
       {TrackingAuthorizationStatus::notDetermined, TrackingAuthorizationStatus::restricted,
        TrackingAuthorizationStatus::denied}) {
    // The same identifier is offered under every status, so the status alone decides whether it is
    // given out.
    tracking.set(status, id);
    EXPECT_FALSE(HostAppInfo::getIDFA(tracking).has_value());
  }
  tracking.set(TrackingAuthorizationStatus::authorized, id);
  // The identifier went in with lower-case letters and comes back in upper case.
  EXPECT_EQ(HostAppInfo::getIDFA(tracking), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
}

}  // namespace
}  // namespace vernalo
