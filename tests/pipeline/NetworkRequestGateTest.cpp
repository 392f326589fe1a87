/*
 * Checks how the request gate admits work: withPermit starts a closure while a slot is free and
 * queues it otherwise, and leave frees a slot for the oldest one waiting. A slot stays taken after
 * its closure has returned, until leave is called, so the tests steer concurrency by their leave
 * calls. In lock mode the effects are visible at once; in actor mode the gate's queue has to be
 * drained before results are read.
 */
#include "pipeline/NetworkRequestGate.hpp"

#include <gtest/gtest.h>

#include "core/config/ConfigurationInForce.hpp"
#include "pipeline/NetworkingPipelineMetrics.hpp"
#include "pipeline/PipelineTestSupport.hpp"

namespace vernalo::testing {
namespace {

class NetworkRequestGateTest : public ManualClockTest {
 protected:
  // A gate built from inForce takes its mode from this flag when it is made, so a later call
  // leaves that gate's mode as it is.
  void setActorsEnabled(bool enabled) {
    inForce.update([&](SdkConfiguration& c) { c.networking.actorsEnabled = enabled; });
  }
  NetworkingPipelineMetrics::Metrics metrics() const { return recorded->copy(); }

  // The metrics the test's gates record in.
  std::shared_ptr<NetworkingPipelineMetrics> recorded =
      std::make_shared<NetworkingPipelineMetrics>();
  ConfigurationInForce inForce;
  std::vector<int> started;
};

TEST_F(NetworkRequestGateTest, CapacityTwoRunsThreeRequestsFirstInFirstOut) {
  NetworkRequestGate gate(NetworkRequestGate::Mode::lock, recorded);
  gate.updateCapacity(2);
  EXPECT_EQ(metrics().requestGateMaxConcurrent, 2);
  const auto before = metrics();
  // Requests 1 and 2 start inside withPermit and keep their slots; 3 and 4 queue at the same clock
  // time, from which the waits below are measured.
  for (int i = 1; i <= 4; ++i) gate.withPermit([this, i] { started.push_back(i); });
  EXPECT_EQ(started, (std::vector<int>{1, 2}));
  auto now = metrics();
  EXPECT_EQ(now.requestGateTotalEnters - before.requestGateTotalEnters, 2);
  EXPECT_EQ(now.requestGateLastWaitMs, 0);

  clock->advance(120ms);
  gate.leave();  // the oldest waiting request starts inside this call
  EXPECT_EQ(started, (std::vector<int>{1, 2, 3}));
  now = metrics();
  EXPECT_EQ(now.requestGateLastWaitMs, 120);
  EXPECT_EQ(now.requestGateLastQueueLength, 1);  // request 4 still waits
  EXPECT_EQ(now.requestGateTotalLeaves - before.requestGateTotalLeaves, 1);

  clock->advance(30ms);
  gate.leave();
  EXPECT_EQ(started, (std::vector<int>{1, 2, 3, 4}));
  now = metrics();
  // Request 4 waited through both advances: 120 + 30 = 150 ms. Queued requests count as enters
  // when admitted, so the total moves from 2 to 4 only now.
  EXPECT_EQ(now.requestGateLastWaitMs, 150);
  EXPECT_EQ(now.requestGateLastQueueLength, 0);
  EXPECT_EQ(now.requestGateTotalEnters - before.requestGateTotalEnters, 4);
}

TEST_F(NetworkRequestGateTest, NoCapacityRunsEverythingAtOnceAndCountsNothing) {
  for (const std::int64_t capacity : {0, -3}) {
    NetworkRequestGate gate(NetworkRequestGate::Mode::lock, recorded);
    gate.updateCapacity(capacity);
    EXPECT_EQ(gate.capacity(), 0);
    const auto before = metrics();
    started.clear();
    for (int i = 1; i <= 3; ++i) gate.withPermit([this, i] { started.push_back(i); });
    gate.leave();
    EXPECT_EQ(started, (std::vector<int>{1, 2, 3}));
    const auto after = metrics();
    EXPECT_EQ(after.requestGateTotalEnters, before.requestGateTotalEnters);
    EXPECT_EQ(after.requestGateTotalLeaves, before.requestGateTotalLeaves);
  }
}

// If the two surplus leaves took the count to -2, the second request would also find a free slot;
// held at 0, capacity 1 admits just the first.
TEST_F(NetworkRequestGateTest, ALeaveWithNothingInFlightKeepsTheCountAtZero) {
  NetworkRequestGate gate(NetworkRequestGate::Mode::lock, recorded);
  gate.updateCapacity(1);
  gate.leave();
  gate.leave();
  gate.withPermit([this] { started.push_back(1); });
  gate.withPermit([this] { started.push_back(2); });
  EXPECT_EQ(started, (std::vector<int>{1}));
}

// Were leave to follow the new setting, the slot taken in lock mode would stay occupied and the
// second request would not start.
TEST_F(NetworkRequestGateTest, TurningActorsOnBetweenPermitAndLeaveLeaksNoSlot) {
  setActorsEnabled(false);
  NetworkRequestGate gate(inForce, recorded);
  EXPECT_EQ(gate.mode(), NetworkRequestGate::Mode::lock);
  gate.updateCapacity(1);
  gate.withPermit([this] { started.push_back(1); });
  setActorsEnabled(true);  // a start with another configuration
  gate.leave();
  gate.withPermit([this] { started.push_back(2); });
  EXPECT_EQ(started, (std::vector<int>{1, 2}));
}

TEST_F(NetworkRequestGateTest, ActorModeRunsWorkOnItsQueueOneSlotAtATime) {
  setActorsEnabled(true);
  NetworkRequestGate gate(inForce, recorded);
  ASSERT_EQ(gate.mode(), NetworkRequestGate::Mode::actor);
  gate.updateCapacity(1);
  std::mutex mutex;
  std::vector<std::string> ran;
  for (const char* name : {"a", "b", "c"}) {
    // name is captured by value because a queued closure runs after the loop variable is gone.
    gate.withPermit([&, name] {
      EXPECT_TRUE(gate.actorQueue()->isCurrent());
      std::lock_guard lock(mutex);
      ran.emplace_back(name);
    });
  }
  auto ranNow = [&] {
    drain(*gate.actorQueue());
    std::lock_guard lock(mutex);
    return ran;
  };
  EXPECT_EQ(ranNow(), std::vector<std::string>{"a"});
  gate.leave();
  EXPECT_EQ(ranNow(), (std::vector<std::string>{"a", "b"}));
  gate.leave();
  EXPECT_EQ(ranNow(), (std::vector<std::string>{"a", "b", "c"}));
  // Admissions and leaves are recorded on the main queue.
  auto recorded = [&] {
    // The order matters: draining the actor queue lets it hand its records to the main queue, and
    // the empty sync then returns behind them.
    drain(*gate.actorQueue());
    platform::DispatchQueue::main().sync([] {});
    return metrics();
  };
  // Waits for the earlier admissions and leaves to be recorded first, or they could slip into the
  // difference of 1 checked below.
  const auto before = recorded();
  gate.leave();
  recorded();
  EXPECT_EQ(metrics().requestGateTotalLeaves - before.requestGateTotalLeaves, 1);
  EXPECT_TRUE(gate.mode() == NetworkRequestGate::Mode::actor);
  setActorsEnabled(false);  // the mode stays as made
  gate.leave();
  drain(*gate.actorQueue());
}

}  // namespace
}  // namespace vernalo::testing
