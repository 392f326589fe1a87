// When a drain controller runs a pass: the size trigger, caps-only passes, the periodic flush,
// requests during a live pass, the stop flush, close and the host data erasure.
#include "DrainFixture.hpp"

namespace vernalo::testing {
namespace {

class DrainTriggers : public ObservedLaneADrainTest {};

TEST_F(DrainTriggers, NineteenRecordsGiveACapsPassAndTheTwentiethASendPass) {
  place(store, "rec-a", 19);
  quiesce();
  EXPECT_EQ(sender.count(), 0u) << "19 pending records only run a caps pass";
  EXPECT_EQ(drainA->pendingRecords(), 19);
  EXPECT_EQ(flushesScheduled.load(), 1) << "the caps pass arms the periodic flush";

  place(store, "rec-a", 1, kNowMs - 1000);
  ASSERT_TRUE(uploadsReach(sender, 1));
  EXPECT_EQ(drainA->pendingRecords(), 0) << "an admitted send pass clears the pending count";
  EXPECT_EQ(sender.upload(0).items.size(), 10u) << "screenshot batches hold 10 records";
}

// An offline start: no host session write yet, so every flush is held and the records stay in
// the store's own buffer. The current lane's caps still weigh them, with the dead buffers of its
// lane, and a caps pass evicts the oldest; another lane's buffer is left to that lane.
TEST_F(DrainTriggers, WhileAFlushIsHeldTheCapsEvictTheOldestRecordsHeldForTheLane) {
  hostSessionInherited = true;
  store->setCapsDueObserver([weak = std::weak_ptr(drainA)] {
    if (auto drain = weak.lock()) drain->startCapsPass();
  });
  const std::string deadGeneration = "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b";
  const auto deadOfA = base() / "buffers" / (kLaneA.id() + "_" + deadGeneration);
  const auto deadOfB = base() / "buffers" / (kLaneB.id() + "_" + deadGeneration);
  // Records held back: one in a dead buffer of lane A and one of lane B, older than every record
  // of the store's own buffer, which holds one record more than the count cap allows. The caps
  // read names and sizes only, so the files stand in for records; those of the dead buffers wait
  // for a host session (with none of their own), so no listing moves them to a queue.
  const auto file = [&](const fs::path& folder, const std::string& recordingId, std::int64_t ms,
                        const char* text = "{}") {
    const auto name = recordingId + "_" + ids.generate(ms) + ".json";
    fs::create_directories(folder);
    std::ofstream(folder / name) << text;
    return name;
  };
  const char* unresolved = R"({"sessionInherited":true})";
  const auto oldest = file(deadOfA, "rec-a", kNowMs - 120'000, unresolved);
  const auto otherLanes = file(deadOfB, "rec-b", kNowMs - 180'000, unresolved);
  const auto overCap = 5;
  for (int i = 0; i < static_cast<int>(Drain::kMaxRecords) + overCap - 1; ++i) {
    file(store->bufferURL(), "rec-a", kNowMs - 60'000 + i);
  }
  const auto buffered = names(store->bufferURL());

  store->flushBufferToQueue();  // held: it asks for a caps pass
  quiesce();
  EXPECT_TRUE(log.contains("Screen recording flush held"));
  EXPECT_EQ(dropped("count_cap"), overCap);
  EXPECT_FALSE(fs::exists(deadOfA / oldest)) << "the lane's dead buffer is weighed too";
  EXPECT_EQ(names(store->bufferURL()),
            std::vector<std::string>(buffered.begin() + overCap - 1, buffered.end()))
      << "the oldest held records went";
  EXPECT_TRUE(fs::exists(deadOfB / otherLanes)) << "another lane's buffer stays out";
  EXPECT_TRUE(queued(store).empty());
  EXPECT_EQ(sender.count(), 0u) << "held records are never sent";
}

TEST_F(DrainTriggers, OnRecordsQueuedTellsTheInstallWhenOldLanesShouldFlush) {
  struct Case {
    std::int64_t count;
    bool allowed;
    bool expected;
  };
  for (const auto& c : std::vector<Case>{{0, true, false},
                                         {-3, true, false},
                                         {19, true, false},
                                         {20, true, true},
                                         {20, false, false}}) {
    auto fresh = makeDrain(store, sender, kLaneA);
    allowed = c.allowed;
    EXPECT_EQ(fresh->onRecordsQueued(c.count), c.expected) << c.count << " " << c.allowed;
    EXPECT_EQ(fresh->pendingRecords(), c.count > 0 && !c.expected ? c.count : 0) << c.count;
    quiesce();
  }
}

TEST_F(DrainTriggers, WhileSizeTriggeredSendsAreHeldTheTriggerOnlyRunsCapsPasses) {
  place(store, "rec-a", 20);
  ASSERT_TRUE(uploadsReach(sender, 1));
  sender.settle(0, VernaloShotsAnswer::status(500));
  quiesce();
  EXPECT_TRUE(drainA->sizeTriggeredSendsHeld());
  EXPECT_EQ(queued(store).size(), 20u) << "a 500 keeps the batch's records";

  EXPECT_TRUE(drainA->onRecordsQueued(25)) << "uploads are allowed, so old lanes are asked";
  quiesce();
  EXPECT_EQ(sender.count(), 1u) << "held: the size trigger ran a caps pass only";

  drainA->requestFlush();  // a send that is not size-triggered clears the hold
  ASSERT_TRUE(uploadsReach(sender, 2));
  EXPECT_FALSE(drainA->sizeTriggeredSendsHeld());
}

TEST_F(DrainTriggers, ThePeriodicFlushSendsAfterThirtySecondsAndArmsOnce) {
  allowed = false;
  place(store, "rec-a", 3);
  quiesce();
  drainA->armPeriodicFlush();
  drainA->armPeriodicFlush();
  EXPECT_EQ(flushesScheduled.load(), 1) << "one armed item at a time";

  advance(30);
  quiesce();
  EXPECT_EQ(sender.count(), 0u) << "uploads not allowed: the flush re-arms while records wait";
  EXPECT_EQ(flushesScheduled.load(), 2);

  allowed = true;
  advance(30);
  ASSERT_TRUE(uploadsReach(sender, 1));
  EXPECT_EQ(sender.upload(0).items.size(), 3u);
}

TEST_F(DrainTriggers, ASendRequestDuringALivePassIsReplayedWhenItEnds) {
  place(store, "rec-a", 12);  // 10 + 2: two batches
  quiesce();
  drainA->requestSizeTriggeredFlush();
  ASSERT_TRUE(uploadsReach(sender, 1));
  drainA->requestFlush();  // remembered: the pass is alive
  quiesce();
  EXPECT_EQ(sender.count(), 1u) << "one batch of a pass in flight at a time";

  sender.settle(0, VernaloShotsAnswer::status(200));
  ASSERT_TRUE(uploadsReach(sender, 2));
  sender.settle(1, VernaloShotsAnswer::status(200));
  quiesce();
  EXPECT_TRUE(queued(store).empty());
  EXPECT_EQ(batches("sent"), 2);
}

TEST_F(DrainTriggers, APassWhoseDeadlinePassedNoLongerBlocksAndItsAnswerIsStale) {
  const auto names = place(store, "rec-a", 3);
  quiesce();
  drainA->requestFlush();
  ASSERT_TRUE(uploadsReach(sender, 1));
  advance(121);
  drainA->requestFlush();  // admitted: the old pass's deadline has passed
  quiesce();
  EXPECT_EQ(sender.count(), 1u) << "the batch is still held in flight, so nothing is planned";

  // The delivered batch of the superseded pass: its files go, no fate is counted.
  sender.settle(0, VernaloShotsAnswer::status(204));
  quiesce();
  EXPECT_TRUE(queued(store).empty()) << "a late 2xx still deletes what the service took";
  EXPECT_EQ(batches("sent"), 0) << "no other part of the fate is applied";
  EXPECT_FALSE(drainA->hasBatchesInFlight());
  EXPECT_TRUE(recordingsInFlight.current().empty());
}

TEST_F(DrainTriggers, AStaleFailureKeepsItsFilesInFlightUntilTheHoldEnds) {
  place(store, "rec-a", 3);
  quiesce();
  drainA->requestFlush();
  ASSERT_TRUE(uploadsReach(sender, 1));
  advance(121);
  drainA->requestFlush();
  quiesce();
  sender.settle(0, VernaloShotsAnswer::status(500));
  quiesce();
  EXPECT_EQ(queued(store).size(), 3u);
  EXPECT_TRUE(drainA->hasBatchesInFlight());

  advance(600);
  drainA->requestFlush();
  ASSERT_TRUE(uploadsReach(sender, 2));
  EXPECT_EQ(sender.upload(1).items.size(), 3u) << "planned again once the hold has expired";
}

TEST_F(DrainTriggers, TheStopFlushSendsEndsOnTheWindowsCloseAndCompletesOnce) {
  drainA->close();  // the live controller is gone when the stop flush runs
  place(store, "rec-a", 25);
  quiesce();
  HeldShotsSender stopSender;
  auto stopDrain = makeDrain(store, stopSender, kLaneA);
  std::atomic<int> completions{0};
  stopDrain->flushForStop(true, [&] { ++completions; });
  ASSERT_TRUE(uploadsReach(stopSender, 1));
  EXPECT_EQ(recordingsInFlight.current().size(), 10u)
      << "a stop flush's batch is held for every later controller";
  stopSender.settle(0, VernaloShotsAnswer::status(500));  // the next batch still follows
  ASSERT_TRUE(uploadsReach(stopSender, 2));
  EXPECT_FALSE(stopDrain->sizeTriggeredSendsHeld());

  stopDrain->noteStopWindowEnded();
  EXPECT_EQ(completions.load(), 0) << "a batch is in flight: the pass ends the flush";
  stopSender.settle(1, VernaloShotsAnswer::status(200));
  quiesce();
  EXPECT_EQ(stopSender.count(), 2u) << "no batch after the window closed";
  EXPECT_EQ(completions.load(), 1);
  EXPECT_TRUE(stopDrain->isTorn());

  int second = 0;
  stopDrain->flushForStop(true, [&] { ++second; });
  stopDrain->noteStopWindowEnded();
  quiesce();
  EXPECT_EQ(second, 1) << "a torn controller completes a second flush at once";
  EXPECT_EQ(completions.load(), 1);
}

TEST_F(DrainTriggers, AStopFlushThatCannotStartCompletesAtOnce) {
  struct Case {
    const char* name;
    bool online;
    bool allowed;
    bool wifiOnly;
    int metered;
  };
  for (const auto& c : std::vector<Case>{{"offline", false, true, false, 0},
                                         {"not allowed", true, false, false, 0},
                                         {"wifi only, metered", true, true, true, 1},
                                         {"wifi only, undetermined", true, true, true, 2}}) {
    allowed = c.allowed;
    wifiOnly = c.wifiOnly;
    metered = c.metered;
    HeldShotsSender stopSender;
    auto stopDrain = makeDrain(store, stopSender, kLaneA);
    int completions = 0;
    stopDrain->flushForStop(c.online, [&] { ++completions; });
    EXPECT_EQ(completions, 1) << c.name;
    EXPECT_TRUE(stopDrain->isTorn()) << c.name;
  }
}

TEST_F(DrainTriggers, AnIdleStopFlushEndsWhenTheWindowCloses) {
  HeldShotsSender stopSender;
  auto stopDrain = makeDrain(store, stopSender, kLaneA);
  int completions = 0;
  stopDrain->flushForStop(true, [&] { ++completions; });
  quiesce();
  EXPECT_EQ(completions, 1) << "an empty queue ends the pass, and with it the flush";
  stopDrain->noteStopWindowEnded();
  EXPECT_EQ(completions, 1);
}

TEST_F(DrainTriggers, CloseHandsBatchesInFlightToTheTableAndTheirAnswerStillDeletes) {
  EXPECT_FALSE(drainA->close()) << "nothing in flight";
  EXPECT_TRUE(recordingsInFlight.current().empty());

  auto live = makeDrain(store, sender, kLaneA);
  place(store, "rec-a", 4);
  quiesce();
  live->requestFlush();
  ASSERT_TRUE(uploadsReach(sender, 1));
  EXPECT_TRUE(live->close());
  EXPECT_EQ(recordingsInFlight.current().size(), 4u);
  EXPECT_FALSE(live->onRecordsQueued(50)) << "torn for good";

  sender.settle(0, VernaloShotsAnswer::status(200));
  quiesce();
  EXPECT_TRUE(queued(store).empty());
  EXPECT_TRUE(recordingsInFlight.current().empty());
  EXPECT_EQ(flushesScheduled.load(), 0);
}

TEST_F(DrainTriggers, AnErasureForgetsEveryAnswerInFlightAndCountsItsPath) {
  drainA->abandonForErasure();
  EXPECT_TRUE(log.contains("Screen recording upload abandoned: a host data erasure invalidated"));
  EXPECT_EQ(batches("abandoned"), 0) << "nothing was in flight";

  place(store, "rec-a", 4);
  quiesce();
  drainA->requestFlush();
  ASSERT_TRUE(uploadsReach(sender, 1));
  drainA->abandonForErasure();
  EXPECT_EQ(sender.abandons(), 2);
  EXPECT_EQ(batches("abandoned"), 1);
  EXPECT_EQ(drainA->pendingRecords(), 0);

  sender.settle(0, VernaloShotsAnswer::status(500));  // an answer that got through anyway
  quiesce();
  EXPECT_FALSE(drainA->sizeTriggeredSendsHeld()) << "not applied";

  drainA->requestFlush();  // still usable; nothing in flight any more
  ASSERT_TRUE(uploadsReach(sender, 2));
}

}  // namespace
}  // namespace vernalo::testing
