// Drains of processes of one program over one tree: each process uploads the records it queued and
// no other's, and the records a process killed with -9 left (queued and buffered) are uploaded
// once, by a running process's drain at its next pass; the next start finds nothing left to send.
// The other process is a real one (this program run again), so the kernel's locks are seen as its
// end drops them.
#include <csignal>
#include <map>

#include "DrainFixture.hpp"
#include "support/recording/SiblingProcess.hpp"

namespace vernalo::testing {
namespace {

constexpr int kOwn = 12;
constexpr int kQueuedAtKill = 7;
constexpr int kBufferedAtKill = 4;

class DrainProcessesBase : public DrainTest {
 protected:
  // Senders outlive every step of the drains that hand them uploads (the teardown lets them run).
  HeldShotsSender sender;
  HeldShotsSender nextSender;

  // Runs send passes until one sends nothing, answering every upload with 200; the records sent,
  // one "<recording id> <capture time>" each.
  std::vector<std::string> deliverAll(HeldShotsSender& sender, Drain& drain) {
    std::vector<std::string> sent;
    std::size_t answered = sender.count();
    for (;;) {
      const std::size_t before = answered;
      drain.requestFlush();
      for (;;) {
        const bool moved = eventually([&] {
          quiesce();
          return sender.count() > answered || !drain.isPassRunning();
        });
        if (!moved) {
          ADD_FAILURE() << "a send pass neither sent nor ended";
          return sent;
        }
        if (sender.count() == answered) break;
        for (; answered < sender.count(); ++answered) {
          for (const auto& item : sender.upload(answered).items) {
            sent.push_back(item.id + " " + item.startDate);
          }
          sender.settle(answered, VernaloShotsAnswer::status(200));
        }
      }
      if (answered == before) return sent;
    }
  }

  // Buffers `n` records of `recordingId` without moving them to the queue.
  void bufferOnly(Store& store, const std::string& recordingId, int n, std::int64_t firstMs) {
    for (int i = 0; i < n; ++i) {
      VernaloScreenRecordingEnvelope envelope;
      envelope.windowId = "window-1";
      envelope.mode = "screenshot";
      envelope.events.push_back(
          {2, json::Json{{"wireframes", json::Json::array()}, {"i", i}}, firstMs + i});
      store.bufferRecord(envelope, {recordingId});
    }
    store.io().sync([] {});
  }
};

// How many records of each recording were sent; "twice" counts those sent again.
using Tally = std::map<std::string, int>;
Tally tally(const std::vector<std::string>& sent) {
  Tally out;
  std::map<std::string, int> times;
  for (const auto& record : sent) {
    ++out[record.substr(0, record.find(' '))];
    if (++times[record] == 2) ++out["twice"];
  }
  return out;
}

class DrainProcessChild : public DrainProcessesBase {};

// Run only as the sibling of the test below: queues and uploads kOwn records of its own ("rec-c"),
// then queues kQueuedAtKill more ("rec-cq") and buffers kBufferedAtKill ("rec-cb"), tells what it
// sent, and waits to be killed.
TEST_F(DrainProcessChild, UploadsItsOwnAndIsKilledWithMoreQueuedAndBuffered) {
  const auto side = SiblingSide::ofThisProcess();
  if (!side) GTEST_SKIP() << "runs as a child process only";
  sharedRoot = side->root;
  auto store = makeStore(kLaneA);
  auto drain = makeDrain(store, sender, kLaneA);
  place(store, "rec-c", kOwn, kNowMs - 50'000);
  const auto sent = deliverAll(sender, *drain);
  place(store, "rec-cq", kQueuedAtKill, kNowMs - 40'000);
  bufferOnly(*store, "rec-cb", kBufferedAtKill, kNowMs - 30'000);
  side->say("ready", textOf(sent));
  if (side->await("die")) std::raise(SIGKILL);
}

class DrainProcesses : public DrainProcessesBase {};

TEST_F(DrainProcesses, EachUploadsItsOwnAndAKilledOnesRecordsGoOnceWithTheRunningDrainsNextPass) {
  auto store = makeStore(kLaneA);
  auto drain = makeDrain(store, sender, kLaneA);
  place(store, "rec-p", kOwn, kNowMs - 60'000);

  SiblingProcess child("DrainProcessChild.UploadsItsOwnAndIsKilledWithMoreQueuedAndBuffered",
                       root(), sandbox.root() / "control", "c");
  ASSERT_TRUE(child.reached("ready")) << child.output();
  EXPECT_EQ(tally(linesOf(child.text("ready"))), (Tally{{"rec-c", kOwn}}));
  EXPECT_EQ(tally(deliverAll(sender, *drain)), (Tally{{"rec-p", kOwn}}));

  child.tell("die");
  ASSERT_EQ(child.status(), -1) << child.output();
  EXPECT_EQ(child.sanitizerFindings(), std::vector<std::string>{}) << child.output();
  // The running drain's next pass sends what the killed process had queued and buffered, once.
  EXPECT_EQ(tally(deliverAll(sender, *drain)),
            (Tally{{"rec-cq", kQueuedAtKill}, {"rec-cb", kBufferedAtKill}}));

  // The next start finds nothing left to send.
  VernaloRecordStoreRegistry nextProcess(ids);
  auto next = openStore(kLaneA, sharedTelemetry(), &nextProcess);
  stores.push_back(next);
  auto nextDrain = makeDrain(next, nextSender, kLaneA);
  EXPECT_EQ(tally(deliverAll(nextSender, *nextDrain)), Tally{});
  EXPECT_EQ(counter(Metric::recordsDropped, {{"reason", "write_failed"}}), 0);
}

}  // namespace
}  // namespace vernalo::testing
