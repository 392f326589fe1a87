#pragma once
// What the end-to-end suites share: a configuration for a collector, an event logged through the
// public API with its answer awaited, and the bundles a collector received that carry a text.

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <vernalo/VernaloSDK.hpp>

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
