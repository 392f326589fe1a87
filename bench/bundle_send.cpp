// Bundles of 50 queued events selected from the disk queue, encoded and POSTed through the current
// lane's channel to the test collector on loopback, per second, beside a bare curl POST of the same
// body through one reused easy handle: the ratio is the upload path's own cost (selection, body,
// pipeline stages, removal of the delivered events). Queueing the 50 events of each round is not
// timed.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <future>
#include <string>
#include <vector>

#include "CurlReference.hpp"
#include "core/storage/KeychainWrapper.hpp"
#include "core/storage/Storage.hpp"
#include "events/lanes/VernaloLaneRegistry.hpp"
#include "events/storage/BatchStorage.hpp"
#include "events/storage/EventConverter.hpp"
#include "pipeline/EventQueueNeighbours.hpp"
#include "pipeline/VernaloSessionGate.hpp"
#include "platform/foundation/Sandbox.hpp"
#include "support/common/TestCollector.hpp"
#include "support/common/TestSandbox.hpp"
#include "upload/BatchMessages.hpp"
#include "upload/VernaloEventBatchSender.hpp"
#include "upload/VernaloEventsInFlight.hpp"

namespace {

using namespace vernalo;
using test::ScriptedAnswer;
using test::TestCollector;

constexpr int kEvents = 50;
constexpr const char* kPath = "/sdk/ingest/bundles";

// A typical queued event body: a named event with a few parameters and the device state.
std::string eventBody(int i) {
  return R"({"name":"tremok_add_to_cart","parameters":[{"name":"item_id","value":{"type":)"
         R"("StringValue","value":"SKU-)" +
         std::to_string(i) +
         R"("}},{"name":"price","value":{"type":"DoubleValue","value":19.99}}],"state":{)"
         R"("id":"STATE-1","sessionId":"S1","connection":"wifi","battery":0.8,)"
         R"("applicationState":"active","lowPowerMode":false}})";
}

struct World {
  testing::TestSandbox sandbox;
  TestCollector collector;
  VernaloLane lane;
  // The lane registry, and the session gate made as the composition root makes the process's.
  VernaloLaneRegistry lanes;
  std::shared_ptr<VernaloLaneTransports> transports = std::make_shared<VernaloLaneTransports>();
  VernaloEventsInFlight inFlight;
  std::shared_ptr<VernaloSessionGate> gate =
      VernaloSessionGate::create(nullptr, std::make_shared<EventQueueLaneRegistry>(lanes));
  BatchStorageRouter storage{[] {
    return BatchEventStorage::create(BatchStorageConfiguration{}, platform::Sandbox::caches());
  }};

  World() {
    collector.answer(kPath, ScriptedAnswer::reply(200, "{}"));
    lane = VernaloLane{collector.baseUrl(), "bench-key"};
    Storage::set(StorageKey::apiBaseUrl, collector.baseUrl());
    lanes.adopt(lane, std::nullopt);
    KeychainWrapper::shared().set("qx.vernalo.apiAccessToken", "bench-token");
    gate->settle(true, false);
  }

  void queueRound() {
    for (int i = 0; i < kEvents; ++i) {
      storage.store(EventConverter::createBatchableEvent(APIEndpoint::Event(), eventBody(i),
                                                         lane.id(), kDefaultMaxEventAge));
    }
  }
};

World& world() {
  static World* shared = new World();
  return *shared;
}

void BM_BundleSelectEncodePost(benchmark::State& state) {
  World& w = world();
  const VernaloEventBatchSender sender{VernaloLaneChannel{std::nullopt,
                                                          true,
                                                          std::nullopt,
                                                          w.gate,
                                                          {},
                                                          nullptr,
                                                          &w.lanes,
                                                          nullptr,
                                                          &w.storage,
                                                          w.transports},
                                       w.storage,
                                       w.inFlight,
                                       "manual",
                                       false,
                                       0};
  for (auto _ : state) {
    state.PauseTiming();
    w.queueRound();
    state.ResumeTiming();
    auto batch = w.storage.getEventsForBatch(w.lane.id(), kEvents, 0, w.inFlight.ids());
    std::promise<VernaloEventBatchOutcome> done;
    sender.send(std::move(batch),
                [&done](VernaloEventBatchOutcome outcome) { done.set_value(outcome); });
    const auto outcome = done.get_future().get();
    if (outcome != VernaloEventBatchOutcome::delivered(kEvents)) {
      state.SkipWithError(("bundle not delivered: " + outcome.description()).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BundleSelectEncodePost)->UseRealTime()->MinTime(2.0);

// The reference: the same body posted by curl alone.
void BM_CurlPostOfTheSameBody(benchmark::State& state) {
  World& w = world();
  BatchMessages messages;
  for (int i = 0; i < kEvents; ++i) {
    messages.messages.push_back(BatchMessage::of(EventConverter::createBatchableEvent(
        APIEndpoint::Event(), eventBody(i), w.lane.id(), kDefaultMaxEventAge)));
  }
  const std::string body = *messages.encode();
  bench::ReusedCurlPost curl(w.collector.url(kPath), body);
  for (auto _ : state) {
    if (!curl.perform()) {
      state.SkipWithError("request failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CurlPostOfTheSameBody)->UseRealTime()->MinTime(2.0);

}  // namespace
