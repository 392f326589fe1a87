/*
 * Checks the objects that describe the device, the screen and the permission for notifications:
 * what they say by default, what they repeat once a host has set it, and which values they refuse.
 * Each test builds its own object, so no setting carries over to the next. Device and screen
 * answer directly, while the notification centre answers through a callback on another thread.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include "platform/ui/Device.hpp"
#include "platform/ui/Screen.hpp"
#include "platform/ui/UserNotificationCenter.hpp"

namespace vernalo::platform {
namespace {

// The expected name and version are read from the running system with uname, so the test holds on
// any kernel release; the model is a fixed word.
TEST(DeviceTest, DefaultsComeFromTheLinuxHost) {
  Device device;
  utsname info{};
  ASSERT_EQ(uname(&info), 0);
  EXPECT_EQ(device.systemName(), info.sysname);
  EXPECT_EQ(device.systemVersion(), info.release);
  EXPECT_FALSE(device.name().empty());
  EXPECT_EQ(device.model(), "Linux");
  EXPECT_EQ(device.userInterfaceIdiom(), UserInterfaceIdiom::phone);
  EXPECT_FALSE(device.isEmulated());
}

// Values set while monitoring is off are kept but read as -1 and unknown. Switching monitoring on
// reveals them without setting them again.
TEST(DeviceTest, BatteryFactsAppearOnlyWhileMonitoring) {
  Device device;
  device.setBatteryLevel(0.5F);
  device.setBatteryState(Device::BatteryState::charging);
  EXPECT_EQ(device.batteryLevel(), -1.0F);
  EXPECT_EQ(device.batteryState(), Device::BatteryState::unknown);
  device.setBatteryMonitoringEnabled(true);
  EXPECT_EQ(device.batteryLevel(), 0.5F);
  EXPECT_EQ(device.batteryState(), Device::BatteryState::charging);
}

// Both ends of the range are valid. NaN needs care: it fails every ordered comparison, so a check
// for below 0 or above 1 would let it through.
TEST(DeviceTest, ALevelOutsideZeroToOneReadsAsUnknown) {
  Device device;
  device.setBatteryMonitoringEnabled(true);
  struct Row {
    float given;
    float read;
  };
  const Row table[] = {{0.0F, 0.0F},
                       {1.0F, 1.0F},
                       {0.4567F, 0.4567F},
                       {1.5F, -1.0F},
                       {-0.2F, -1.0F},
                       {std::numeric_limits<float>::quiet_NaN(), -1.0F},
                       {std::numeric_limits<float>::infinity(), -1.0F}};
  for (const Row& row : table) {
    // A refused level replaces the one before: after 0.4567, setting 1.5 reads as -1 and not as
    // 0.4567.
    device.setBatteryLevel(row.given);
    EXPECT_EQ(device.batteryLevel(), row.read) << row.given;
  }
}

TEST(DeviceTest, HostFedFactsAndReset) {
  Device device;
  device.setName("Kitchen tablet");
  device.setModel("iPad");
  device.setSystemName("iOS");
  device.setSystemVersion("17.4");
  device.setUserInterfaceIdiom(UserInterfaceIdiom::pad);
  device.setEmulated(true);
  EXPECT_EQ(device.name(), "Kitchen tablet");
  EXPECT_EQ(device.model(), "iPad");
  EXPECT_EQ(device.systemName(), "iOS");
  EXPECT_EQ(device.systemVersion(), "17.4");
  EXPECT_EQ(device.userInterfaceIdiom(), UserInterfaceIdiom::pad);
  EXPECT_TRUE(device.isEmulated());
  device.reset();
  EXPECT_EQ(device.model(), "Linux");
  EXPECT_FALSE(device.isEmulated());
}

TEST(ScreenTest, DefaultsHostFedFactsAndRefusedScales) {
  Screen screen;
  EXPECT_EQ(screen.bounds(), (Rect{{0, 0}, {1920, 1080}}));
  EXPECT_EQ(screen.scale(), 1.0);
  EXPECT_EQ(screen.traitUserInterfaceIdiom(), UserInterfaceIdiom::unspecified);
  screen.setBounds({{0, 0}, {390, 844}});
  screen.setScale(3.0);
  screen.setTraitUserInterfaceIdiom(UserInterfaceIdiom::carPlay);
  // Unlike a battery level, a refused scale changes nothing, so the 3.0 set before stays.
  for (double refused : {0.0, -2.0, std::nan("")}) screen.setScale(refused);
  EXPECT_EQ(screen.bounds().width(), 390);
  EXPECT_EQ(screen.bounds().height(), 844);
  EXPECT_EQ(screen.scale(), 3.0);
  EXPECT_EQ(screen.traitUserInterfaceIdiom(), UserInterfaceIdiom::carPlay);
  // Turning between portrait and landscape swaps width and height; landscape to landscape not.
  screen.setOrientation(InterfaceOrientation::landscapeLeft);
  // The first turn makes 390 by 844 into 844 by 390; a swap on this second one would undo it.
  screen.setOrientation(InterfaceOrientation::landscapeRight);
  EXPECT_EQ(screen.bounds(), (Rect{{0, 0}, {844, 390}}));
  screen.setUserInterfaceStyle(UserInterfaceStyle::dark);
  // An unspecified style is ignored, so dark stays in force.
  screen.setUserInterfaceStyle(UserInterfaceStyle::unspecified);
  EXPECT_EQ(screen.userInterfaceStyle(), UserInterfaceStyle::dark);
  screen.reset();
  EXPECT_EQ(screen.scale(), 1.0);
  EXPECT_EQ(screen.orientation(), InterfaceOrientation::portrait);
  EXPECT_EQ(screen.userInterfaceStyle(), UserInterfaceStyle::light);
}

TEST(UserNotificationCenterTest, AnswersTheStatusInForceOnItsOwnQueue) {
  using Status = UserNotificationCenter::AuthorizationStatus;
  UserNotificationCenter center;
  for (Status status : {Status::notDetermined, Status::denied, Status::authorized,
                        Status::provisional, Status::ephemeral}) {
    center.setAuthorizationStatus(status);
    // A promise takes a single value, so each round needs a new one. Waiting on its future holds
    // the test until the callback has run.
    std::promise<std::pair<Status, std::thread::id>> answer;
    center.getAuthorizationStatus([&](Status given) {
      answer.set_value({given, std::this_thread::get_id()});
    });
    const auto [given, thread] = answer.get_future().get();
    EXPECT_EQ(given, status);
    EXPECT_NE(thread, std::this_thread::get_id());
  }
}

}  // namespace
}  // namespace vernalo::platform
