/*
 * Turns each metric into one asynchronous report. trackResponse takes a copy of the current client
 * and state service, then hands the work to the background queue, where a state snapshot is made
 * and sent together with the metric. The callbacks own all they use, including the in-flight
 * counter, and do not refer to the collector.
 */
#include "monitors/netperf/StandardMetricsCollector.hpp"

#include "appstate/StateDiscoveryService.hpp"
#include "client/APIClient.hpp"
#include "core/log/SdkLogger.hpp"
#include "core/threading/Threading.hpp"

namespace vernalo {

void StandardMetricsCollector::setClient(std::shared_ptr<APIClient> client,
                                         std::shared_ptr<StateDiscoveryService> states) {
  std::lock_guard lock(mutex_);
  sender_ = Sender{std::move(client), std::move(states)};
}

// Returns copies of both pointers, so a later setClient cannot pull them away from a report under
// way.
StandardMetricsCollector::Sender StandardMetricsCollector::sender() const {
  std::lock_guard lock(mutex_);
  return sender_;
}

void StandardMetricsCollector::trackResponse(HttpMetric metric) {
  auto [client, states] = sender();
  if (!client || !states) {
    lp.error([&] {
      return "Url Performance request failed: " + metric.url +
             "\nError: " + SimplifiedAPIError::noData().errorDescription();
    });
    return;
  }
  // Counted before queueing, so reportsInFlight() includes reports still waiting for their
  // snapshot; the client's callback takes the count back on success and failure alike.
  inFlight_->fetch_add(1);
  Threading::backgroundQueue().async([client = std::move(client), states = std::move(states),
                                      metric = std::move(metric), inFlight = inFlight_]() mutable {
    states->generateStateForAPI(
        false, std::nullopt, true,
        [client = std::move(client), metric = std::move(metric),
         inFlight = std::move(inFlight)](CurrentState state) mutable {
          APIClient& api = *client;
          // Copied first because the metric is moved into the body on the next line, while the
          // outcome log still needs the URL.
          std::string url = metric.url;
          NetworkPerformanceRequest body{std::move(state), std::move(metric)};
          api.urlPerformanceRequest(
              body, [url = std::move(url), inFlight](ApiResult<APICommonResponse> result) {
                inFlight->fetch_sub(1);
                if (result) {
                  lp.info([&] { return "Url Performance request success: " + url; });
                } else {
                  lp.error([&] {
                    return "Url Performance request failed: " + url +
                           "\nError: " + result.error().errorDescription();
                  });
                }
              });
        });
  });
}

}  // namespace vernalo
