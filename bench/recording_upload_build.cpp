// A batch of 10 stored screenshot records (about 40 KB each) made into one shots upload (each
// record built with the item builder, its snapshot data and state sliced out by the region
// scanner, the body written around the stored bytes) and POSTed through a reused curl handle to a
// lean server on loopback, beside POSTing the 10 stored files' bytes as they are through the same
// handle. "ratio" = built and sent / sent as stored: the cost of reading the records and making
// the body, on top of the send itself.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "CurlReference.hpp"
#include "Interleaved.hpp"
#include "LeanHttpServer.hpp"
#include "ScreenshotRecord.hpp"
#include "recording/upload/VernaloShotsRequestBody.hpp"
#include "recording/upload/VernaloUploadItemBuilder.hpp"

namespace {

using namespace vernalo;

constexpr int kRecords = 10;

// A screenshot frame record as the store writes it, with the host state of capture time.
std::string storedRecord(std::int64_t ms) {
  const auto envelope = bench::screenshotEnvelope(ms);
  const auto state = json::parse(
      R"({"id":"6f1c","sessionId":"host-1","timestamp":1765800000000,)"
      R"("dateTime":"2026-12-15T14:00:00Z","connection":{"type":"wifi","metered":false},)"
      R"("battery":{"level":80,"state":"unplugged"}})");
  const VernaloScreenRecordingRecordStamp stamp{"0190a000-0000-7000-8000-0000000000aa"};
  return *json::encode(envelope.recordJSON(stamp, *state, false));
}

bool post(bench::ReusedCurlPost& curl, const std::string& body) {
  curl_easy_setopt(curl.easy(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl.easy(), CURLOPT_POSTFIELDS, body.data());
  return curl.perform();
}

void BM_TenScreenshotRecordsBuiltAndSent(benchmark::State& state) {
  bench::LeanHttpServer server;
  std::vector<std::string> records;
  std::string stored;  // the reference body: the stored files' bytes back to back
  for (int i = 0; i < kRecords; ++i) {
    records.push_back(storedRecord(1'765'800'000'000 + i * 1000));
    stored += records.back();
  }
  bench::ReusedCurlPost curl(server.url("/sdk/screen-recording/shots"), stored);
  using Clock = std::chrono::steady_clock;
  Clock::duration buildTime{};
  std::size_t bodyBytes = 0;
  bool failed = false;
  bench::interleaved(
      state, 4,
      [&] {
        const auto start = Clock::now();
        std::vector<VernaloScreenRecordingUploadItem> items;
        items.reserve(kRecords);
        std::string batchState;
        for (const auto& record : records) {
          auto outcome = VernaloUploadItemBuilder::build(record);
          auto* built = std::get_if<VernaloUploadItemBuilder::Built>(&outcome);
          if (built == nullptr) {
            failed = true;
            return;
          }
          if (batchState.empty()) batchState = std::move(built->state.bytes);
          items.push_back(std::move(built->item));
        }
        std::string body;
        body.reserve(VernaloShotsRequestBody::byteCount(items, batchState));
        VernaloShotsRequestBody::write(items, batchState, body);
        buildTime += Clock::now() - start;
        bodyBytes = body.size();
        failed = failed || !post(curl, body);
      },
      [&] { failed = failed || !post(curl, stored); });
  if (failed) state.SkipWithError("a record did not build or a post was not answered 200");
  state.counters["build_us"] =
      std::chrono::duration<double, std::micro>(buildTime).count() / (state.iterations() * 4.0);
  state.counters["body_bytes"] = static_cast<double>(bodyBytes);
  state.counters["stored_bytes"] = static_cast<double>(stored.size());
}
BENCHMARK(BM_TenScreenshotRecordsBuiltAndSent)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
