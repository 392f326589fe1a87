// Encoding a typical event body with its state snapshot: what every logged event pays on the
// caller's thread before it is queued (the text written directly, as the client writes it). The
// reference builds the same JSON document and serialises it with the library's dump() alone, with
// none of the checks encode() adds (non-finite numbers, depth, invalid UTF-8 named by path).
#include <benchmark/benchmark.h>

#include <vernalo/Value.hpp>

#include "Interleaved.hpp"
#include "api/EventRequest.hpp"
#include "json/Json.hpp"

namespace {

vernalo::EventRequest typicalEvent() {
  using namespace vernalo;
  EventRequest e;
  e.name = "tremok_ecommerce_purchase";
  e.parameters.emplace_back("transaction_id", std::make_shared<StringValue>("T-100234"));
  e.parameters.emplace_back("currency", std::make_shared<StringValue>("EUR"));
  e.parameters.emplace_back("value", std::make_shared<DoubleValue>(59.97));
  e.parameters.emplace_back("quantity", std::make_shared<LongValue>(3));
  e.parameters.emplace_back("first_purchase", std::make_shared<BooleanValue>(false));
  std::vector<EventParameter> item;
  item.emplace_back("item_id", std::make_shared<StringValue>("SKU-1"));
  item.emplace_back("price", std::make_shared<DoubleValue>(19.99));
  e.parameters.emplace_back("items",
                            std::make_shared<ListValue>(std::vector<std::shared_ptr<Value>>{
                                std::make_shared<ParameterListValue>(item)}));
  CurrentState& s = e.state;
  s.id = "6F1C2A8E-3B7D-4E2A-9C11-0D5E8F7A6B21";
  s.sessionId = "0b6c4f8e-1d2a-4c3b-9e7f-5a6b7c8d9e0f";
  s.timestamp = 1765700000123ULL;
  s.dateTime = "2025-12-14T08:13:20.123+01:00";
  s.location = Location{52.52, 13.405, 34.5, 5, 3, 1.25, 270, "2025-12-14T08:13:19.000+01:00"};
  s.state = ApplicationState::Foreground;
  s.powerMode = PowerMode::Normal;
  s.connection = Connection{true, ConnectionType::WiFi, false, false};
  s.battery = Battery{0.37, BatteryStateEnum::Charging};
  s.pushNotificationToken = "a1b2c3d4e5f6";
  s.preferences = UserPreferences{true, true, true};
  s.permissions = UserPermissions{true, false, false, true};
  return e;
}

void BM_EventRequestEncode(benchmark::State& state) {
  const vernalo::EventRequest event = typicalEvent();
  if (vernalo::json::encodeText(event) != event.toJson().dump()) {
    state.SkipWithError("the direct text is not the tree's");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = vernalo::json::encodeText(event);
    if (!text) state.SkipWithError("encode failed");
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EventRequestEncode);

// The same body through its tree, checked (the client's way before it wrote the text directly).
void BM_EventRequestEncodeTree(benchmark::State& state) {
  const vernalo::EventRequest event = typicalEvent();
  for (auto _ : state) {
    auto text = vernalo::json::encode(event.toJson());
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EventRequestEncodeTree);

// Reference: the document built and dumped, unchecked.
void BM_EventRequestBuildAndDump(benchmark::State& state) {
  const vernalo::EventRequest event = typicalEvent();
  for (auto _ : state) {
    std::string text = event.toJson().dump();
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EventRequestBuildAndDump);

// Both interleaved; "ratio" is encode over build-and-dump.
void BM_EventRequestEncodeVsBuildAndDump(benchmark::State& state) {
  const vernalo::EventRequest event = typicalEvent();
  vernalo::bench::interleaved(
      state, 64,
      [&] {
        auto text = vernalo::json::encodeText(event);
        benchmark::DoNotOptimize(text);
      },
      [&] {
        std::string text = event.toJson().dump();
        benchmark::DoNotOptimize(text);
      });
}
BENCHMARK(BM_EventRequestEncodeVsBuildAndDump);

}  // namespace
