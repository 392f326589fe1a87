// A burst of requests for the event queue keeps a bounded number of them on the client's road; the
// rest wait in order, unanswered, and are let in as earlier ones are answered, each answer only
// once its record is durable.

#include "client/BundleAdmission.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "client/ClientTestSupport.hpp"
#include "events/storage/BatchEventStorage.hpp"
#include "support/common/FaultyFileSystem.hpp"

namespace vernalo::testing {
namespace {

TEST(BundleAdmission, TakesAPlaceAtOnceOnlyWhileOneIsFreeAndNeverAheadOfTheWaiting) {
  BundleAdmission admission(2);
  EXPECT_TRUE(admission.tryEnter());
  std::vector<int> ran;
  admission.enter([&ran] { ran.push_back(1); });
  EXPECT_FALSE(admission.tryEnter()) << "both places are taken";
  admission.enter([&ran] { ran.push_back(2); });
  EXPECT_EQ(admission.waiting(), 1u);
  admission.leave();
  EXPECT_EQ(ran, (std::vector<int>{1, 2})) << "the place went to the one waiting";
  EXPECT_FALSE(admission.tryEnter());
  admission.leave();
  EXPECT_TRUE(admission.tryEnter()) << "a place freed with nobody waiting";
  EXPECT_EQ(admission.inside(), 2u);
  EXPECT_EQ(admission.mostInside(), 2u);
}

TEST(BundleAdmission, LetsInUpToItsBoundAndThenTheOldestWaitingPerLeave) {
  BundleAdmission admission(2);
  std::vector<int> ran;
  for (int i = 0; i < 5; ++i) admission.enter([&ran, i] { ran.push_back(i); });
  EXPECT_EQ(ran, (std::vector<int>{0, 1}));
  EXPECT_EQ(admission.inside(), 2u);
  EXPECT_EQ(admission.waiting(), 3u);

  admission.leave();
  admission.leave();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3})) << "each leave lets in the oldest waiting";
  EXPECT_EQ(admission.inside(), 2u);
  admission.leave();
  admission.leave();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(admission.inside(), 1u) << "a leave with nobody waiting frees a place";
  admission.leave();
  admission.leave();
  EXPECT_EQ(admission.inside(), 0u) << "a leave without an entry never goes below zero";
  EXPECT_EQ(admission.mostInside(), 2u);
  EXPECT_EQ(BundleAdmission(0).bound(), BundleAdmission::kDefaultBound);
}

class BundleAdmissionRoadTest : public ClientTest {
 protected:
  BundleAdmissionRoadTest() {
    setBatching(true);
    openSession("tok-live");
    // The queue is made and settled before the test holds its disk.
    (void)storage.getAllEvents();
  }
};

TEST_F(BundleAdmissionRoadTest, ABurstOnAHeldDiskKeepsTheBoundAndIsAnsweredInOrderOnceDurable) {
  constexpr int kEvents = 40;
  for (const std::size_t bound : {std::size_t{1}, std::size_t{4}}) {
    SCOPED_TRACE(bound);
    auto disk = std::make_shared<FaultyFileSystem>();
    ScopedFileSystem installed(disk);
    std::promise<void> opened;
    disk->beforeEachWrite([writes = opened.get_future().share()] { writes.wait(); });
    admissionBound = bound;
    makeClient();

    std::mutex mutex;
    std::vector<int> answered;
    std::multiset<std::string> bodies;  // as encoded by the caller
    for (int i = 0; i < kEvents; ++i) {
      EventRequest event;
      // Bodies alike and unlike, so the waiting ones pack against more than one reference.
      event.name =
          "burst-" + std::to_string(i) +
          std::string(static_cast<std::size_t>(i % 7) * 40, static_cast<char>('a' + i % 3));
      bodies.insert(TokenAwareAPIClient::encodeBody(event).value());
      api->eventRequest(event, [&mutex, &answered, i](ApiResult<APICommonResponse> result) {
        EXPECT_TRUE(result);
        std::lock_guard lock(mutex);
        answered.push_back(i);
      });
    }
    const BundleAdmission& admission = client->bundleAdmission();
    ASSERT_TRUE(eventually([&] { return admission.inside() == bound; }));
    EXPECT_EQ(admission.waiting(), kEvents - bound) << "the rest wait, unanswered, in memory";
    drainMain();
    {
      std::lock_guard lock(mutex);
      EXPECT_TRUE(answered.empty()) << "nothing is answered before its record is durable";
    }

    opened.set_value();
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(mutex);
      return answered.size() == kEvents;
    }));
    EXPECT_EQ(admission.mostInside(), bound);
    // A slot is left right after its answer is posted to the main queue, so the last one may
    // still be held when the last answer is seen.
    EXPECT_TRUE(eventually([&] { return admission.inside() == 0u; }));
    // Let in first come first: event j enters only after j - bound + 1 answers were posted to the
    // main queue, so no answer comes ahead of its place by the bound or more. (An admitted request
    // that stalls may be answered any number of places late while the others cycle past it.)
    for (int place = 0; place < kEvents; ++place) {
      EXPECT_LT(answered[place] - place, static_cast<int>(bound))
          << "event " << answered[place] << " answered at " << place;
    }
    // Every answered record survives a power cut.
    disk->powerCut();
    auto reloaded =
        BatchEventStorage::create(BatchStorageConfiguration{}, platform::Sandbox::caches());
    // Each stored exactly as its caller encoded it, whether it waited in the line or not.
    std::multiset<std::string> stored;
    for (const auto& record : reloaded->getAllEvents()) stored.insert(record.payload);
    EXPECT_EQ(stored, bodies);
    (void)storage.removeAll();
    testing::drain(client->executionQueue());
  }
}

}  // namespace
}  // namespace vernalo::testing
