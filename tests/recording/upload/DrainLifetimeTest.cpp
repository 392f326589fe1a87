// A drain controller's work that is already running when its owner lets go of it: the running step
// holds the controller, so the store, sender and telemetry it goes on to use must still be there.
// Each case stops a send pass inside one of the questions the controller asks its surroundings,
// while the step that asked holds it; the owner then releases every part as an install does (the
// drain first), and the step goes on.
#include <future>

#include "DrainFixture.hpp"

namespace vernalo::testing {
namespace {

using Telemetry = VernaloScreenRecordingTelemetry;

// A sender that answers every upload with a 200 on the global queue, as a transport's thread does.
class AnsweringShotsSender : public VernaloScreenRecordingShotsSender {
 public:
  void send(VernaloShotsUpload /*upload*/, SendAnswered onSendAnswered,
            Settled onSettled) override {
    platform::DispatchQueue::global(platform::Qos::utility)
        .async([answered = std::move(onSendAnswered), settled = std::move(onSettled)] {
          if (answered) answered();
          settled({VernaloShotsAnswer::status(200), 1});
        });
  }
  void abandon() override {}
};

// Holds the `call`-th call of the closure `closure` until the test lets it go.
struct Pause {
  std::string closure;
  int call = 1;
  std::atomic<int> calls{0};
  std::promise<void> reached;
  std::promise<void> letGo;
  std::shared_future<void> released = letGo.get_future().share();

  void at(const std::string& name) {
    if (name != closure || ++calls != call) return;
    reached.set_value();
    released.wait();
  }
};

struct Case {
  const char* name;
  const char* closure;  // where the running step waits
  int call;
  double recordAgeHours;  // over 168: the caps drop the records, counted in the telemetry
};

class DrainLifetime : public DrainTest, public ::testing::WithParamInterface<Case> {};

TEST_P(DrainLifetime, WorkRunningWhenTheOwnerLetsGoFindsItsNeighbours) {
  const auto& c = GetParam();
  auto pause = std::make_shared<Pause>();
  pause->closure = c.closure;
  pause->call = c.call;

  auto made = options(kLaneA.id(), true);
  made.isOffline = [pause, inner = made.isOffline] {
    pause->at("isOffline");
    return inner();
  };
  made.nowMs = [pause, inner = made.nowMs] {
    pause->at("nowMs");
    return inner();
  };
  made.uptime = [pause, manual = clock.get()] {
    pause->at("uptime");
    return std::chrono::duration<double>(manual->uptime()).count();
  };

  // What an install owns, released in its order: the drain first, then the sender, the store and
  // the telemetry. Each is allocated apart from its shared count (not by make_shared), so that its
  // memory goes with its last owner even while the test watches it through a weak handle.
  std::shared_ptr<Telemetry> telemetry(new Telemetry);
  auto store = openStore(kLaneA, telemetry);
  const auto ageMs = static_cast<std::int64_t>(c.recordAgeHours * 3'600'000);
  place(store, "rec-a", 3, kNowMs - ageMs);
  std::shared_ptr<AnsweringShotsSender> sender(new AnsweringShotsSender);
  auto controller = Drain::create(store, sender, telemetry, recordingsInFlight, std::move(made));
  const std::weak_ptr<Drain> drainGone = controller;
  const std::weak_ptr<Store> storeGone = store;
  const std::weak_ptr<AnsweringShotsSender> senderGone = sender;
  const std::weak_ptr<Telemetry> telemetryGone = telemetry;

  controller->requestFlush();
  ASSERT_EQ(pause->reached.get_future().wait_for(std::chrono::seconds(10)),
            std::future_status::ready)
      << "the send pass never asked " << c.closure;
  controller.reset();
  sender.reset();
  store.reset();
  telemetry.reset();
  pause->letGo.set_value();

  // Everything goes once the work that used it has run, and nothing is kept past it.
  EXPECT_TRUE(eventually([&] {
    drain(platform::DispatchQueue::global(platform::Qos::utility));
    return drainGone.expired() && senderGone.expired() && storeGone.expired() &&
           telemetryGone.expired();
  })) << "left: drain "
      << !drainGone.expired() << ", sender " << !senderGone.expired() << ", store "
      << !storeGone.expired() << ", telemetry " << !telemetryGone.expired();
}

INSTANTIATE_TEST_SUITE_P(
    Steps, DrainLifetime,
    ::testing::Values(
        // The work queue's start of the pass asks whether the network is offline, then lists
        // through the store.
        Case{"ListingOnTheWorkQueue", "isOffline", 1, 0.1},
        // The listing, on the store's queue, asks the time for the caps, then counts the records
        // they drop.
        Case{"PlanningOnTheStoresQueue", "nowMs", 1, 200},
        // The hand-off of a built batch asks the uptime for its hold, then gives it to the sender.
        Case{"HandOffToTheSender", "uptime", 2, 0.1}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vernalo::testing
