/*
 * Drives an application object against a notification centre of its own and checks what it posts,
 * what it stores and what reaches its delegate. The fixture's observer appends the name of each
 * notification to a list as it arrives, so a test acts on the application and then compares that
 * list with the names it expects, in order. The tests of device tokens also put a handler into the
 * exchanged delegate method, which does not belong to the fixture, and so take it out again before
 * they end.
 */
#include "platform/ui/Application.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.hpp"
#include "platform/runtime/AppDelegateHooks.hpp"

namespace vernalo::platform {
namespace {

using State = Application::State;

// Records every notification of a private centre, in order.
class ApplicationTest : public ::testing::Test {
 protected:
  // The constructor body runs once all members exist, so the observer may append to the list,
  // although that is declared last.
  ApplicationTest() {
    center.addObserver("", [this](const Notification& note) { posted.push_back(note.name); });
  }

  // The centre comes first because the application is handed it at construction; members are
  // destroyed in reverse, so the centre also outlasts the application.
  NotificationCenter center;
  Application application{center};
  std::vector<std::string> posted;
};

// One row of the table: the state to start from, the state to enter and the names posted on the
// way, in order. An empty list means the change posts nothing.
struct Transition {
  State from;
  State to;
  std::vector<std::string> expected;
};

// A move between active and background posts what the two steps through inactive would: active to
// background gives resign, then enter background. Setting the state already in force posts
// nothing.
TEST_F(ApplicationTest, EachStateChangePostsThePlatformsNotificationsInOrder) {
  const std::string resign = Application::kWillResignActiveNotification;
  const std::string enterBackground = Application::kDidEnterBackgroundNotification;
  const std::string enterForeground = Application::kWillEnterForegroundNotification;
  const std::string becomeActive = Application::kDidBecomeActiveNotification;
  const std::vector<Transition> table = {
      {State::active, State::inactive, {resign}},
      {State::inactive, State::active, {becomeActive}},
      {State::active, State::background, {resign, enterBackground}},
      {State::background, State::active, {enterForeground, becomeActive}},
      {State::inactive, State::background, {enterBackground}},
      {State::background, State::inactive, {enterForeground}},
      {State::active, State::active, {}},
      {State::background, State::background, {}},
  };
  for (const auto& row : table) {
    application.setApplicationState(row.from);
    // Reaching the starting state can post too. The fourth row ends active and the fifth starts
    // inactive, so without this the fifth would also hold a resign notification.
    posted.clear();
    application.setApplicationState(row.to);
    EXPECT_EQ(posted, row.expected)
        << static_cast<int>(row.from) << " -> " << static_cast<int>(row.to);
    EXPECT_EQ(application.applicationState(), row.to);
  }
}

TEST_F(ApplicationTest, AnObserverReadsTheNewStateAlready) {
  // Starts as a state other than the expected one, so the check passes only if the observer ran
  // and the new state was stored before the post.
  State seen = State::active;
  center.addObserver(Application::kDidEnterBackgroundNotification,
                     [&](const Notification&) { seen = application.applicationState(); });
  application.setApplicationState(State::background);
  EXPECT_EQ(seen, State::background);
}

// Each call replaces the whole list. Going from one unattached scene to two foreground ones posts
// twice, once for the scene that changed and once for the new one. A step from foreground inactive
// to foreground active, or to the background, posts nothing.
TEST_F(ApplicationTest, ScenesEnteringTheForegroundPostOnceEach) {
  using Scene = SceneActivationState;
  EXPECT_TRUE(application.connectedScenes().empty());
  application.setConnectedScenes({Scene::unattached});
  EXPECT_TRUE(posted.empty());
  application.setConnectedScenes({Scene::foregroundInactive, Scene::foregroundActive});
  EXPECT_EQ(posted,
            std::vector<std::string>(2, Application::kSceneWillEnterForegroundNotification));
  posted.clear();
  application.setConnectedScenes({Scene::foregroundActive, Scene::background});
  EXPECT_TRUE(posted.empty());
  EXPECT_EQ(application.connectedScenes(),
            (std::vector<Scene>{Scene::foregroundActive, Scene::background}));
}

// Keeps the tokens it is given. The flag answers whether the callback is implemented, so one class
// plays both kinds of delegate.
class RecordingDelegate : public ApplicationDelegate {
 public:
  explicit RecordingDelegate(bool implements) : implements_(implements) {}
  bool implementsDidRegisterForRemoteNotifications() const override { return implements_; }
  void didRegisterForRemoteNotifications(Application&,
                                         const std::vector<std::uint8_t>& token) override {
    tokens.push_back(token);
  }
  std::vector<std::vector<std::uint8_t>> tokens;

