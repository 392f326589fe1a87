/*
 * Decides which HTTP requests are measured, holds a record for each open measurement and turns
 * finished ones into reports. A record sits in one of two maps: one from storeInitialMetric is
 * closed by completeTaskMetric or discardTaskMetric under the same key, one from
 * storeDelegateTaskMetric by taskFinished. Closing takes the record out under mutex_ and reports
 * after the lock is released, so a record is reported at most once.
 */
#include "monitors/netperf/NetworkPerformanceMonitor.hpp"

#include <chrono>

#include "api/SdkSettings.hpp"
#include "core/log/SdkLogger.hpp"
#include "core/storage/Storage.hpp"
#include "monitors/netperf/NPMURLSessionSwizzlers.hpp"

namespace vernalo {
namespace {

// A time before 1970 becomes 0; a plain cast would turn -1 into a huge unsigned value.
std::uint64_t millisecondsSince1970(platform::Clock::WallTime time) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// No stored settings and no host list both give an empty set, which the URL rules read as "every
// host admitted".
std::set<std::string> storedHosts() {
  auto settings = Storage::get<SdkSettings>(StorageKey::lastKnownSdkSettings);
  if (!settings || !settings->performanceSettings.whitelistedHosts) return {};
  const auto& hosts = *settings->performanceSettings.whitelistedHosts;
  return {hosts.begin(), hosts.end()};
}

// A URL fit for a log line: no user information, query or fragment; nothing of an unparseable one.
std::string loggableUrl(std::string_view text) {
  auto sanitized = URLProcessor::sanitizeURL(text);
  return sanitized ? sanitized->absoluteString() : "<unparseable URL>";
}

}  // namespace

NetworkPerformanceMonitor::NetworkPerformanceMonitor() {
  // processor_ is filled here and setUrlProcessor refuses null, so urlProcessor() can be
  // dereferenced without a check.
  processor_.store(
      std::make_shared<const URLProcessor>(URLValidationConfig::withHosts(storedHosts())));
  lp.info("NetworkPerformanceMonitor: initialized");
}

std::shared_ptr<NetworkPerformanceMonitor> NetworkPerformanceMonitor::create() {
  // The constructor is private, which std::make_shared cannot reach; shared ownership is required
  // because start() and storeDelegateTaskMetric() call shared_from_this().
  return std::shared_ptr<NetworkPerformanceMonitor>(new NetworkPerformanceMonitor());
}

void NetworkPerformanceMonitor::start() {
  // A monitor already on returns here; after setEnabled(false) a later call reads the stored
  // settings afresh and can switch it on again.
  if (isEnabled()) return;
  auto settings = Storage::get<SdkSettings>(StorageKey::lastKnownSdkSettings);
  if (!settings || !settings->performanceSettings.enabled) return;
  setEnabled(true);
  NPMURLSessionRequestSwizzler::shared(shared_from_this()).performSwizzling();
  NPMURLSessionSwizzler::shared(shared_from_this()).performSwizzling();
}

void NetworkPerformanceMonitor::setUrlProcessor(std::shared_ptr<const URLProcessor> processor) {
  if (processor) processor_.store(std::move(processor));
}

// Unlike the URL rules, null is stored as given, and it is also the initial value, so users of
// samplingManager() must expect none.
void NetworkPerformanceMonitor::setSamplingManager(
    std::shared_ptr<const HTTPSamplingManager> manager) {
  sampling_.store(std::move(manager));
}

// The checks on the header, the switch and the URL come first, so a refused request costs no
// storage read.
bool NetworkPerformanceMonitor::shouldTrackRequest(const platform::UrlRequest& request) const {
  if (request.headers().value(kHandledHeader)) return false;
  if (!isEnabled()) return false;
  const auto& url = request.url();
  if (!url) return false;
  const std::string baseText = Storage::get<std::string>(StorageKey::apiBaseUrl).value_or("");
  auto base = baseText.empty() ? std::nullopt : platform::Url::parse(baseText);
  // Without a usable base URL the SDK's own requests could not be told from the app's, so nothing
  // is tracked.
  if (!base || !base->host()) {
    lp.error([&] { return "Invalid SDK API base URL configuration: " + baseText; });
    return false;
  }
  // Requests to the API host are left out; otherwise a report sent there could itself be measured
  // and lead to another report.
  if (url->host() && url->normalizedHost() == base->normalizedHost()) return false;
  return urlProcessor()->processAndValidateURL(url->absoluteString()).has_value();
}

std::optional<std::string> NetworkPerformanceMonitor::processRequestURL(
    std::string_view text) const {
  auto processed = urlProcessor()->processAndValidateURL(text);
  if (processed) return processed->absoluteString();
  // The raw text may hold credentials or a query, so only its reduced form goes into the log.
  lp.error([&] {
    return "URL processing failed for " + loggableUrl(text) +
           "\nError: " + processed.error().message;
  });
  return std::nullopt;
}

HttpMetric NetworkPerformanceMonitor::initialMetric(const platform::UrlRequest& request,
                                                    std::string_view defaultMethod,
                                                    std::uint64_t payloadSize) const {
  HttpMetric metric;
  metric.requestStartTimestamp = millisecondsSince1970(platform::Clock::shared()->now());
  const auto& url = request.url();
  // A request without a URL is passed on as empty text, which the rules refuse: the failure is
  // logged and the metric keeps an empty URL.
  metric.url = processRequestURL(url ? url->absoluteString() : std::string()).value_or("");
  metric.method = httpMethodFromRawValue(request.method().value_or(std::string(defaultMethod)));
  metric.requestPayloadSize = payloadSize;
  return metric;
}

// fetch_add returns the old value, so the first key is {0, 1} and the next {0, 2}. Relaxed order
// is enough because only uniqueness matters; the record itself is published under mutex_.
NetworkPerformanceMonitor::TaskKey NetworkPerformanceMonitor::nextCompletionKey() {
  return {0, lastCompletionKey_.fetch_add(1, std::memory_order_relaxed) + 1};
}

NetworkPerformanceMonitor::OpenRecord NetworkPerformanceMonitor::open(HttpMetric metric) const {
  return OpenRecord{std::move(metric), platform::Clock::shared()->uptime()};
}

void NetworkPerformanceMonitor::storeInitialMetric(HttpMetric metric, TaskKey key) {
  // The clock is read before the lock is taken, which keeps calls to other components outside
  // mutex_.
  auto record = open(std::move(metric));
  std::lock_guard lock(mutex_);
  taskMetrics_.insert_or_assign(key, std::move(record));
}

bool NetworkPerformanceMonitor::hasStoredMetric(TaskKey key) const {
  std::lock_guard lock(mutex_);
  return taskMetrics_.contains(key);
}

// No opening uptime is kept here, which is why taskFinished has nothing to compute a duration
// from.
void NetworkPerformanceMonitor::storeDelegateTaskMetric(HttpMetric metric,
                                                        const platform::UrlSessionTask& task) {
  // The observer is registered with the first record that needs it: sessions pay nothing for it
  // before.
  if (!observing_.exchange(true)) platform::UrlSession::addObserver(shared_from_this());
  std::lock_guard lock(mutex_);
  delegateTaskMetrics_.insert_or_assign(TaskKey::of(task), std::move(metric));
}

void NetworkPerformanceMonitor::completeTaskMetric(TaskKey key, int responseCode,
                                                   std::int64_t responseSize) {
  std::optional<OpenRecord> record;
  {
    std::lock_guard lock(mutex_);
    // Taking the node out makes lookup and removal one step: of two completions for the same key,
    // one gets the record and the other ends in the error below.
    if (auto node = taskMetrics_.extract(key)) record = std::move(node.mapped());
  }
  if (!record) {
    lp.error([&] { return "No initial metric found for task " + std::to_string(key.task); });
    return;
  }
  HttpMetric& metric = record->metric;
  // A negative size is reported as 0.
  metric.responsePayloadSize = responseSize < 0 ? 0 : static_cast<std::uint64_t>(responseSize);
  metric.responseCode = responseCode;
  if (metric.requestStartTimestamp) {
    // The elapsed time comes from uptime, not from requestStartTimestamp, so a change of the wall
    // clock cannot distort it. Opened at 5.20 s and completed at 5.75 s gives 550 ms.
    auto elapsed = platform::Clock::shared()->uptime() - record->openedAt;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    metric.duration = ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
  }
  collector_.trackResponse(std::move(metric));
}

// Erasing a key that is absent does nothing, so this may follow a completion.
void NetworkPerformanceMonitor::discardTaskMetric(TaskKey key) {
  std::lock_guard lock(mutex_);
  taskMetrics_.erase(key);
}

std::size_t NetworkPerformanceMonitor::openRecordCount() const {
  std::lock_guard lock(mutex_);
  return taskMetrics_.size() + delegateTaskMetrics_.size();
}

void NetworkPerformanceMonitor::taskFinished(platform::UrlSessionTask& task,
                                             const platform::UrlSessionTaskMetrics*) {
  std::optional<HttpMetric> metric;
  {
    std::lock_guard lock(mutex_);
    // Tasks nobody recorded arrive here too; with no delegate records open they leave before a key
    // is built.
    if (delegateTaskMetrics_.empty()) return;
    if (auto node = delegateTaskMetrics_.extract(TaskKey::of(task)))
      metric = std::move(node.mapped());
  }
  if (!metric) return;
  auto response = task.response();
  // The record has already left the map, so a task without a response is dropped without a trace
  // in openRecordCount().
  if (!response) return;
  const auto received = task.countOfBytesReceived();
  metric->responsePayloadSize = received < 0 ? 0 : static_cast<std::uint64_t>(received);
  metric->responseCode = response->statusCode();
  collector_.trackResponse(std::move(*metric));
}

}  // namespace vernalo
