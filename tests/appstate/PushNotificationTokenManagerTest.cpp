/*
 * Delivers push tokens through a platform::Application and checks where they end up: as hex text
 * in storage, as an announcement on the default notification centre, and in the host delegate's
 * own callback. The manager makes its exchange when it is created, so the tests that expect a
 * capture set a delegate first. One test goes round the application and posts the notification
 * itself, to reach the manager's listening side alone. The notification centre is shared by the
 * whole process, so the fixture removes its observer again.
 */
#include "appstate/PushNotificationTokenManager.hpp"

#include <gtest/gtest.h>

#include <any>
#include <string>
#include <vector>

#include "core/storage/Storage.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/runtime/AppDelegateHooks.hpp"
#include "platform/ui/Application.hpp"
#include "support/common/FaultyFileSystem.hpp"
#include "support/common/TestSandbox.hpp"

namespace vernalo {
namespace {

using Token = std::vector<std::uint8_t>;

// Stands in for a host app's delegate. The C++ override exists either way, so the flag passed in
// is what tells the manager whether the host has the callback; received keeps each delivery in
// order, repeats included.
class HostDelegate : public platform::ApplicationDelegate {
 public:
  explicit HostDelegate(bool implements) : implements_(implements) {}
  bool implementsDidRegisterForRemoteNotifications() const override { return implements_; }
  void didRegisterForRemoteNotifications(platform::Application&, const Token& token) override {
    received.push_back(token);
  }
  std::vector<Token> received;

 private:
  bool implements_;
};

class PushNotificationTokenManagerTest : public ::testing::Test {
 protected:
  PushNotificationTokenManagerTest() {
    // The handler captures this, so the observer has to be removed in the destructor; otherwise a
    // later post would run it on a destroyed fixture.
    observation = platform::NotificationCenter::defaultCenter().addObserver(
        PushNotificationTokenManager::kDidRegisterNotification,
        [this](const platform::Notification& note) {
          // The pointer form of any_cast gives null for another type instead of throwing, so a
          // wrongly typed announcement shows up as text in the failed comparison.
          const auto* text = std::any_cast<std::string>(&note.object);
          announced.push_back(text ? *text : "<not a string>");
        });
  }
  ~PushNotificationTokenManagerTest() override {
    platform::NotificationCenter::defaultCenter().removeObserver(observation);
  }

  static std::optional<std::string> storedToken() {
    return Storage::get<std::string>(StorageKey::pushToken);
  }

