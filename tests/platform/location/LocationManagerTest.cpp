#include "platform/location/LocationManager.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/MainLoop.hpp"

namespace vernalo::platform {
namespace {

class RecordingDelegate : public LocationManagerDelegate {
 public:
  void locationManagerDidChangeAuthorization(LocationManager& manager) override {
    onMain.push_back(MainLoop::isMainThread());
    seen.push_back(manager.authorizationStatus());
  }
  std::vector<bool> onMain;
  std::vector<LocationAuthorizationStatus> seen;
};

class LocationManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { MainLoop::startThread(); }
  void TearDown() override {
    LocationManager::setAuthorizationStatus(LocationAuthorizationStatus::notDetermined);
    DispatchQueue::main().sync([] {});
  }
};

TEST_F(LocationManagerTest, ChangesReachLiveDelegatesOnTheMainThreadOnly) {
  auto manager = LocationManager::create();
  auto delegate = std::make_shared<RecordingDelegate>();
  manager->setDelegate(delegate);
  auto gone = LocationManager::create();
  auto goneDelegate = std::make_shared<RecordingDelegate>();
  gone->setDelegate(goneDelegate);
  gone.reset();

  EXPECT_EQ(LocationManager::authorizationStatus(), LocationAuthorizationStatus::notDetermined);
  LocationManager::setAuthorizationStatus(LocationAuthorizationStatus::authorizedWhenInUse);
  LocationManager::setAuthorizationStatus(LocationAuthorizationStatus::authorizedWhenInUse);
  LocationManager::setAuthorizationStatus(LocationAuthorizationStatus::denied);
  DispatchQueue::main().sync([] {});

  EXPECT_EQ(LocationManager::authorizationStatus(), LocationAuthorizationStatus::denied);
  // One report per change (the repeated status is none); each reads the status in force.
  ASSERT_EQ(delegate->seen.size(), 2u);
  EXPECT_EQ(delegate->onMain, (std::vector<bool>{true, true}));
  EXPECT_TRUE(goneDelegate->seen.empty());
}

TEST_F(LocationManagerTest, ADelegateIsHeldWeakly) {
  auto manager = LocationManager::create();
  auto delegate = std::make_shared<RecordingDelegate>();
  manager->setDelegate(delegate);
  delegate.reset();
  EXPECT_EQ(manager->delegate(), nullptr);
  LocationManager::setAuthorizationStatus(LocationAuthorizationStatus::restricted);
  DispatchQueue::main().sync([] {});
}

}  // namespace
}  // namespace vernalo::platform
