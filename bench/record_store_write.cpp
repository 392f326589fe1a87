// A screenshot record written through the record store (host-state merge, record JSON, atomic
// owner-only write: temporary file, fsync, rename, folder fsync), beside a plain write + fsync +
// rename + folder fsync of the same bytes. The store's side is timed from the hand-in to the write
// done on its queue, with a host that answers its state sample at once (one sample serves every
// record of a second). "ratio" = store / plain; the goal is at most 1.5.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "Interleaved.hpp"
#include "ScreenshotRecord.hpp"
#include "recording/store/VernaloScreenRecordingRecordStore.hpp"
#include "support/common/TestSandbox.hpp"

namespace {

using namespace vernalo;

const std::string kState =
    R"({"id":"6f1c","sessionId":"x","timestamp":1765800000000,"dateTime":"2026-12-15T14:00:00Z",)"
    R"("connection":{"type":"wifi","metered":false},"battery":{"level":80,"state":"unplugged"}})";

void BM_ScreenshotRecordWrite(benchmark::State& state) {
  testing::TestSandbox sandbox;
  VernaloUUIDv7 ids;
  VernaloRecordStoreRegistry registry(ids);
  auto telemetry = std::make_shared<VernaloScreenRecordingTelemetry>();
  auto store = VernaloScreenRecordingRecordStore::create(
      registry, telemetry, [] { return VernaloScreenRecordingMode::screenshot; },
      [] {
        return VernaloHostSessionStamp{"host-1", false};
      },
      [](VernaloScreenRecordingRecordStore::SampleCompletion completion) { completion(kState); },
      VernaloStateSampleClock::system(), [] { return std::optional<std::string>(); },
      VernaloLane{"https://collect.example.com", "key"}, sandbox.root());
  store->prepare();
  const auto envelope = bench::screenshotEnvelope(1'765'800'000'000);
  const VernaloScreenRecordingRecordStamp stamp{"0190a000-0000-7000-8000-0000000000aa"};
  auto sampled = json::parse(kState).value();
  sampled["sessionId"] = "host-1";
  const std::string bytes = *json::encode(envelope.recordJSON(stamp, sampled, false));

  const auto plainFolder = sandbox.root() / "plain";
  std::filesystem::create_directories(plainFolder);
  int n = 0;
  bench::interleaved(
      state, 4,
      [&] {
        store->bufferRecord(envelope, stamp);
        store->io().sync([] {});
      },
      [&] {
        const auto target = plainFolder / ("r_" + std::to_string(n++) + ".json");
        const auto temporary = plainFolder / ".tmp";
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 ||
            ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
          state.SkipWithError("write failed");
        }
        ::fsync(fd);
        ::close(fd);
        std::rename(temporary.c_str(), target.c_str());
        const int dir = ::open(plainFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::fsync(dir);
        ::close(dir);
      });
  state.counters["record_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_ScreenshotRecordWrite)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
