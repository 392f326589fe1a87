// The outcome policy: how answers are read and what becomes of a batch's files.
#include <gtest/gtest.h>

#include "recording/upload/VernaloUploadOutcomePolicy.hpp"

namespace vernalo {
namespace {

using Policy = VernaloUploadOutcomePolicy;
using Disposition = Policy::Disposition;
using Result = VernaloScreenRecordingTelemetry::UploadResult;
using Metric = VernaloScreenRecordingTelemetry::Metric;

// Names run from rec_0.json to rec_(n-1).json, so files(3) gives rec_0, rec_1 and rec_2. Two calls
// with the same n give equal lists, which lets a test pass one list to the policy and compare the
// fate with another. Zero gives an empty list.
std::vector<std::string> files(std::size_t n) {
  std::vector<std::string> made;
  for (std::size_t i = 0; i < n; ++i) made.push_back("rec_" + std::to_string(i) + ".json");
  return made;
}

// The value is fixed at 1 because the metric counts batches, not files: a batch of seven still
// adds one. Both labels must match for two counters to compare equal.
VernaloUploadCounter batchCounter(const char* result, const char* path) {
  return {Metric::uploadBatchTotal, {{"result", result}, {"path", path}}, 1};
}

// The rows sit on the edges of each range: 199 and 300 lie just outside success and are retried,
// while 400 and 499 bound the terminal range. Inside that range 401, 408, 413 and 429 each have an
// answer of their own, so a plain 4xx rule would break this table. Status 0 is retried as well.
TEST(UploadOutcomePolicy, AnswersAreClassifiedByTheirStatusOrKind) {
  struct Case {
    VernaloShotsAnswer answer;
    Disposition disposition;
  };
  const std::vector<Case> cases{
      {VernaloShotsAnswer::status(200), Disposition::delivered},
      {VernaloShotsAnswer::status(299), Disposition::delivered},
      {VernaloShotsAnswer::status(199), Disposition::retry},
      {VernaloShotsAnswer::status(300), Disposition::retry},
      {VernaloShotsAnswer::status(401), Disposition::unauthorized},
      {VernaloShotsAnswer::status(403), Disposition::terminal},
      {VernaloShotsAnswer::status(400), Disposition::terminal},
      {VernaloShotsAnswer::status(499), Disposition::terminal},
      {VernaloShotsAnswer::status(408), Disposition::retry},
      {VernaloShotsAnswer::status(429), Disposition::retry},
      {VernaloShotsAnswer::status(413), Disposition::split},
      {VernaloShotsAnswer::status(500), Disposition::retry},
      {VernaloShotsAnswer::status(503), Disposition::retry},
      {VernaloShotsAnswer::status(0), Disposition::retry},
      {VernaloShotsAnswer::transportFailure(true), Disposition::retry},
      {VernaloShotsAnswer::transportFailure(false), Disposition::retry},
      {VernaloShotsAnswer::overBundleCap(), Disposition::split},
  };
  // The description is printed on a mismatch, since the loop would otherwise not tell which row
  // failed.
  for (const auto& c : cases) {
    EXPECT_EQ(Policy::classify(c.answer), c.disposition) << c.answer.description();
  }
}

// Classification alone does not settle the fate. Both transport failures classify as retry, yet
// the one made with true is deferred without a hold and the one made with false is requeued with a
// hold. A 401 has its own disposition but ends like a retry. Answers that split a batch are left
// to a test of their own, because they keep the files and still continue draining.
TEST(UploadOutcomePolicy, EachAnswerGivesItsFate) {
  const auto seven = files(7);
  struct Case {
    VernaloShotsAnswer answer;
    Result result;
    // Chooses between two whole outcomes: true expects all seven files in deleted and none in
    // kept, false the reverse. No row expects a batch to be divided between the two lists.
    bool deletesAll;
    bool continues;
    bool holds;
  };
  const std::vector<Case> cases{
      {VernaloShotsAnswer::status(200), Result::sent, true, true, false},
      {VernaloShotsAnswer::status(299), Result::sent, true, true, false},
      {VernaloShotsAnswer::status(300), Result::requeued, false, false, true},
      {VernaloShotsAnswer::status(199), Result::requeued, false, false, true},
      {VernaloShotsAnswer::status(401), Result::requeued, false, false, true},
      {VernaloShotsAnswer::status(408), Result::requeued, false, false, true},
      {VernaloShotsAnswer::status(429), Result::requeued, false, false, true},
      {VernaloShotsAnswer::status(500), Result::requeued, false, false, true},
      {VernaloShotsAnswer::status(503), Result::requeued, false, false, true},
      {VernaloShotsAnswer::transportFailure(false), Result::requeued, false, false, true},
      {VernaloShotsAnswer::transportFailure(true), Result::deferred, false, false, false},
      {VernaloShotsAnswer::status(403), Result::terminal, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.description());
    const auto fate = Policy::fate(seven, c.answer, 3, VernaloUploadPath::bundle);
    EXPECT_EQ(fate.result, c.result);
    EXPECT_EQ(fate.deleted, c.deletesAll ? seven : std::vector<std::string>{});
    EXPECT_EQ(fate.kept, c.deletesAll ? std::vector<std::string>{} : seven);
    EXPECT_EQ(fate.continueDraining, c.continues);
    EXPECT_EQ(fate.holdsSizeTriggeredSends, c.holds);
    // The attempt number passed in comes back unchanged, neither raised by a requeue nor reset by
    // a delivery.
    EXPECT_EQ(fate.attempts, 3);
    EXPECT_TRUE(fate.split.empty());
    // Exactly one batch counter, always last.
    ASSERT_FALSE(fate.counters.empty());
    EXPECT_EQ(fate.counters.back(), batchCounter(rawValue(c.result), "bundle"));
    // A terminal fate carries a dropped-records counter ahead of the batch counter, hence two; the
    // other results in this table carry the batch counter alone.
    EXPECT_EQ(fate.counters.size(), c.result == Result::terminal ? 2u : 1u);
  }
}

TEST(UploadOutcomePolicy, AForbiddenBatchIsDeletedAndCountedAsTerminalDrops) {
  // Comparing the whole Fate pins the counter order too. The drop counter has the value 7, one for
  // each file, while the batch counter beside it stays at 1.
  const auto fate =
      Policy::fate(files(7), VernaloShotsAnswer::status(403), 1, VernaloUploadPath::direct);
  EXPECT_EQ(fate, (Policy::Fate{Result::terminal,
                                files(7),
                                {},
                                {{Metric::recordsDropped, {{"reason", "terminal"}}, 7},
                                 batchCounter("terminal", "direct")},
                                1,
                                false,
                                false,
                                {}}));
}

// A server's 413 and the bundle cap must lead to the same fate, so both run through the same
// checks.
TEST(UploadOutcomePolicy, TooLargeBatchesSplitInHalvesDownToSingleRecords) {
  for (const VernaloShotsAnswer& answer :
       {VernaloShotsAnswer::status(413), VernaloShotsAnswer::overBundleCap()}) {
    SCOPED_TRACE(answer.description());
    const auto seven = files(7);
    const auto fate = Policy::fate(seven, answer, 0, VernaloUploadPath::bundle);
    EXPECT_EQ(fate.result, Result::split);
    // Splitting removes nothing: the files stay in kept and also appear, divided, in split.
    // Draining continues so that the halves can be sent.
    EXPECT_TRUE(fate.deleted.empty());
    EXPECT_EQ(fate.kept, seven);
    EXPECT_TRUE(fate.continueDraining);
    EXPECT_FALSE(fate.holdsSizeTriggeredSends);
    // Seven halves to 7 / 2 = 3, so the first part takes indexes 0 to 2 and the second the
    // remaining four, in their original order.
    EXPECT_EQ(fate.split,
              (std::vector<std::vector<std::string>>{{seven.begin(), seven.begin() + 3},
                                                     {seven.begin() + 3, seven.end()}}));
    EXPECT_EQ(fate.counters, std::vector<VernaloUploadCounter>{batchCounter("split", "bundle")});

    // One file cannot be halved, so the same answer becomes terminal: the file is deleted and
    // counted as one dropped record. Without this end a record that is too large would be split or
    // resent without limit.
    const auto single = Policy::fate(files(1), answer, 0, VernaloUploadPath::bundle);
    EXPECT_EQ(single.result, Result::terminal);
    EXPECT_EQ(single.deleted, files(1));
    EXPECT_FALSE(single.continueDraining);
    EXPECT_EQ(single.counters.front(),
              (VernaloUploadCounter{Metric::recordsDropped, {{"reason", "terminal"}}, 1}));
  }
}

// With nine files the cut falls at 9 / 2 = 4, giving four and then five. Two is the smallest batch
// whose halves both hold a file.
TEST(UploadOutcomePolicy, HalvesPutTheSmallerHalfFirst) {
  const auto nine = files(9);
  const auto [first, second] = Policy::halve(nine);
  EXPECT_EQ(first, (std::vector<std::string>{nine.begin(), nine.begin() + 4}));
  EXPECT_EQ(second, (std::vector<std::string>{nine.begin() + 4, nine.end()}));
  const auto [a, b] = Policy::halve(files(2));
  EXPECT_EQ(a.size(), 1u);
  EXPECT_EQ(b.size(), 1u);
}

// Zero attempts are reported because the caller passed zero. The final check ties the two routes
// together: a batch deferred directly and one whose transport failure was made with true must give
// equal fates.
TEST(UploadOutcomePolicy, DeferredKeepsEverythingWithoutHolding) {
  const auto fate = Policy::deferred(files(3), 0, VernaloUploadPath::direct);
  EXPECT_EQ(fate, (Policy::Fate{Result::deferred,
                                {},
                                files(3),
                                {batchCounter("deferred", "direct")},
                                0,
                                false,
                                false,
                                {}}));
  EXPECT_EQ(Policy::fate(files(3), VernaloShotsAnswer::transportFailure(true), 0,
                         VernaloUploadPath::direct),
            fate);
}

// An empty batch is not a special case: a 204 counts as delivered, the batch counter still goes up
// by one, and draining continues although there was nothing to delete.
TEST(UploadOutcomePolicy, AnEmptyDeliveredBatchStillCountsOneSentBatch) {
  const auto fate = Policy::fate({}, VernaloShotsAnswer::status(204), 1, VernaloUploadPath::direct);
  EXPECT_TRUE(fate.deleted.empty());
  EXPECT_TRUE(fate.continueDraining);
  EXPECT_EQ(fate.counters, std::vector<VernaloUploadCounter>{batchCounter("sent", "direct")});
}

}  // namespace
}  // namespace vernalo
