// The event queue's hot paths: admitting a record (encoding plus the atomic, fsync'ed write), at
// the byte cap and under it, and selecting a batch from a long queue and from a short one. A plain
// write-and-rename of the same bytes, with and without fsync, shows what the queue adds of its own;
// reading and decoding records shows what a selection must pay at least.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/Endpoint.hpp"
#include "core/config/BatchingConfiguration.hpp"
#include "events/storage/BatchEventStorage.hpp"
#include "events/storage/EventConverter.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/Sandbox.hpp"
#include "support/common/TestSandbox.hpp"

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
  return EventConverter::createBatchableEvent(APIEndpoint::Event(), typicalBody(n), kLane,
                                              kDefaultMaxEventAge);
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

// One batch selected from a queue of range(0) records, of at most range(1) records (32768 bytes).
// The queue decides from its index and reads only the records it takes, so the queue's length
// costs little: compare 10,000 queued with 10 queued at one batch size.
void BM_SelectBatch(benchmark::State& state) {
  testing::TestSandbox sandbox;
  auto store = filledStore(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto batch = store->getEventsForBatch(kLane, state.range(1), 32768, {});
    benchmark::DoNotOptimize(batch);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SelectBatch)
    ->Args({10, 10})
    ->Args({10000, 10})
    ->Args({10, 50})
    ->Args({10000, 50})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The bare reference of a selection: reading and decoding the same number of record files.
void BM_ReadAndDecodeRecords(benchmark::State& state) {
  testing::TestSandbox sandbox;
  auto store = filledStore(static_cast<int>(state.range(0)));
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(store->storageURL())) {
    files.push_back(entry.path());
  }
  for (auto _ : state) {
    for (const auto& file : files) {
      auto bytes = platform::FileSystem::shared()->readFile(file, 1 << 20);
      auto event = BatchableEvent::decode(*bytes);
      benchmark::DoNotOptimize(event);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.size()));
}
BENCHMARK(BM_ReadAndDecodeRecords)->Arg(10)->Unit(benchmark::kMicrosecond)->UseRealTime();

// store() of a typical record into a queue of ~8,300 records: with range(0) == 1 the queue is at
// its 10 MiB cap, so every store evicts the oldest record first; with 0 the cap is twice as large.
void BM_StoreNearCap(benchmark::State& state) {
  testing::TestSandbox sandbox;
  const bool atCap = state.range(0) == 1;
  const auto folder = platform::Sandbox::caches() / kBatchStorageDirectoryName;
  std::filesystem::create_directories(folder);
  std::int64_t total = 0;
  for (int i = 0;; ++i) {
    const auto event = typicalEvent(i);
    const std::string bytes = *event.encode();
    if (total + static_cast<std::int64_t>(bytes.size()) > kDefaultMaxStorageSize) break;
    total += static_cast<std::int64_t>(bytes.size());
    std::FILE* file = std::fopen((folder / (event.id.uuidString() + ".bevent")).c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  BatchStorageConfiguration configuration;
  configuration.maxStorageSize = atCap ? kDefaultMaxStorageSize : 2 * kDefaultMaxStorageSize;
  auto store = BatchEventStorage::create(configuration, platform::Sandbox::caches());
  store->waitUntilIdle();
  int n = 1000000;
  for (auto _ : state) {
    if (!store->store(typicalEvent(n++))) state.SkipWithError("store failed");
  }
  state.counters["queued"] = static_cast<double>(store->eventCount(kLane).value().all);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StoreNearCap)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(400)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

std::int64_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t size = 0;
  std::int64_t resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

// Resident memory around the first selection at 10,000 queued records, and what the index holds
// per record (heap in use after the store was made, less before, per record).
void BM_MemoryOfSelectingAt10000(benchmark::State& state) {
  testing::TestSandbox sandbox;
  const auto folder = platform::Sandbox::caches() / kBatchStorageDirectoryName;
  std::filesystem::create_directories(folder);
  for (int i = 0; i < 10000; ++i) {
    const auto event = typicalEvent(i);
    std::FILE* file = std::fopen((folder / (event.id.uuidString() + ".bevent")).c_str(), "wb");
    const std::string bytes = *event.encode();
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  for (auto _ : state) {
    const auto heapBefore = ::mallinfo2().uordblks;
    const auto residentAtStart = residentBytes();
    auto store = BatchEventStorage::create({}, platform::Sandbox::caches());
    store->waitUntilIdle();
    const auto heapWithIndex = ::mallinfo2().uordblks;
    const auto residentBefore = residentBytes();
    auto batch = store->getEventsForBatch(kLane, 50, 32768, {});
    benchmark::DoNotOptimize(batch);
    const auto residentAfter = residentBytes();
    constexpr double kMiB = 1024.0 * 1024.0;
    state.counters["rss_made_MiB"] = static_cast<double>(residentBefore - residentAtStart) / kMiB;
    state.counters["rss_select_MiB"] = static_cast<double>(residentAfter - residentBefore) / kMiB;
    state.counters["index_B_per_record"] =
        static_cast<double>(heapWithIndex - heapBefore) / 10000.0;
  }
}
BENCHMARK(BM_MemoryOfSelectingAt10000)->Iterations(1)->Unit(benchmark::kMillisecond);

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
