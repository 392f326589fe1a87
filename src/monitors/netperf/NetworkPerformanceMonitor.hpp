#pragma once
// Measures the host app's HTTP traffic made through platform::UrlSession (other HTTP stacks are not
// seen). For every request that passes the tracking decision it keeps one open HttpMetric from the
// task's creation (or, on a session with a composite delegate and a task made otherwise, from its
// response) until the task ends; a task ending with an HTTP response is reported through the
// metrics collector, one without one is forgotten then and there.
//
// Records are kept under unique keys: a completion-handler task's key comes from a process-wide
// counter, a delegate task's is its session and task identifier, so no record ever replaces
// another's. `duration` runs on the monotonic clock and is never negative; `requestStartTimestamp`
// is wall time in milliseconds since 1970.
//
// Every member is safe from any thread: the switch is an atomic flag, the URL rules and the
// sampling manager are swapped whole, the open records sit behind one lock that nothing else is
// called under.

#include <atomic>
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "api/HttpMetric.hpp"
#include "monitors/netperf/HTTPSamplingManager.hpp"
#include "monitors/netperf/StandardMetricsCollector.hpp"
#include "monitors/netperf/URLProcessor.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/net/UrlSession.hpp"

namespace vernalo {

class NetworkPerformanceMonitor : public platform::UrlSessionObserver,
                                  public std::enable_shared_from_this<NetworkPerformanceMonitor> {
 public:
  // The header field that keeps a request out of every measurement, whatever its value.
  static constexpr std::string_view kHandledHeader = "NPM-Handled";

  // The key of an open record: {0, counter} for a completion-handler task, {session identifier,
  // task identifier} for a delegate task.
  struct TaskKey {
    std::uint64_t session = 0;
    std::uint64_t task = 0;
    auto operator<=>(const TaskKey&) const = default;
    static TaskKey of(const platform::UrlSessionTask& task) {
      return {task.sessionIdentifier(), task.taskIdentifier()};
    }
  };

  // A monitor (URL rules from the stored settings' hosts; logs "NetworkPerformanceMonitor:
  // initialized"). The composition root makes the process's and hands it to the start service's
  // switch and the facade's sampling port.
  static std::shared_ptr<NetworkPerformanceMonitor> create();

  // Switches measuring on when the stored settings enable it, and puts the process's exchanges of
  // the task forms and the session factory in force (once per process; they stay, and report to
  // the monitor that first put them in force: the process has one, the root's).
  void start();
  bool isEnabled() const { return enabled_.load(std::memory_order_acquire); }
  void setEnabled(bool enabled) { enabled_.store(enabled, std::memory_order_release); }

  std::shared_ptr<const URLProcessor> urlProcessor() const { return processor_.load(); }
  void setUrlProcessor(std::shared_ptr<const URLProcessor> processor);
  std::shared_ptr<const HTTPSamplingManager> samplingManager() const { return sampling_.load(); }
  void setSamplingManager(std::shared_ptr<const HTTPSamplingManager> manager);
  StandardMetricsCollector& metricsCollector() { return collector_; }

  // The tracking decision: no "NPM-Handled" field, monitoring on, a URL, a stored API base URL with
  // a host (else "Invalid SDK API base URL configuration: " + the stored text, level 4), a host
  // other than the API host in any letter case, and the URL rules passed.
  bool shouldTrackRequest(const platform::UrlRequest& request) const;
  // The sanitised URL text; none (and "URL processing failed for " + the URL without user, query
  // and fragment + "\nError: " + the rule, level 4) when the rules refuse it.
  std::optional<std::string> processRequestURL(std::string_view text) const;
  // The record a measurement opens: now, the sanitised URL, the method (`defaultMethod` when the
  // request has none) and `payloadSize`.
  HttpMetric initialMetric(const platform::UrlRequest& request, std::string_view defaultMethod,
                           std::uint64_t payloadSize) const;

  // A key no other completion-handler task has had.
  TaskKey nextCompletionKey();
  void storeInitialMetric(HttpMetric metric, TaskKey key);
  bool hasStoredMetric(TaskKey key) const;
  // A delegate task on a session without a composite delegate: reported when the session says it
  // finished (the observer path), without a duration.
  void storeDelegateTaskMetric(HttpMetric metric, const platform::UrlSessionTask& task);
  // Fills and reports the record under `key` ("No initial metric found for task " + the task
  // number, level 4, when there is none).
  void completeTaskMetric(TaskKey key, int responseCode, std::int64_t responseSize);
  // Forgets the record of a task that ended without an HTTP response; reports nothing.
  void discardTaskMetric(TaskKey key);
  // Open records (completion and delegate paths together).
  std::size_t openRecordCount() const;

  // The observer path.
  void taskFinished(platform::UrlSessionTask& task,
                    const platform::UrlSessionTaskMetrics* metrics) override;

 private:
  struct OpenRecord {
    HttpMetric metric;
    platform::Clock::Duration openedAt{};  // uptime
  };

  NetworkPerformanceMonitor();
  OpenRecord open(HttpMetric metric) const;

  std::atomic<bool> enabled_{false};
  std::atomic<std::shared_ptr<const URLProcessor>> processor_;
  std::atomic<std::shared_ptr<const HTTPSamplingManager>> sampling_;
  StandardMetricsCollector collector_;
  std::atomic<std::uint64_t> lastCompletionKey_{0};
  std::atomic<bool> observing_{false};
  mutable std::mutex mutex_;
  std::map<TaskKey, OpenRecord> taskMetrics_;
  std::map<TaskKey, HttpMetric> delegateTaskMetrics_;
};

}  // namespace vernalo
