/*
 * Checks that PermissionCheckService reads the location permission from the platform once and
 * afterwards answers from what it holds, updated by reported changes if it was created to observe
 * them. Changes travel through the main queue, so tests that alter the status run an empty sync
 * block there before asking again. The remote notification check is separate and answers through a
 * callback on the main thread.
 */
#include "appstate/PermissionCheckService.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/MainLoop.hpp"
#include "platform/location/LocationManager.hpp"
#include "platform/ui/Application.hpp"

namespace vernalo {
namespace {

using Platform = platform::LocationAuthorizationStatus;

class PermissionCheckServiceTest : public ::testing::Test {
 protected:
  // The main loop needs a running thread, otherwise the sync calls on the main queue would have
  // nothing to execute them.
  static void SetUpTestSuite() { platform::MainLoop::startThread(); }
  // The authorization status is shared by the whole process, so it is put back for the next test.
  // The empty block comes after that, so the report of this last change is dealt with before the
  // next test starts.
  void TearDown() override {
    platform::LocationManager::setAuthorizationStatus(Platform::notDetermined);
    platform::DispatchQueue::main().sync([] {});
  }
};

TEST_F(PermissionCheckServiceTest, PlatformStatusesMapToPermissions) {
  struct Row {
    Platform given;
    PermissionStatus mapped;
    const char* raw;
  };
  // Both authorized forms map to one status, and a value outside the enum, such as 99, falls back
  // to notDetermined. No platform status in the table gives limited, so its name is checked
  // separately.
  const Row table[] = {
      {Platform::notDetermined, PermissionStatus::notDetermined, "notDetermined"},
      {Platform::restricted, PermissionStatus::restricted, "restricted"},
      {Platform::denied, PermissionStatus::denied, "denied"},
      {Platform::authorizedAlways, PermissionStatus::authorized, "authorized"},
      {Platform::authorizedWhenInUse, PermissionStatus::authorized, "authorized"},
      {static_cast<Platform>(99), PermissionStatus::notDetermined, "notDetermined"},
  };
  for (const Row& row : table) {
    EXPECT_EQ(permissionStatus(row.given), row.mapped) << row.raw;
    EXPECT_STREQ(rawValue(permissionStatus(row.given)), row.raw);
  }
  EXPECT_STREQ(rawValue(PermissionStatus::limited), "limited");
}

TEST_F(PermissionCheckServiceTest, ConcurrentFirstReadersMakeOnePlatformRead) {
  constexpr int kReaders = 6;
  std::atomic<int> reads{0};
  std::atomic<int> arrived{0};
  auto service = PermissionCheckService::create(
      [&] {
        ++reads;
        // Hold the read until every reader has called in, so the others meet it under way.
        while (arrived.load() < kReaders) std::this_thread::yield();
        return Platform::authorizedWhenInUse;
      },
      false);
  std::vector<std::future<PermissionStatus>> answers;
  for (int i = 0; i < kReaders; ++i) {
    // The async policy is required: deferred calls would run one by one inside get(), and the
    // first would wait forever for six arrivals.
    answers.push_back(std::async(std::launch::async, [&] {
      ++arrived;
      return service->checkLocationPermission();
    }));
  }
  for (auto& answer : answers) EXPECT_EQ(answer.get(), PermissionStatus::authorized);
  EXPECT_EQ(reads.load(), 1);
  // True even though the service was created with false, so this answer alone does not show that
  // later changes are followed.
  EXPECT_TRUE(service->isObservingLocation());
}

TEST_F(PermissionCheckServiceTest, AChangeAfterTheFirstReadIsAnsweredWithoutAnotherRead) {
  int reads = 0;
  auto service = PermissionCheckService::create(
      [&] {
        ++reads;
        return platform::LocationManager::authorizationStatus();
      },
      true);
  EXPECT_EQ(service->checkLocationPermission(), PermissionStatus::notDetermined);
  EXPECT_TRUE(service->isObservingLocation());
  platform::DispatchQueue::main().sync([] {});  // the observer is set up there

  platform::LocationManager::setAuthorizationStatus(Platform::authorizedAlways);
  platform::DispatchQueue::main().sync([] {});  // the change is reported there
  EXPECT_EQ(service->checkLocationPermission(), PermissionStatus::authorized);
  platform::LocationManager::setAuthorizationStatus(Platform::denied);
  platform::DispatchQueue::main().sync([] {});
  EXPECT_EQ(service->checkLocationPermission(), PermissionStatus::denied);
  // The answer changed twice, yet the reader ran once: the new values came from the reported
  // changes.
  EXPECT_EQ(reads, 1);
}

// The reader always says denied and changes are not observed, so the switch to authorizedAlways
// must leave the first answer in place.
TEST_F(PermissionCheckServiceTest, WithoutObservingTheFirstAnswerStays) {
  auto service = PermissionCheckService::create([] { return Platform::denied; }, false);
  EXPECT_EQ(service->checkLocationPermission(), PermissionStatus::denied);
  platform::LocationManager::setAuthorizationStatus(Platform::authorizedAlways);
  platform::DispatchQueue::main().sync([] {});
  EXPECT_EQ(service->checkLocationPermission(), PermissionStatus::denied);
}

TEST_F(PermissionCheckServiceTest, RemoteNotificationRegistrationIsAnsweredOnMain) {
  // Declared before the service, which gets a pointer to it, so it is destroyed after the service.
  platform::Application application;
  auto service =
      PermissionCheckService::create([] { return Platform::denied; }, false, &application);
  for (bool registered : {false, true}) {
    application.setRegisteredForRemoteNotifications(registered);
    // A promise can be set only once, so each turn needs its own. Waiting on its future also keeps
    // it alive until the callback, which captures it by reference, has set the value.
    std::promise<std::pair<bool, bool>> answer;
    service->checkRemoteNotificationRegistration([&](bool given) {
      answer.set_value({given, platform::MainLoop::isMainThread()});
    });
    const auto [given, onMain] = answer.get_future().get();
    EXPECT_EQ(given, registered);
    EXPECT_TRUE(onMain);
  }
}

}  // namespace
}  // namespace vernalo
