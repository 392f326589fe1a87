// What a send pass makes of the queue: the uploads it hands over, what it deletes, keeps or splits
// after each answer, records that contradict their file names, host-session cuts and lanes.
#include "DrainFixture.hpp"

#include "support/common/FaultyFileSystem.hpp"

namespace vernalo::testing {
namespace {

// Built on the fixture without the queued-records observer: placing records tells the controller
// nothing, so a test can fill the queue first and start the pass itself.
class DrainSending : public LaneADrainTest {
 protected:
  // Runs a send pass and waits until the sender holds `uploads` uploads.
  void flushUntil(std::size_t uploads) {
    drainA->requestFlush();
    // The sender keeps answered uploads too, so `uploads` is the total since the test began, not
    // the number this pass adds.
    ASSERT_TRUE(uploadsReach(sender, uploads));
  }
};

// A batch takes at most ten records, so 13 make uploads of 10 and 3. The second follows the first
// answer within the same pass, without another flush request.
TEST_F(DrainSending, ADeliveredBatchIsDeletedAndAFailedOneKeptWithSizeTriggersHeld) {
  const auto names = place(store, "rec-a", 13);
  flushUntil(1);
  // The 2 is the number of sends the answer reports; it comes back as the sum of the attempts
  // histogram.
  sender.settle(0, VernaloShotsAnswer::status(201), 2);
  ASSERT_TRUE(uploadsReach(sender, 2));
  EXPECT_EQ(queued(store), std::vector<std::string>(names.begin() + 10, names.end()));
  EXPECT_EQ(batches("sent"), 1);
  EXPECT_EQ(telemetry.histogram(Metric::uploadAttempts, {{"path", "direct"}})->sum, 2.0);

  // After a failed answer the files must stay for a later pass, while size triggers are held so
  // that newly queued records do not start one at once.
  sender.settle(1, VernaloShotsAnswer::status(500));
  quiesce();
  EXPECT_EQ(queued(store).size(), 3u) << "a 500 keeps the batch";
  EXPECT_EQ(batches("requeued"), 1);
  EXPECT_TRUE(drainA->sizeTriggeredSendsHeld());
  EXPECT_FALSE(drainA->hasBatchesInFlight());
}

TEST_F(DrainSending, TheUploadCarriesTheLastRecordsStateAndTimestamp) {
  setStateTimestamp(kNowMs - 5000);
  place(store, "rec-a", 1);
  // Without this step the second record could reuse the first sample, and the two timestamps could
  // not be told apart.
  advance(2);  // the next write asks for a new sample
  setStateTimestamp(kNowMs - 4000);
  const auto names = place(store, "rec-a", 1, kNowMs - 3000);
  flushUntil(1);
  const auto upload = sender.upload(0);
  ASSERT_EQ(upload.items.size(), 2u);
  EXPECT_EQ(upload.recordingId, "rec-a");
  EXPECT_EQ(upload.items[1].id, "rec-a");
  // names holds only what the second place added, so names[0] is the batch's last record. The
  // upload's state must appear in that file byte for byte.
  const auto stored = read(store->queueURL() / names[0]);
  EXPECT_NE(stored.find(upload.state), std::string::npos) << "the state bytes as stored";
  EXPECT_NE(upload.state.find(std::to_string(kNowMs - 4000)), std::string::npos);
  EXPECT_EQ(upload.messageTimestampMs, kNowMs - 4000);
  EXPECT_EQ(upload.requestId.size(), 36u);
  EXPECT_EQ(upload.bundleId.size(), 36u);
  EXPECT_NE(upload.requestId, upload.bundleId);
  EXPECT_EQ(upload.path, VernaloUploadPath::direct);
}

TEST_F(DrainSending, RecordsNamingAnotherRecordingAreDroppedAndTheRestIsSentInCaptureOrder) {
  // A file of rec-a's name whose content names rec-b, captured before every rec-a record.
  const auto other = place(store, "rec-b", 1, kNowMs - 60'000);
  // Only the recording prefix is exchanged and the rest of the name is kept, so the file is listed
  // as one of rec-a's while its content still names rec-b.
  const auto forged = "rec-a_" + other[0].substr(std::string("rec-b_").size());
  fs::rename(store->queueURL() / other[0], store->queueURL() / forged);
  // Three rec-a records, each with a host state of its own (a new sample per record).
  std::vector<std::string> own;
  // One place call per record, since the state is sampled at the write: the states get the
  // timestamps kNowMs - 10'000 plus 0, 1 and 2, and the upload must carry the one with 2.
  for (int i = 0; i < 3; ++i) {
    advance(2);
    setStateTimestamp(kNowMs - 10'000 + i);
    own.push_back(place(store, "rec-a", 1, kNowMs - 50'000 + (i * 1000))[0]);
  }

  flushUntil(1);
  const auto upload = sender.upload(0);
  ASSERT_EQ(upload.items.size(), 3u);
  std::vector<std::string> sent;
  for (const auto& item : upload.items) {
    EXPECT_EQ(item.id, "rec-a");
    sent.push_back(item.startDate);
  }
  // Sorted with no equal neighbours means strictly rising, so a record sent twice would fail here
  // as well.
  EXPECT_TRUE(std::ranges::is_sorted(sent) && std::ranges::adjacent_find(sent) == sent.end())
      << "the batch keeps capture order: " << sent[0] << ", " << sent[1] << ", " << sent[2];
  EXPECT_NE(upload.state.find(std::to_string(kNowMs - 10'000 + 2)), std::string::npos)
      << "the batch's state is its last record's";
  EXPECT_EQ(upload.messageTimestampMs, kNowMs - 10'000 + 2);
  // The upload is still unanswered at this point, so the file's removal cannot come from a
  // delivery.
  EXPECT_FALSE(fs::exists(store->queueURL() / forged)) << "deleted before the send";
  EXPECT_EQ(dropped("unreadable"), 1);
  EXPECT_EQ(batches("requeued"), 0) << "the batch is not stopped";
  EXPECT_TRUE(log.contains("carried another recording id than their file names"));

  sender.settle(0, VernaloShotsAnswer::status(200));
  quiesce();
  EXPECT_TRUE(queued(store).empty()) << "the lane drained";
}

// rec-a is captured earlier, so its batch comes first. With both its records unreadable nothing is
// left to send, and the pass must go on to rec-b instead of stopping there.
TEST_F(DrainSending, ABatchOfOnlyUnreadableRecordsIsAbandonedAndTheNextFollows) {
  const auto a = place(store, "rec-a", 2);
  const auto b = place(store, "rec-b", 2, kNowMs - 1000);
  // rec-a's records lose their stored state's session id: they cannot be sent.
  for (const auto& name : a) {
    auto text = read(store->queueURL() / name);
    const auto at = text.find("\"sessionId\":\"host-1\"");
    ASSERT_NE(at, std::string::npos);
    // 20 is the length of the text found above, so only the id's value is emptied and the JSON
    // stays well formed.
    text.replace(at, 20, "\"sessionId\":\"\"");
    std::ofstream(store->queueURL() / name, std::ios::binary) << text;
  }
  flushUntil(1);
  EXPECT_EQ(sender.upload(0).recordingId, "rec-b");
  EXPECT_EQ(dropped("unreadable"), 2);
  EXPECT_EQ(batches("abandoned"), 1);
  // rec-a's files are gone, while rec-b's stay because their upload has no answer yet.
  EXPECT_EQ(queued(store), b);
}

// Four records of one recording would fit into one batch of ten; the change of session alone makes
// two uploads, each with the state of its own session.
TEST_F(DrainSending, AHostSessionChangeCutsTheBatch) {
  setHostSession("host-1");
  const auto first = place(store, "rec-a", 2);
  setHostSession("host-2");
  const auto second = place(store, "rec-a", 2, kNowMs - 1000);
  flushUntil(1);
  EXPECT_EQ(sender.upload(0).items.size(), 2u);
  EXPECT_NE(sender.upload(0).state.find("host-1"), std::string::npos);
  sender.settle(0, VernaloShotsAnswer::status(200));
  ASSERT_TRUE(uploadsReach(sender, 2));
  EXPECT_EQ(sender.upload(1).items.size(), 2u);
  EXPECT_NE(sender.upload(1).state.find("host-2"), std::string::npos);
  sender.settle(1, VernaloShotsAnswer::status(200));
  quiesce();
  EXPECT_TRUE(queued(store).empty());
}

// Half of 7 is rounded down, so 3 records go first and the other 4 after their answer. No further
// flush is requested, and the split batch counts once as split while its halves count as sent.
TEST_F(DrainSending, ATooLargeBatchIsSplitInHalvesWithinThePass) {
  place(store, "rec-a", 7);
  flushUntil(1);
  sender.settle(0, VernaloShotsAnswer::status(413));
  ASSERT_TRUE(uploadsReach(sender, 2));
  EXPECT_EQ(sender.upload(1).items.size(), 3u);
  sender.settle(1, VernaloShotsAnswer::status(200));
  ASSERT_TRUE(uploadsReach(sender, 3));
  EXPECT_EQ(sender.upload(2).items.size(), 4u);
  sender.settle(2, VernaloShotsAnswer::status(200));
  quiesce();
  EXPECT_TRUE(queued(store).empty());
  EXPECT_EQ(batches("split"), 1);
  EXPECT_EQ(batches("sent"), 2);
}

TEST_F(DrainSending, WifiOnlyOnAnUndeterminedNetworkDefersTheBatch) {
  wifiOnly = true;
  // 2 makes isMetered answer with no value; under wifi-only this must hold the batch back just as
  // a metered network would.
  metered = 2;
  place(store, "rec-a", 3);
  drainA->requestFlush();
  // No upload is expected, so there is no count to wait for; the steps are simply run to their
  // end.
  quiesce();
  EXPECT_EQ(sender.count(), 0u);
  EXPECT_EQ(batches("deferred"), 1);
  EXPECT_EQ(queued(store).size(), 3u);
  EXPECT_EQ(flushesScheduled.load(), 1) << "the periodic flush retries";
}

TEST_F(DrainSending, RecordsOfOneLaneNeverGoToAnotherLanesSender) {
  auto storeB = makeStore(kLaneB);
  HeldShotsSender senderB;
  // The last argument leaves the caps to lane A's controller; this one only sends.
  auto drainB = makeDrain(storeB, senderB, kLaneB, false);
  place(store, "rec-a", 2);
  place(storeB, "rec-b", 3);
  drainB->requestFlush();
  ASSERT_TRUE(uploadsReach(senderB, 1));
  drainA->requestFlush();
  ASSERT_TRUE(uploadsReach(sender, 1));
  EXPECT_EQ(senderB.upload(0).recordingId, "rec-b");
  EXPECT_EQ(senderB.upload(0).items.size(), 3u);
  EXPECT_EQ(sender.upload(0).recordingId, "rec-a");
  EXPECT_EQ(sender.upload(0).items.size(), 2u);
  senderB.settle(0, VernaloShotsAnswer::status(200));
  // Only lane B's upload is answered, so its queue empties while lane A's two records wait for
  // their own answer.
  quiesce();
  EXPECT_TRUE(queued(storeB).empty());
  EXPECT_EQ(queued(store).size(), 2u);
}

// The settings allow 168 hours, so records of 169 hours are dropped by the send pass itself, with
// no separate caps pass. The fresh ones remain queued because their upload is still held.
TEST_F(DrainSending, ASendPassEvictsWhatTheCapsDrop) {
  place(store, "old", 2, kNowMs - 169LL * 3'600'000);  // older than 168 hours
  const auto fresh = place(store, "rec-a", 2);
  flushUntil(1);
  EXPECT_EQ(dropped("age_cap"), 2);
  EXPECT_EQ(queued(store), fresh);
  EXPECT_EQ(sender.upload(0).recordingId, "rec-a");
}

TEST_F(DrainSending, ASendPassReadsNoRecordTheCapsDropAndNoModeItReadBefore) {
  // A long queue must shrink before its records are read one by one on the store's queue, and a
  // record's declared mode never changes, so later passes read only what they have not seen.
  auto disk = std::make_shared<FaultyFileSystem>();
  // Installed before the records are placed, so the count covers reads made while placing; the
  // baseline below takes those out.
  ScopedFileSystem installed(disk);
  place(store, "old", 2, kNowMs - 169LL * 3'600'000);  // older than 168 hours
  place(store, "rec-a", 2);
  const auto reads = [&] { return disk->calls(platform::FileOperation::read); };
  const int before = reads();
  flushUntil(1);
  EXPECT_EQ(dropped("age_cap"), 2);
  // Two mode reads and two batch reads; reading the old records as well would add to the four.
  EXPECT_EQ(reads() - before, 4) << "the fresh records' modes, then their batch; never the old";

  // A 500 keeps both records, so the next pass meets the same files with their modes already known
  // and reads each once, for the batch.
  sender.settle(0, VernaloShotsAnswer::status(500));
  quiesce();
  const int second = reads();
  flushUntil(2);
  EXPECT_EQ(reads() - second, 2) << "only the batch is read again";
  EXPECT_EQ(sender.upload(1).recordingId, "rec-a");
}

}  // namespace
}  // namespace vernalo::testing
