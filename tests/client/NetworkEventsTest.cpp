/*
 * Checks how the client reacts to network and foreground notifications, and two values fixed when
 * it is set up. A fixture test posts a notification, settles the queues, then compares the
 * triggers of the starts asked for and the number of drains. The clock is moved by hand, so a
 * delayed drain can be looked at before and after its delay. The last two tests build their
 * subject directly, without the fixture.
 */
#include <gtest/gtest.h>

#include "client/ClientTestSupport.hpp"
#include "pipeline/RetryingTransport.hpp"
#include "support/common/KeptNotificationCenter.hpp"

namespace vernalo::testing {
namespace {

// Records the starts the session gate asks for (they arrive on the main queue) and the drains.
class NetworkEventsTest : public ClientTest {
 protected:
  NetworkEventsTest() {
    drain = [this] { ++drains; };
    makeClient();
  }
  std::vector<std::string> startsAsked() const { return starts->triggers(); }
  // Lets the client's and the gate's work reach the main queue, then runs it.
  void settleQueues() {
    // The free function needs its namespace here, because the fixture's own `drain` member hides
    // it. The main queue comes last, since draining it first would miss work the other two still
    // hold.
    testing::drain(client->executionQueue());
    testing::drain(gate->deliveryQueue());
    drainMain();
  }

  // Atomic, so the drain callback may count on another thread than the one that asserts.
  std::atomic<int> drains{0};
};

TEST_F(NetworkEventsTest, RecoveryAfterAnAppStartAsksOneRefreshAndOneDrainASecondLater) {
  gate->noteStartRequested();

  center.post(kNetworkRecoveredNotification);
  settleQueues();

  EXPECT_EQ(startsAsked(), std::vector<std::string>{"AuthRefresh"});
  // The refresh is asked for at once, while the drain is still waiting for its delay.
  EXPECT_EQ(drains, 0);
  clock->advance(TokenAwareAPIClient::kRecoveryDrainDelay);
  drainMain();
  EXPECT_EQ(drains, 1);
}

TEST_F(NetworkEventsTest, RecoveryWithoutAnAppStartAsksNeither) {
  center.post(kNetworkRecoveredNotification);
  settleQueues();
  // Passing the delay shows that no drain was merely pending.
  clock->advance(TokenAwareAPIClient::kRecoveryDrainDelay);
  settleQueues();

  EXPECT_TRUE(startsAsked().empty());
  EXPECT_EQ(drains, 0);
}

TEST_F(NetworkEventsTest, AForegroundAsksForASessionOnlyWhileOnline) {
  gate->noteStartRequested();
  offline.offline = true;

  center.post(TokenAwareAPIClient::kWillEnterForegroundNotification);
  settleQueues();
  EXPECT_TRUE(startsAsked().empty());

  offline.offline = false;
  center.post(TokenAwareAPIClient::kWillEnterForegroundNotification);
  settleQueues();
  // One entry after two posts: the offline one added nothing, not even late.
  EXPECT_EQ(startsAsked(), std::vector<std::string>{"Foreground"});
}

TEST_F(NetworkEventsTest, ANetworkLossChangesNothing) {
  gate->noteStartRequested();
  center.post(kNetworkLostNotification);
  settleQueues();
  clock->advance(TokenAwareAPIClient::kRecoveryDrainDelay);
  settleQueues();
  EXPECT_TRUE(startsAsked().empty());
  EXPECT_EQ(drains, 0);
}

TEST(ClientSetUp, TheTransportRetriesFiveTimesOverAUrlSession) {
  // The cast gives null for another transport type, and the assertion then stops before the policy
  // is read.
  auto transport = std::dynamic_pointer_cast<RetryingTransport>(
      TokenAwareAPIClient::makeTransport(std::make_shared<ConfigurationInForce>(), {}, {}));
  ASSERT_TRUE(transport);
  EXPECT_EQ(transport->policy().maxAttempts, 5);
  EXPECT_EQ(transport->policy().baseDelaySeconds, 1.0);
  EXPECT_EQ(transport->policy().exponentialStartAfter, 3);
  EXPECT_EQ(transport->policy().jitterFraction, 0.2);
}

TEST(ClientSetUp, TheRequestGateCapacityIsReadOnceFromTheConfigurationInForce) {
  TestSandbox sandbox;
  FakeOffline offline;
  platform::NotificationCenter& center = keptNotificationCenter();
  auto configuration = std::make_shared<ConfigurationInForce>();
  configuration->update([](SdkConfiguration& c) { c.networking.requestMaxConcurrentInFlight = 3; });
  TokenAwareAPIClient::Environment environment;
  environment.offline = &offline;
  environment.configuration = configuration;
  environment.center = &center;
  environment.gate = VernaloSessionGate::create();
  auto client = TokenAwareAPIClient::create(environment);
  // The gate was sized with 3 at creation, so raising the setting to 9 does not resize it.
  configuration->update([](SdkConfiguration& c) { c.networking.requestMaxConcurrentInFlight = 9; });

  EXPECT_EQ(client->requestGate().capacity(), 3);
}

}  // namespace
}  // namespace vernalo::testing
