#pragma once
// Sends each finished network metric: a state snapshot made for it, then one network-performance
// report through the API client ("/sdk/network-metrics"; queued or batched as the client decides).
// No retries and no copies kept: the outcome is only logged.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "api/HttpMetric.hpp"

namespace vernalo {

class APIClient;
class StateDiscoveryService;

class StandardMetricsCollector {
 public:
  // Returns at once; the snapshot and the send run later on the SDK's background queue. Logs
  // "Url Performance request success: " + url (level 2) or "Url Performance request failed: " +
  // url + "\nError: " + the error's text (level 4). Any thread.
  void trackResponse(HttpMetric metric);

  // The client reports go through and the state snapshots they carry (the composition root sets
  // the process's); while either is none, a report is dropped at once with the failure line (error:
  // no data). Any thread.
  void setClient(std::shared_ptr<APIClient> client, std::shared_ptr<StateDiscoveryService> states);
  // Reports handed over whose outcome has not come back yet.
  std::int64_t reportsInFlight() const { return inFlight_->load(); }

 private:
  struct Sender {
    std::shared_ptr<APIClient> client;
    std::shared_ptr<StateDiscoveryService> states;
  };
  Sender sender() const;

  mutable std::mutex mutex_;
  Sender sender_;
  const std::shared_ptr<std::atomic<std::int64_t>> inFlight_ =
      std::make_shared<std::atomic<std::int64_t>>(0);
};

}  // namespace vernalo