 private:
  bool implements_;
};

TEST_F(ApplicationTest, ATokenReachesTheDelegateThroughTheExchangedMethodWhenOneIsInForce) {
  auto delegate = std::make_shared<RecordingDelegate>(true);
  application.setDelegate(delegate);
  const std::vector<std::uint8_t> token = {0x01, 0xAB};
  application.didRegisterForRemoteNotifications(token);
  ASSERT_EQ(delegate->tokens.size(), 1u);

  std::vector<std::vector<std::uint8_t>> hooked;
  auto& method = AppDelegateHooks::didRegisterForRemoteNotifications();
  method.install(
      [&](const std::vector<std::uint8_t>& t, const AppDelegateHooks::Original& original) {
        hooked.push_back(t);
        // Passes the token on to the delegate; without this call the delegate would still hold one
        // token at the end, not two.
        original();
      });
  application.didRegisterForRemoteNotifications(token);
  // The handler refers to this test's locals, so it must be gone before they are.
  method.uninstall();
  EXPECT_EQ(hooked, std::vector<std::vector<std::uint8_t>>{token});
  EXPECT_EQ(delegate->tokens.size(), 2u);
}

// The handler is never run in either case: whether a delegate takes the callback is settled before
// the exchanged method is called.
TEST_F(ApplicationTest, ADelegateWithoutTheCallbackOrNoDelegateGetsNothing) {
  int hooked = 0;
  auto& method = AppDelegateHooks::didRegisterForRemoteNotifications();
  method.install(
      [&](const std::vector<std::uint8_t>&, const AppDelegateHooks::Original&) { ++hooked; });
  application.didRegisterForRemoteNotifications({0x01});
  auto delegate = std::make_shared<RecordingDelegate>(false);
  application.setDelegate(delegate);
  application.didRegisterForRemoteNotifications({0x01});
  method.uninstall();
  EXPECT_EQ(hooked, 0);
  EXPECT_TRUE(delegate->tokens.empty());
}

TEST_F(ApplicationTest, RegistrationForRemoteNotifications) {
  EXPECT_FALSE(application.isRegisteredForRemoteNotifications());
  application.registerForRemoteNotifications();
  EXPECT_TRUE(application.isRegisteredForRemoteNotifications());
  application.setRegisteredForRemoteNotifications(false);
  EXPECT_FALSE(application.isRegisteredForRemoteNotifications());
}

TEST_F(ApplicationTest, BackgroundTasksExpireOnceAndStrayEndsAreCounted) {
  int expired = 0;
  BackgroundTaskIdentifier first = kBackgroundTaskInvalid;
  // Assigned apart from its declaration because the handler captures it by reference and reads it
  // on expiry, when it holds the returned identifier.
  first = application.beginBackgroundTask([&] {
    ++expired;
    application.endBackgroundTask(first);
  });
  const BackgroundTaskIdentifier second = application.beginBackgroundTask();
  EXPECT_NE(first, kBackgroundTaskInvalid);
  EXPECT_NE(first, second);
  EXPECT_EQ(application.backgroundTaskCounts().open, 2u);

  // The first call runs the handler, which ends its task, so the second finds no handler left to
  // run. The task begun without a handler stays open.
  application.expireBackgroundTasks();
  application.expireBackgroundTasks();
  EXPECT_EQ(expired, 1);
  application.endBackgroundTask(second);
  application.endBackgroundTask(second);
  application.endBackgroundTask(kBackgroundTaskInvalid);

  // Two proper ends: the handler's and the first one for the second task. Two stray ends: the
  // repeated one and the one for the invalid identifier. Open is 2 begun less 2 ended.
  const auto counts = application.backgroundTaskCounts();
  EXPECT_EQ(counts.begun, 2u);
  EXPECT_EQ(counts.ended, 2u);
  EXPECT_EQ(counts.strayEnds, 2u);
  EXPECT_EQ(counts.open, 0u);
}

TEST_F(ApplicationTest, ResetReturnsToANewApplication) {
  application.setApplicationState(State::background);
  application.registerForRemoteNotifications();
  application.setDelegate(std::make_shared<RecordingDelegate>(true));
  application.beginBackgroundTask();
  application.reset();
  EXPECT_EQ(application.applicationState(), State::active);
  EXPECT_FALSE(application.isRegisteredForRemoteNotifications());
  EXPECT_EQ(application.delegate(), nullptr);
  EXPECT_EQ(application.backgroundTaskCounts().open, 0u);
  // The running totals go back to zero as well, not just the open tasks.
  EXPECT_EQ(application.backgroundTaskCounts().begun, 0u);
}

}  // namespace
}  // namespace vernalo::platform