  testing::TestSandbox sandbox;
  std::shared_ptr<testing::FaultyFileSystem> disk = std::make_shared<testing::FaultyFileSystem>();
  testing::ScopedFileSystem installed{disk};
  platform::Application application;
  std::vector<std::string> announced;
  platform::ObserverToken observation;
};

TEST_F(PushNotificationTokenManagerTest, ATokenDeliveredTwiceIsStoredOnceAndAnnouncedTwice) {
  auto delegate = std::make_shared<HostDelegate>(true);
  application.setDelegate(delegate);
  auto manager = PushNotificationTokenManager::create(application);
  // Asserted rather than expected: without the exchange, the storage and announcement checks below
  // would have nothing to test.
  ASSERT_TRUE(manager->didExchange());

  // The bytes 0x0F and 0x00 need their leading zeros, so a conversion that dropped them would give
  // a text shorter than the ten digits of "dead0f007a".
  const Token token = {0xDE, 0xAD, 0x0F, 0x00, 0x7A};
  application.didRegisterForRemoteNotifications(token);
  EXPECT_EQ(storedToken(), "dead0f007a");
  const int writes = disk->calls(platform::FileOperation::write);
  // Keeps the comparison after the second delivery meaningful: if writes did not pass through this
  // disk, zero would equal zero and prove nothing.
  EXPECT_GT(writes, 0);

  // The same token again must cost no further write, yet still be announced and still reach the
  // delegate.
  application.didRegisterForRemoteNotifications(token);
  EXPECT_EQ(disk->calls(platform::FileOperation::write), writes);
  EXPECT_EQ(announced, (std::vector<std::string>{"dead0f007a", "dead0f007a"}));
  // The delegate's own callback runs once per delivery, after the announcement.
  EXPECT_EQ(delegate->received, (std::vector<Token>{token, token}));

  // A different token does replace the stored one, so skipping the write depends on equal values
  // and not on a token being there already.
  application.didRegisterForRemoteNotifications({0x01});
  EXPECT_EQ(storedToken(), "01");
}

TEST_F(PushNotificationTokenManagerTest, ADelegateWithoutTheCallbackStoresNothing) {
  application.setDelegate(std::make_shared<HostDelegate>(false));
  auto manager = PushNotificationTokenManager::create(application);
  EXPECT_FALSE(manager->didExchange());
  application.didRegisterForRemoteNotifications({0xAB});
  EXPECT_FALSE(storedToken());
  EXPECT_TRUE(announced.empty());
}

TEST_F(PushNotificationTokenManagerTest, NoDelegateAtCreationMeansNoCaptureLater) {
  auto manager = PushNotificationTokenManager::create(application);
  EXPECT_FALSE(manager->didExchange());
  auto delegate = std::make_shared<HostDelegate>(true);
  application.setDelegate(delegate);
  // The late delegate does get the delivery, but nothing is stored: setting a delegate after
  // creation does not make the manager try the exchange again.
  application.didRegisterForRemoteNotifications({0xAB});
  EXPECT_EQ(delegate->received.size(), 1u);
  EXPECT_FALSE(storedToken());
}

TEST_F(PushNotificationTokenManagerTest, ASecondManagerNeverUndoesTheFirstExchange) {
  auto delegate = std::make_shared<HostDelegate>(true);
  application.setDelegate(delegate);
  auto first = PushNotificationTokenManager::create(application);
  {
    auto second = PushNotificationTokenManager::create(application);
    EXPECT_EQ(platform::AppDelegateHooks::didRegisterForRemoteNotifications().installCount(), 2u);
  }
  // Two installs were counted, but the inner manager is gone by now. One announcement and one
  // delegate call show that the remaining install still works and that the delivery was not
  // doubled.
  application.didRegisterForRemoteNotifications({0x0A, 0xB0});
  EXPECT_EQ(storedToken(), "0ab0");
  EXPECT_EQ(announced.size(), 1u);
  EXPECT_EQ(delegate->received.size(), 1u);
  // Releasing the last manager takes the count to 0, so each manager gives back its own install.
  first.reset();
  EXPECT_EQ(platform::AppDelegateHooks::didRegisterForRemoteNotifications().installCount(), 0u);
}

TEST_F(PushNotificationTokenManagerTest, WaitingCompletionsRunOnceAndOtherObjectsAreIgnored) {
  auto manager = PushNotificationTokenManager::create(application);
  std::vector<std::string> completed;
  manager->addTokenCompletionHandler([&](const std::optional<std::string>& token) {
    completed.push_back(token.value_or("<none>"));
  });
  manager->addTokenCompletionHandler(
      [&](const std::optional<std::string>& token) { completed.push_back("second " + *token); });

  // An int is not a token: the handlers stay waiting and storage stays empty, so this post does
  // not use them up.
  platform::NotificationCenter::defaultCenter().post(
      PushNotificationTokenManager::kDidRegisterNotification, std::any(42));
  EXPECT_TRUE(completed.empty());
  EXPECT_FALSE(storedToken());

  platform::NotificationCenter::defaultCenter().post(
      PushNotificationTokenManager::kDidRegisterNotification, std::any(std::string("c0ffee")));
  // The second, equal post finds no handler waiting. The list below therefore has two entries, in
  // the order the handlers were added, and not four.
  platform::NotificationCenter::defaultCenter().post(
      PushNotificationTokenManager::kDidRegisterNotification, std::any(std::string("c0ffee")));
  EXPECT_EQ(completed, (std::vector<std::string>{"c0ffee", "second c0ffee"}));
  EXPECT_EQ(storedToken(), "c0ffee");
}

TEST(PushNotificationTokenHexTest, TwoLowerCaseDigitsPerByte) {
  struct Row {
    Token bytes;
    std::string hex;
  };
  // An empty token gives an empty text, and 0x09 in the third row must become "09", not "9".
  const Row table[] = {{{}, ""},
                       {{0x00}, "00"},
                       {{0xFF, 0x10, 0x09}, "ff1009"},
                       {{0xAB, 0xCD, 0xEF, 0x01, 0x23}, "abcdef0123"}};
  for (const Row& row : table) {
    EXPECT_EQ(PushNotificationTokenManager::hexToken(row.bytes), row.hex);
  }
}

}  // namespace
}  // namespace vernalo
