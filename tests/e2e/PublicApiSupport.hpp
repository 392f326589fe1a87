#pragma once
// What the end-to-end suites share: a configuration for a collector, an event logged through the
// public API with its answer awaited, the bundles a collector received that carry a text, and what
// a host program's report lines and the collector's bundles say of the events it logged.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <vernalo/VernaloSDK.hpp>

#include "support/common/ChildProcess.hpp"
#include "support/common/Eventually.hpp"
#include "support/common/TestCollector.hpp"

namespace vernalo::testing {

inline constexpr const char* kBundlesPath = "/sdk/ingest/bundles";

// The bundles received that carry `text`.
inline std::vector<test::RecordedRequest> bundlesWith(const test::TestCollector& collector,
                                                      const std::string& text) {
  std::vector<test::RecordedRequest> out;
  for (auto& request : collector.requestsTo(kBundlesPath)) {
    if (request.body.find(text) != std::string::npos) out.push_back(std::move(request));
  }
  return out;
}

// The lines of `text` (a host's report) that begin with `prefix`, without it.
inline std::vector<std::string> linesAfter(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
    at = end + 1;
  }
  return found;
}

// The names in `names` that no bundle the collector received carries.
inline std::vector<std::string> undelivered(const test::TestCollector& collector,
                                            const std::vector<std::string>& names) {
  std::string received;
  for (const auto& request : collector.requestsTo(kBundlesPath)) received += request.body;
  std::vector<std::string> missing;
  for (const auto& name : names) {
    if (received.find('"' + name + '"') == std::string::npos) missing.push_back(name);
  }
  return missing;
}

// What a reporting host's run left: its exit status (-1: a signal), its report and output, and the
// events it reported taken that no bundle carries.
struct ReportingHostRun {
  int status = 0;
  std::string reported;
  std::string output;
  std::vector<std::string> missing;
};

// Runs `program` with `arguments` (its report written to `report`, its output to `log`), a host
// that writes "taken <event>" lines and then "answered" to its report and stops once
// "<folder>/delivered" exists. Once it says every event is answered (or ends before), waits
// (`deliveryWait` at most) until the collector holds every event it was told was taken, then makes
// that file and waits for the host's end (`limit` at most). A host that reports "halfway" before
// it goes on waits for "<folder>/go-on": made once `atHalfway` (given for such a host) returned.
inline ReportingHostRun runReportingHost(
    const test::TestCollector& collector, const std::filesystem::path& program,
    const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
    const std::filesystem::path& folder, const std::filesystem::path& report,
    const std::filesystem::path& log, std::chrono::seconds limit, std::chrono::seconds deliveryWait,
    const std::function<void()>& atHalfway = {}) {
  std::filesystem::create_directories(folder);
  auto host = std::async(std::launch::async,
                         [&] { return runProgram(program, arguments, environment, log, limit); });
  // The host answers every event, or ends (a crash, a signal) before.
  bool halfway = !atHalfway;
  while (host.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready &&
         contentOf(report).find("\nanswered\n") == std::string::npos) {
    if (!halfway && contentOf(report).find("\nhalfway\n") != std::string::npos) {
      atHalfway();
      std::ofstream(folder / "go-on").put('\n');
      halfway = true;
    }
  }
  const std::vector<std::string> taken = linesAfter(contentOf(report), "taken ");
  eventually([&] { return undelivered(collector, taken).empty(); }, deliveryWait);
  std::ofstream(folder / "delivered").put('\n');
  ReportingHostRun run;
  run.status = host.get();
  run.reported = contentOf(report);
  run.output = contentOf(log);
  run.missing = undelivered(collector, linesAfter(run.reported, "taken "));
  return run;
}

inline SdkConfiguration configFor(const std::string& key, const std::string& baseUrl) {
  return SdkConfiguration(key, baseUrl, std::nullopt, std::nullopt, LogLevel::warning);
}

// Logs `name` with one parameter and waits (10 s at most) for its answer.
inline std::optional<APIError> logAndWait(const std::string& name) {
  std::promise<std::optional<APIError>> answered;
  Vernalo::shared().logEvent(
      name, {{"step", std::make_shared<StringValue>(name)}},
      [&](const std::optional<APIError>& error) { answered.set_value(error); });
  auto future = answered.get_future();
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    return APIError(-1, "no answer");
  }
  return future.get();
}

}  // namespace vernalo::testing
