// The old lanes' drains of an install: none is made while the install is built; a lane's drain is
// made once a trigger finds its records, which then go to that lane's service, and a lane whose
// records come later is drained at the next trigger (a closed install's commit of its buffer is
// one).

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IntegrationRig.hpp"
#include "platform/dispatch/Clock.hpp"
#include "recording/store/VernaloRecordStoreNames.hpp"
#include "support/common/Eventually.hpp"

namespace vernalo::testing {
namespace {

// What the lanes' transports were handed: for each request, the endpoint of the lane it went to
// (empty for the current lane) and its body.
struct Sent {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> requests;

  std::vector<std::string> endpoints() {
    std::lock_guard guard(mutex);
    std::vector<std::string> out;
    for (const auto& request : requests) out.push_back(request.first);
    return out;
  }
  bool carried(const std::string& endpoint, const std::string& text) {
    std::lock_guard guard(mutex);
    for (const auto& [to, body] : requests) {
      if (to == endpoint && body.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

// A lane's transport: notes each request and answers 200 later, off the sender's thread.
class AnsweringTransport final : public TransportProtocol {
 public:
  AnsweringTransport(std::string endpoint, std::shared_ptr<Sent> sent)
      : endpoint_(std::move(endpoint)), sent_(std::move(sent)) {}
  void send(platform::UrlRequest request, TransportCallbacks callbacks) override {
    {
      std::lock_guard guard(sent_->mutex);
      sent_->requests.emplace_back(endpoint_, request.body().value_or(""));
    }
    platform::DispatchQueue::global(platform::Qos::utility)
        .async([request = std::move(request), callbacks = std::move(callbacks)] {
          callbacks.deliver(TransportAnswer{"{}", platform::HttpUrlResponse(request.url(), 200)});
        });
  }

 private:
  std::string endpoint_;
  std::shared_ptr<Sent> sent_;
};

class OldLaneDrainsTest : public IntegrationRig {
 public:
  OldLaneDrainsTest() {
    oldLanes = {VernaloLaneRecord{kOldLaneA, std::nullopt, std::nullopt, 1, std::nullopt},
                VernaloLaneRecord{kOldLaneB, std::nullopt, std::nullopt, 2, std::nullopt},
                VernaloLaneRecord{kOldLaneC, std::nullopt, std::nullopt, 3, std::nullopt}};
  }

  // An integration whose lanes answer through AnsweringTransport, installed.
  void install() {
    auto hostPort = port();
    hostPort.baseTransport = [sent = sent](const std::optional<VernaloLane>& lane) {
      return std::make_shared<AnsweringTransport>(lane ? lane->endpoint : "", sent);
    };
    integration = VernaloScreenRecordingIntegration::create(hostPort, utilities());
    onMain([this] { integration->install(); });
    settle();
  }

  // Writes one queued record of the recording `recordingId` into the queue of `lane` (in this
  // process's queue tree, the live install's store's).
  std::filesystem::path plantRecord(const VernaloLane& lane, const std::string& recordingId) {
    const auto folder =
        integration->live()->store().ownQueuesURL() / "lanes" / lane.id() / "records";
    std::filesystem::create_directories(folder);
    return writeRecord(folder, recordingId);
  }

  // Writes one record of the recording `recordingId` into `folder` (a queue or a store's buffer).
  std::filesystem::path writeRecord(const std::filesystem::path& folder,
                                    const std::string& recordingId) {
    const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                           platform::Clock::shared()->now().time_since_epoch())
                           .count();
    const auto name = recordstore::queueFileName(recordingId, ids.generate(nowMs));
    EXPECT_TRUE(name);
    const auto file = folder / name.value_or("x");
    const std::string at = std::to_string(nowMs);
    std::ofstream(file)
        << R"({"event":"$snapshot","properties":{"$snapshot_source":"mobile","$snapshot_data":)"
        << R"([{"type":4,"data":{"width":10,"height":20,"href":"Cart"},"timestamp":)" << at
        << R"(}],"$session_id":")" << recordingId
        << R"(","$window_id":"0190a000-0000-7000-8000-000000000001","mode":"screenshot",)"
        << R"("$sr_schema_version":1},"state":{"id":"s1","timestamp":)" << at
        << R"(,"sessionId":"host-1"},"sessionInherited":false})";
    return file;
  }

  // The service's first answer of the process: upload opens, every drain is nudged.
  void openUpload() { integration->noteConfigResponseArrived(std::nullopt, 0); }

  // The app leaves for the background: every drain is nudged.
  void leave() {
    onMain([this] { integration->live()->noteBackground(); });
  }

  // Lets the nudges run until `file` is gone.
  bool drained(const std::filesystem::path& file) {
    return eventually([&] {
      settle();
      return !std::filesystem::exists(file);
    });
  }

  static inline const VernaloLane kOldLaneC{"https://c.example.com", "key-c-old"};
  std::shared_ptr<Sent> sent = std::make_shared<Sent>();
};

TEST_F(OldLaneDrainsTest, AnInstallMakesNoDrainForOldLanesItHasNotFoundRecordsOf) {
  install();
  EXPECT_TRUE(integration->live()->oldLaneDrains().empty());
  EXPECT_EQ(integration->live()->oldLanes().laneCount(), 3u);
  // A nudge finding no record of theirs makes none either, and sends nothing.
  openUpload();
  settle();
  EXPECT_TRUE(integration->live()->oldLaneDrains().empty());
  EXPECT_TRUE(sent->endpoints().empty());
}

TEST_F(OldLaneDrainsTest, AnOldLanesRecordsGoToItsServiceOnceFoundAndLaterOnesAtTheNextNudge) {
  install();
  const auto ofB = plantRecord(kOldLaneB, "rec-b");
  openUpload();
  ASSERT_TRUE(drained(ofB));
  EXPECT_EQ(integration->live()->oldLaneDrains().size(), 1u);
  EXPECT_TRUE(sent->carried(kOldLaneB.endpoint, R"("rec-b")"));
  EXPECT_EQ(sent->endpoints(), std::vector<std::string>{kOldLaneB.endpoint});

  // Records that reach lane A's queue later (a closing install of that lane commits its buffer)
  // go at the next nudge; lane B keeps its drain, C still has none.
  const auto ofA = plantRecord(kOldLaneA, "rec-a");
  leave();
  ASSERT_TRUE(drained(ofA));
  EXPECT_EQ(integration->live()->oldLaneDrains().size(), 2u);
  EXPECT_TRUE(sent->carried(kOldLaneA.endpoint, R"("rec-a")"));
  for (const auto& endpoint : sent->endpoints()) EXPECT_NE(endpoint, kOldLaneC.endpoint);
}

TEST_F(OldLaneDrainsTest,
       RecordsACloseCommitsAfterTheNextInstallListedGoToTheirServiceAtTheCommit) {
  // The app records on lane A; one record waits in its store's buffer.
  {
    std::lock_guard guard(mutex);
    lane = kOldLaneA;
    oldLanes.clear();
  }
  install();
  auto closing = integration->live();
  auto& store = closing->store();
  const auto buffered = writeRecord(store.bufferURL(), "rec-a");
  // Its store's queue is still busy when the host switches to another service, so the commit of
  // that buffer to lane A comes after the next install opened upload and listed the queues.
  std::promise<void> busy;
  store.io().async([done = busy.get_future().share()] { done.wait(); });
  closing.reset();
  {
    std::lock_guard guard(mutex);
    lane = kCurrentLane;
    oldLanes = {VernaloLaneRecord{kOldLaneA, std::nullopt, std::nullopt, 1, std::nullopt}};
  }
  onMain([this] {
    integration->stopAndUninstall();
    integration->install();
  });
  auto live = integration->live();
  openUpload();
  live->store().io().sync([] {});  // the listing ran
  const bool foundBeforeTheCommit = !live->oldLaneDrains().empty();
  busy.set_value();
  EXPECT_FALSE(foundBeforeTheCommit);

  // No trigger comes from the host: the commit itself sends lane A's record to A.
  EXPECT_TRUE(eventually([&] {
    settle();
    return sent->carried(kOldLaneA.endpoint, R"("rec-a")");
  }));
  EXPECT_FALSE(std::filesystem::exists(buffered));
  for (const auto& endpoint : sent->endpoints()) EXPECT_EQ(endpoint, kOldLaneA.endpoint);
}

TEST_F(OldLaneDrainsTest, AStoppedInstallMakesNoDrainAnyMore) {
  install();
  auto live = integration->live();
  plantRecord(kOldLaneA, "rec-a");
  stopAndSettle();
  live->oldLanes().request(VernaloOldLaneDrains::sendPass);
  settle();
  EXPECT_TRUE(live->oldLaneDrains().empty());
  EXPECT_TRUE(sent->endpoints().empty());
}

}  // namespace
}  // namespace vernalo::testing
