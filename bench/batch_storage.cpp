// The event queue's hot paths: admitting a record (encoding plus the atomic, fsync'ed write) and
// selecting a batch from a full queue. A plain write-and-rename of the same bytes, with and without
// fsync, shows what the queue adds of its own.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "api/Endpoint.hpp"
#include "events/storage/BatchEventStorage.hpp"
#include "events/storage/EventConverter.hpp"
#include "platform/foundation/Sandbox.hpp"
#include "support/TestSandbox.hpp"

namespace {

using namespace vernalo;

constexpr const char* kLane = "0123456789abcdef";

std::string typicalBody(int n) {
  return R"({"name":"tremok_add_to_cart","parameters":[{"name":"item_id","value":"SKU-)" +
         std::to_string(n) +
         R"("},{"name":"price","value":19.99}],"state":{"id":"A1B2C3D4-0000-4000-8000-000000000001",)"
         R"("sessionId":"SESSION-1","advertisingId":"","timestamp":1767225600000,)"
         R"("dateTime":"2026-01-01T00:00:00.000+00:00","state":"Foreground","powerMode":"Normal",)"
         R"("connection":{"isConnected":true,"type":"WiFi","isVPNActive":false,"isRoaming":false},)"
         R"("battery":{"level":0.8,"state":"Unplugged"},"pushNotificationToken":"",)"
         R"("preferences":{"adsEnabled":false,"notificationsEnabled":true,"sensorsEnabled":false},)"
         R"("permissions":{"location":false,"bluetooth":false,"notifications":true,)"
         R"("remoteNotifications":false}}})";
}

BatchableEvent typicalEvent(int n) {
  return EventConverter::createBatchableEvent(APIEndpoint::Event(), typicalBody(n), kLane);
}

// Records stored through the store: encode, byte-cap check, atomic write (temp file, fsync, rename,
// folder fsync), counter and index.
void BM_StoreRecord(benchmark::State& state) {
  testing::TestSandbox sandbox;
  auto store = BatchEventStorage::create({}, platform::Sandbox::caches());
  store->waitUntilIdle();
  int n = 0;
  for (auto _ : state) {
    auto event = typicalEvent(n++);
    if (!store->store(event)) state.SkipWithError("store failed");
  }
  state.SetItemsProcessed(state.iterations());
  (void)store->removeAll();
}
BENCHMARK(BM_StoreRecord)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same bytes written to a temporary file and renamed into place, without and with fsync.
void plainWriteAndRename(benchmark::State& state, bool sync) {
  testing::TestSandbox sandbox;
  const auto folder = platform::Sandbox::caches() / "PlainWrites";
  std::filesystem::create_directories(folder);
  int n = 0;
  for (auto _ : state) {
    const auto event = typicalEvent(n++);
    const std::string bytes = *event.encode();
    const auto target = folder / (event.id.uuidString() + ".bevent");
    const auto temporary = folder / (".tmp-" + event.id.uuidString());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      state.SkipWithError("write failed");
    }
    if (sync) ::fsync(fd);
    ::close(fd);
    std::rename(temporary.c_str(), target.c_str());
    if (sync) {
      const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::fsync(dir);
      ::close(dir);
    }
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_PlainWriteRename(benchmark::State& state) { plainWriteAndRename(state, false); }
void BM_PlainWriteFsyncRename(benchmark::State& state) { plainWriteAndRename(state, true); }
BENCHMARK(BM_PlainWriteRename)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PlainWriteFsyncRename)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A queue of `count` records of one lane and one session, written straight to the folder.
std::shared_ptr<BatchEventStorage> filledStore(int count) {
  const auto folder = platform::Sandbox::caches() / kBatchStorageDirectoryName;
  std::filesystem::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    const auto event = typicalEvent(i);
    std::FILE* file = std::fopen((folder / (event.id.uuidString() + ".bevent")).c_str(), "wb");
    const std::string bytes = *event.encode();
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  auto store = BatchEventStorage::create({}, platform::Sandbox::caches());
  store->waitUntilIdle();
  return store;
}

// One batch (50 records, 32768 bytes) selected from 10,000 queued records: every file read and
// decoded, expiry checked, candidates sorted.
void BM_SelectBatchFrom10000(benchmark::State& state) {
  testing::TestSandbox sandbox;
  auto store = filledStore(10000);
  for (auto _ : state) {
    auto batch = store->getEventsForBatch(kLane, 50, 32768, {});
    benchmark::DoNotOptimize(batch);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SelectBatchFrom10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The threshold measure of the same queue, answered from the in-memory index.
void BM_ThresholdMeasureOf10000(benchmark::State& state) {
  testing::TestSandbox sandbox;
  auto store = filledStore(10000);
  (void)store->thresholdMeasure(kLane, {});  // builds the index
  for (auto _ : state) {
    auto measure = store->thresholdMeasure(kLane, {});
    benchmark::DoNotOptimize(measure);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ThresholdMeasureOf10000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
