/*
 * Passes session callbacks on to an optional inner delegate and keeps the monitor's records in
 * step with them. A response opens a record under the task's key if none is there, and the end of
 * the task closes or drops it. The forwarding does not depend on the tracking decision.
 */
#include "monitors/netperf/NPMCompositeSessionDelegate.hpp"

namespace vernalo {

NPMCompositeSessionDelegate::NPMCompositeSessionDelegate(
    std::shared_ptr<platform::UrlSessionDelegate> original,
    std::shared_ptr<NetworkPerformanceMonitor> monitor)
    : original_(std::move(original)), monitor_(std::move(monitor)) {}

NetworkPerformanceMonitor& NPMCompositeSessionDelegate::monitor() const { return *monitor_; }

platform::AuthChallengeDisposition NPMCompositeSessionDelegate::didReceiveServerTrustChallenge(
    const platform::ServerTrustChallenge& challenge) {
  // Exactly what the session would ask without the composite: the app delegate's own verdict.
  if (original_) return original_->didReceiveServerTrustChallenge(challenge);
  return platform::AuthChallengeDisposition::performDefaultHandling;
}

void NPMCompositeSessionDelegate::didFinishCollectingMetrics(
    platform::UrlSessionTask& task, const platform::UrlSessionTaskMetrics& metrics) {
  if (original_) original_->didFinishCollectingMetrics(task, metrics);
}

void NPMCompositeSessionDelegate::didReceiveResponse(
    platform::UrlSessionTask& task, const platform::HttpUrlResponse& response,
    platform::ResponseDispositionHandler completion) {
  auto& measuring = monitor();
  const auto key = NetworkPerformanceMonitor::TaskKey::of(task);
  const auto& request = task.originalRequest();
  // The stored check comes first, so a task measured from its creation keeps that record, and the
  // decision is asked only for a task without one.
  if (!measuring.hasStoredMetric(key) && measuring.shouldTrackRequest(request)) {
    const auto payload = request.body() ? request.body()->size() : 0;
    measuring.storeInitialMetric(measuring.initialMetric(request, "GET", payload), key);
  }
  if (original_) {
    original_->didReceiveResponse(task, response, std::move(completion));
  } else {
    // With no inner delegate nobody else would answer the handler, and the task would wait for its
    // disposition.
    completion(platform::UrlSessionResponseDisposition::allow);
  }
}

void NPMCompositeSessionDelegate::didReceiveData(platform::UrlSessionTask& task,
                                                 std::string_view data) {
  if (original_) original_->didReceiveData(task, data);
}

void NPMCompositeSessionDelegate::didCompleteWithError(
    platform::UrlSessionTask& task, const std::optional<platform::PlatformError>& error) {
  const auto key = NetworkPerformanceMonitor::TaskKey::of(task);
  // A task that got a response counts as completed even when `error` is set, for example a 200
  // whose body broke off; without a response there is no status to report.
  if (auto response = task.response()) {
    monitor().completeTaskMetric(key, response->statusCode(), task.countOfBytesReceived());
  } else {
    monitor().discardTaskMetric(key);
  }
  if (original_) original_->didCompleteWithError(task, error);
}

}  // namespace vernalo
