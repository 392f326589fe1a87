// Judging stored records against what the service asks: each record keeps the privacy it was made
// under; a judgement deletes the looser ones wherever they wait, counts them by field, and every
// listing of the queue waits behind it.
#include <cerrno>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "StoreFixture.hpp"
#include "recording/control/VernaloScreenRecordingSessionSnapshot.hpp"
#include "support/common/FaultyFileSystem.hpp"

namespace vernalo::testing {
namespace {

using Snapshot = VernaloScreenRecordingSessionSnapshot;
using Looser = Store::LooserRecords;

Snapshot defaultsPrivacy() { return Snapshot::of(VernaloScreenRecordingSettings::defaults()); }
Snapshot maskAll() {
  auto s = defaultsPrivacy();
  s.privacyText = VernaloScreenRecordingTextPrivacy::maskAll;
  return s;
}
// Less privacy than the defaults: a class shown that the defaults do not name.
Snapshot unmaskingABanner() {
  auto s = defaultsPrivacy();
  s.unmaskViewClasses = {"Shop.BannerView"};
  return s;
}

class RecordStoreLooserRecords : public StoreTest {
 protected:
  // Hands the store a judgement against `asked`; its outcome once it has run.
  static std::future<Looser> judge(const std::shared_ptr<Store>& store, const Snapshot& asked,
                                   bool recording = true) {
    auto judged = std::make_shared<std::promise<Looser>>();
    store->deleteLooserRecords(asked, recording,
                               [judged](Looser deleted) { judged->set_value(std::move(deleted)); });
    return judged->get_future();
  }
  // What the upload's read of the queued record `name` hands out.
  static std::optional<std::string> readQueued(const std::shared_ptr<Store>& store,
                                               std::string name) {
    std::promise<std::optional<std::string>> read;
    store->readQueuedRecord(std::move(name), [&read](std::optional<std::string> bytes) {
      read.set_value(std::move(bytes));
    });
    return read.get_future().get();
  }
  static std::set<std::string> recordingsIn(const std::vector<VernaloQueuedRecord>& records) {
    std::set<std::string> ids;
    for (const auto& record : records) ids.insert(record.recordingId);
    return ids;
  }
};

// Three records still waiting for their host state when the answer comes: one made under the
// defaults, one as the answer asks, one without its privacy. The judgement waits behind their
// writes, and a listing asked for meanwhile waits behind the judgement: it never sees the two that
// go.
TEST_F(RecordStoreLooserRecords, AListingWaitsBehindAJudgementBehindTheWritesBeforeIt) {
  auto store = makeStore();
  store->prepare();
  settle(store);
  store->bufferRecord(envelope(1000), stamp("defaults"), defaultsPrivacy());
  store->bufferRecord(envelope(1001), stamp("asked"), maskAll());
  store->bufferRecord(envelope(1002), stamp("unlabelled"));
  store->flushBufferToQueue();
  auto judged = judge(store, maskAll());
  std::promise<std::vector<VernaloQueuedRecord>> listed;
  store->listQueue([&listed](std::vector<VernaloQueuedRecord> records) {
    listed.set_value(std::move(records));
  });
  auto listing = listed.get_future();
  settle(store);
  EXPECT_EQ(listing.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  ASSERT_EQ(askCount(), 1U);

  answer(0, kFullState);
  settle(store);
  ASSERT_EQ(listing.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(recordingsIn(listing.get()), std::set<std::string>{"asked"});
  const auto deleted = judged.get();
  EXPECT_EQ(deleted.deleted, 2);
  EXPECT_EQ(
      deleted.byMode,
      (std::map<VernaloScreenRecordingMode, int>{{VernaloScreenRecordingMode::screenshot, 2}}));
  EXPECT_EQ(deleted.byField,
            (std::map<std::string, int, std::less<>>{{"privacyText", 1}, {"unlabelled", 1}}));
  EXPECT_EQ(telemetry.counter(VernaloScreenRecordingTelemetry::Metric::recordsDropped,
                              {{"reason", "looser_privacy"}}),
            2);
  // The kept record carries the privacy it was made under.
  const auto kept = names(store->queueURL());
  ASSERT_EQ(kept.size(), 1U);
  EXPECT_EQ(Snapshot::fromJson(object(store->queueURL() / kept[0])["privacy"]), maskAll());
}

// Records of every buffer of the lane and of its queue, judged by what each carries.
TEST_F(RecordStoreLooserRecords, EachRecordIsJudgedByThePrivacyItCarries) {
  struct Case {
    const char* name;
    std::optional<json::Json> privacy;  // none: no "privacy" key
    Snapshot asked;
    bool recording;
    std::optional<std::string> deletedFor;  // none: kept
  };
  auto unreadable = defaultsPrivacy().toJson();
  unreadable.erase("privacyMaskTags");
  const Case cases[]{
      {"as asked", maskAll().toJson(), maskAll(), true, std::nullopt},
      {"looser", defaultsPrivacy().toJson(), maskAll(), true, "privacyText"},
      {"an older version's, against the defaults", std::nullopt, defaultsPrivacy(), true,
       std::nullopt},
      {"an older version's, against more", std::nullopt, maskAll(), true, "unlabelled"},
      {"an older version's, against less than the defaults", std::nullopt, unmaskingABanner(), true,
       std::nullopt},
      {"a privacy that cannot be read", unreadable, defaultsPrivacy(), true, "unreadable"},
      {"recording off", maskAll().toJson(), defaultsPrivacy(), false, "enabled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(base());
    auto store = makeStore();
    store->prepare();
    settle(store);
    auto record = *json::parse(recordText("rec", {{"sessionId", "host-1"}, {"k", 1}}, false));
    if (c.privacy) record["privacy"] = *c.privacy;
    // One in the lane's queue, one in the buffer of an earlier process of the lane, one in this
    // store's own buffer.
    const std::vector<fs::path> files{
        store->queueURL() / "rec_0190a000-0000-7000-8000-000000000011.json",
        base() / "buffers" / (kLaneL.id() + "_0190a000-0000-7000-8000-0000000000d1") /
            "rec_0190a000-0000-7000-8000-000000000012.json",
        store->bufferURL() / "rec_0190a000-0000-7000-8000-000000000013.json"};
    for (const auto& file : files) writeFile(file, *json::encode(record));
    for (const auto& file : files)
      fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    auto judged = judge(store, c.asked, c.recording);
    settle(store);
    const auto outcome = judged.wait_for(std::chrono::seconds(0)) == std::future_status::ready
                             ? std::optional<Looser>(judged.get())
                             : std::nullopt;
    ASSERT_TRUE(outcome);
    for (const auto& file : files) EXPECT_EQ(fs::exists(file), !c.deletedFor) << file;
    if (c.deletedFor) {
      EXPECT_EQ(outcome->deleted, 3);
      EXPECT_EQ(outcome->byField.at(*c.deletedFor), 3);
    } else {
      EXPECT_EQ(outcome->deleted, 0);
    }
  }
}

// A record whose read is refused at the judgement (EACCES, EPERM) is kept, as the store's readers
// keep it, and judged once it can be read: by the read that would hand it to an upload, or by a
// later judgement, which applies the earlier one too.
TEST_F(RecordStoreLooserRecords, ARecordRefusedAtTheJudgementIsJudgedOnceItCanBeRead) {
  struct Case {
    const char* name;
    int error;
    Snapshot made;
    bool judgedAgain;  // a later judgement against the defaults reads it first
    bool deleted;
  };
  const Case cases[]{
      {"looser, refused with EACCES, then read", EACCES, defaultsPrivacy(), false, true},
      {"looser, refused with EPERM, then read", EPERM, defaultsPrivacy(), false, true},
      {"looser, then judged again against less", EACCES, defaultsPrivacy(), true, true},
      {"as asked, then read", EACCES, maskAll(), false, false},
      {"as asked, then judged again", EPERM, maskAll(), true, false},
  };
  const std::string name = "rec_0190a000-0000-7000-8000-000000000011.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(base());
    const auto looserBefore = dropped("looser_privacy");
    auto store = makeStore();
    store->prepare();
    settle(store);
    auto record = *json::parse(recordText("rec", {{"sessionId", "host-1"}, {"k", 1}}, false));
    record["privacy"] = c.made.toJson();
    const std::string bytes = *json::encode(record);
    const auto file = store->queueURL() / name;
    writeFile(file, bytes);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);

    auto disk = std::make_shared<FaultyFileSystem>();
    {
      ScopedFileSystem installed(disk);
      disk->failNth(platform::FileOperation::read, 1, c.error);
      auto judged = judge(store, maskAll());
      settle(store);
      ASSERT_EQ(judged.wait_for(std::chrono::seconds(0)), std::future_status::ready);
      EXPECT_EQ(judged.get().deleted, 0);
    }
    EXPECT_TRUE(fs::exists(file)) << "a record refused for now is kept";
    EXPECT_TRUE(log.contains(
        "Screen recording stored record not readable yet, kept to be judged once read: " + name));
    EXPECT_EQ(dropped("looser_privacy"), looserBefore);

    if (c.judgedAgain) {
      auto judged = judge(store, defaultsPrivacy());
      settle(store);
      ASSERT_EQ(judged.wait_for(std::chrono::seconds(0)), std::future_status::ready);
      EXPECT_EQ(judged.get().deleted, c.deleted ? 1 : 0);
    }
    const auto read = readQueued(store, name);
    EXPECT_EQ(fs::exists(file), !c.deleted);
    EXPECT_EQ(read, c.deleted ? std::nullopt : std::optional<std::string>(bytes));
    EXPECT_EQ(dropped("looser_privacy"), looserBefore + (c.deleted ? 1 : 0));
    if (c.deleted) {
      EXPECT_TRUE(log.contains("looser privacy than the service asks (privacyText 1)"));
    }
  }
}

}  // namespace
}  // namespace vernalo::testing
