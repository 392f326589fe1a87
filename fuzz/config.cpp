// Any JSON read as the host's configuration or as the connectivity settings of a start answer: the
// configuration either fails or reads back equal from its own JSON form, and whatever limits an
// answer carries, every batching limit stays positive and at least its floor (a server's
// misconfiguration never makes the queue drop what it holds).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzSupport.hpp"
#include "api/SdkSettings.hpp"
#include "core/config/BatchingConfiguration.hpp"
#include "core/config/SdkConfigurationJson.hpp"
#include "json/Json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vernalo;
  fuzzing::quietLog();
  auto parsed = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;

  if (auto config = WireForm<SdkConfiguration>::fromJson(*parsed)) {
    auto encoded = json::encode(WireForm<SdkConfiguration>::toJson(*config));
    fuzzing::check(encoded.has_value(), "a configuration read encodes");
    auto again = WireForm<SdkConfiguration>::fromJson(json::parse(*encoded).value());
    fuzzing::check(again.has_value() && *again == *config, "a configuration reads back equal");
  }

  // The connectivity part alone, and inside the whole settings object.
  const json::Json* connectivity = &*parsed;
  if (parsed->is_object()) {
    auto inner = parsed->find("connectivitySettings");
    if (inner != parsed->end()) connectivity = &*inner;
  }
  auto settings = ConnectivitySettings::fromJson(*connectivity);
  if (!settings) return 0;
  BatchingConfiguration limits;
  limits.updateFromConnectivitySettings(BatchingConfiguration::ConnectivityLimits{
      settings->maximumRequestAgeHours, settings->maximumRequestsPerBundle,
      settings->maximumBundleBytes, settings->maximumTimeMinutesInRequestQueue});
  fuzzing::check(limits.maxEventAge() > 0, "the event age stays positive");
  fuzzing::check(limits.maxEventsPerBatch() >= kMinEventsPerBatch, "a batch holds an event");
  fuzzing::check(limits.maxBatchBytes() >= kMinBatchBytes, "a batch holds its floor of bytes");
  fuzzing::check(limits.maxTimeInQueue() >= kMinTimeInQueue, "the timer keeps its floor");
  return 0;
}
