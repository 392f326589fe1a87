// Nothing recorded under looser privacy than the service asks leaves the device: the answers an
// install hears until upload opens judge every stored record of the lane, whoever made it (this
// install, an earlier install of the process, a process that ended before any answer), and delete
// the looser ones; a record no looser stays.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CaptureRig.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "recording/control/VernaloScreenRecordingSessionSnapshot.hpp"
#include "support/common/Eventually.hpp"

namespace vernalo::testing {
namespace {

using Snapshot = VernaloScreenRecordingSessionSnapshot;
using Text = VernaloScreenRecordingTextPrivacy;

class LooserRecordsTest : public CaptureRig {
 public:
  // Deleted for looser privacy, as the live install counted them.
  std::int64_t deletedAsLooser() const {
    return integration->live()->telemetry().counter(
        Telemetry::Metric::recordsDropped,
        {{"reason", rawValue(Telemetry::RecordDropReason::looserPrivacy)}});
  }
  // The service's answer: text masked everywhere and the host's card class masked.
  static VernaloScreenRecordingSettings maskingTheCard() {
    VernaloScreenRecordingSettings settings;
    settings.privacyText = Text::maskAll;
    settings.privacyMaskViewClasses = {"Shop.LoyaltyCardView"};
    return settings;
  }
  // A buffer of this lane left by an earlier process (a generation this process never minted).
  fs::path deadBuffer() const {
    return root() / "screenrecording" / "buffers" /
           (kCurrentLane.id() + "_0190a5c4-1e00-7000-8000-0000000000a1");
  }
  // Writes one record file into a buffer of this lane left by an earlier process (a generation
  // this process never minted), holding `privacy` as the privacy it was made under (none: a
  // record of an older version).
  void plantDeadRecord(const std::string& recordingId, const std::optional<Snapshot>& privacy) {
    const auto buffer = deadBuffer();
    fs::create_directories(buffer);
    json::Json record{
        {"event", "$snapshot"},
        {"properties",
         {{"$snapshot_source", "mobile"},
          {"$snapshot_data",
           json::Json::array(
               {{{"type", 4}, {"data", {{"width", 390}, {"height", 844}}}, {"timestamp", 1'000}}})},
          {"$session_id", recordingId},
          {"$window_id", "0190a5c4-1e00-7000-8000-0000000000b2"},
          {"mode", "screenshot"},
          {"$sr_schema_version", 1}}},
        {"state", {{"sessionId", "host-earlier"}}},
        {"sessionInherited", false}};
    if (privacy) record["privacy"] = privacy->toJson();
    // Made now: a record past its age would go for that.
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const auto name = recordingId + "_" + ids.generate(now) + ".json";
    ASSERT_TRUE(platform::FileSystem::shared()->writeAtomically(buffer / name, record.dump(),
                                                                platform::kOwnerOnlyFileMode));
  }
};

// Install, stop, install again: the first install heard no answer, so its screenshots wait in the
// lane's queue with upload never opened. The second install's first answer opens upload and
// judges them: asking for wireframes deletes them before any listing of the queue sees them;
// asking for the defaults keeps them.
TEST_F(LooserRecordsTest, AnEarlierInstallsRecordsAreJudgedByTheNextInstallsFirstAnswer) {
  struct Case {
    const char* name;
    VernaloScreenRecordingSettings answer;
    bool kept;
  };
  const Case cases[]{{"wireframes", asking(Mode::wireframe), false},
                     {"the defaults", VernaloScreenRecordingSettings::defaults(), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    installFresh();
    const auto first = integration->live()->sessionIdentity().current();
    ASSERT_TRUE(first);
    pass();
    backgroundAndBack();
    const auto second = integration->live()->sessionIdentity().current();
    pass();
    ASSERT_TRUE(eventually([&] {
      settle();
      return recordsOf({*first, *second}) >= 2U;
    }));
    stopAndSettle();
    const auto stored = recordsOf({*first, *second});
    ASSERT_GE(stored, 2U) << "the unanswered install's records wait in the queue";

    install();
    const auto live = integration->live();
    ASSERT_TRUE(live);
    integration->noteConfigResponseArrived(c.answer, 0);
    EXPECT_TRUE(live->gate().uploadAllowed());
    // A pass the answer lets send lists the queue at once; its listing comes behind the judgement.
    auto listed = std::make_shared<std::promise<std::vector<VernaloQueuedRecord>>>();
    live->store().listQueue([listed](std::vector<VernaloQueuedRecord> records) {
      listed->set_value(std::move(records));
    });
    auto listing = listed->get_future();
    ASSERT_TRUE(eventually([&] {
      settle();
      return listing.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    std::size_t earlierListed = 0;
    for (const auto& record : listing.get()) {
      earlierListed += record.recordingId == *first || record.recordingId == *second;
    }
    if (c.kept) {
      EXPECT_EQ(earlierListed, stored);
      EXPECT_EQ(recordsOf({*first, *second}), stored);
      EXPECT_EQ(deletedAsLooser(), 0);
    } else {
      EXPECT_EQ(earlierListed, 0U);
      EXPECT_EQ(recordsOf({*first, *second}), 0U);
      EXPECT_GE(deletedAsLooser(), static_cast<std::int64_t>(stored));
      EXPECT_GE(log.count("stored records made under looser privacy than the service asks (mode "),
                1);
    }
    shutDown();
    fs::remove_all(root() / "screenrecording");
  }
}

// A process that ended before any answer left its buffer: the next start recovers the records into
// the lane's queue, and its first answer judges them. A record made under the defaults and one that
// carries no privacy (an older version's) are looser than masking all text and the card's class;
// one made under that privacy, or a stricter one, stays.
TEST_F(LooserRecordsTest, RecordsOfAProcessThatEndedBeforeAnyAnswerAreJudgedOnceRecovered) {
  offline = true;  // nothing is sent: what stays is seen on disk
  auto stricter = Snapshot::of(maskingTheCard());
  stricter.maskViewClasses.push_back("Shop.AddressView");
  plantDeadRecord("made-under-defaults", Snapshot::of(VernaloScreenRecordingSettings::defaults()));
  plantDeadRecord("made-by-an-older-version", std::nullopt);
  plantDeadRecord("made-as-asked", Snapshot::of(maskingTheCard()));
  plantDeadRecord("made-stricter", stricter);
  makeIntegration();
  install();
  ASSERT_TRUE(eventually([&] {
    settle();
    std::error_code error;
    return !fs::exists(deadBuffer(), error) || fs::is_empty(deadBuffer(), error);
  })) << "the start recovers the earlier process's buffer";
  EXPECT_EQ(recordsOf({"made-under-defaults", "made-by-an-older-version"}), 2U);

  integration->noteConfigResponseArrived(maskingTheCard(), 0);
  EXPECT_TRUE(eventually([&] {
    settle();
    return recordsOf({"made-under-defaults", "made-by-an-older-version"}) == 0U;
  }));
  EXPECT_EQ(recordsOf({"made-as-asked", "made-stricter"}), 2U);
  // With whatever this install recorded before the answer, under the defaults.
  EXPECT_GE(deletedAsLooser(), 2);
  EXPECT_TRUE(
      log.contains("stored records made under looser privacy than the service asks "
                   "(privacyText "));
  EXPECT_TRUE(log.contains(", unlabelled 1)"));
}

}  // namespace
}  // namespace vernalo::testing
