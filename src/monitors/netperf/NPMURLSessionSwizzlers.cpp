/*
 * Puts wrappers around the session class's task forms and its session factory by changing the
 * class's method table. Each wrapper is added under its own selector and then exchanged with the
 * platform's entry, after which the platform's selector runs the wrapper and the wrapper's
 * selector runs the platform code. The completion-handler forms open a record first and close it
 * in a wrapped handler; the delegate forms make the task first and store the record against it.
 * Adding has to come before exchanging, and a pair may be exchanged only once, since a second
 * exchange would undo the first.
 */
#include "monitors/netperf/NPMURLSessionSwizzlers.hpp"

#include "core/log/SdkLogger.hpp"
#include "monitors/netperf/NPMCompositeSessionDelegate.hpp"
#include "monitors/netperf/NetworkPerformanceMonitor.hpp"
#include "platform/net/UrlSessionMethods.hpp"

namespace vernalo {
namespace {

using platform::DataTaskCompletion;
using platform::DataTaskOutcome;
using platform::DownloadTaskCompletion;
using platform::DownloadTaskOutcome;
using platform::RuntimeClass;
using platform::Url;
using platform::UrlRequest;
using platform::UrlSession;
using M = platform::UrlSessionMethods;
using R = NPMURLSessionRequestSwizzler;
using Key = NetworkPerformanceMonitor::TaskKey;

// A request without a body counts as 0 bytes, the same as one with an empty body.
std::uint64_t bodySize(const UrlRequest& request) {
  return request.body() ? request.body()->size() : 0;
}

// The platform implementation of a form, reached through its replacement's selector once the two
// are exchanged.
template <class Fn>
std::shared_ptr<const Fn> platformMethod(const RuntimeClass& table, std::string_view selector) {
  // Looked up at call time, not while adding: before the exchange this selector still names the
  // wrapper itself, and an entry fetched then would make the wrapper call itself.
  return table.method<Fn>(selector);
}

// What the replacements share: the table they call through and the monitor they report to.
struct Replacements {
  RuntimeClass* table;
  // Shared by each copy of this struct, so the monitor lives as long as a replacement or a pending
  // wrapped handler that holds one.
  std::shared_ptr<NetworkPerformanceMonitor> measuring;  // never null
  NetworkPerformanceMonitor& monitor() const { return *measuring; }

  // Opens a record for a completion-handler form, or gives none when the call passes through
  // unmeasured (refused, or no handler to wrap).
  template <class Completion>
  std::optional<Key> openForCompletion(const UrlRequest& request, const Completion& completion,
                                       std::string_view defaultMethod,
                                       std::uint64_t payload) const {
    // A record of these forms is closed by the wrapped handler, so without a handler it would stay
    // open.
    if (!completion) return std::nullopt;
    auto& measuring = monitor();
    if (!measuring.shouldTrackRequest(request)) return std::nullopt;
    // The handler is wrapped before the platform makes the task, so the key cannot be taken from
    // the task and is drawn from the monitor instead.
    auto key = measuring.nextCompletionKey();
    // Stored before the platform is called, so the record is there however soon the handler runs.
    measuring.storeInitialMetric(measuring.initialMetric(request, defaultMethod, payload), key);
    return key;
  }

  // The wrapping handler of the data forms: reports (or forgets) the record, then hands the app the
  // values unchanged.
  DataTaskCompletion wrapData(Key key, DataTaskCompletion completion) const {
    // The struct is captured by copy because the handler can run long after the replacement has
    // returned.
    return
        [self = *this, key, completion = std::move(completion)](DataTaskOutcome outcome) mutable {
          if (outcome) {
            // The size is read before the outcome is moved on to the app below. A 200 answer with
            // a body of 1,500 bytes is reported as 200 and 1500.
            self.monitor().completeTaskMetric(key, outcome->response.statusCode(),
                                              static_cast<std::int64_t>(outcome->body.size()));
          } else {
            // A failed outcome carries no response and so no status; the record is dropped instead
            // of staying open.
            self.monitor().discardTaskMetric(key);
          }
          completion(std::move(outcome));
        };
  }

  // The delegate forms: decided on `request`, made by the platform form from `input` (the request
  // itself, or the URL it was built from) whatever the decision.
  template <class Fn, class Input>
  std::shared_ptr<platform::UrlSessionTask> delegateTask(UrlSession& session,
                                                         const UrlRequest& request, Input input,
                                                         std::string_view selector) const {
    auto& measuring = monitor();
    // Filled before the task exists but stored only afterwards, because storing needs the task or
    // its key. It stays empty when the request is refused.
    std::optional<HttpMetric> metric;
    if (measuring.shouldTrackRequest(request))
      metric = measuring.initialMetric(request, "GET", bodySize(request));
    auto task = (*platformMethod<Fn>(*table, selector))(session, std::move(input));
    if (metric) {
      // The composite closes records by the task's key when the task ends. A session with another
      // delegate or none, such as one made before the factory exchange, does not do that, so its
      // record is handed to the monitor together with the task.
      if (dynamic_cast<NPMCompositeSessionDelegate*>(session.delegate().get()) != nullptr) {
        measuring.storeInitialMetric(std::move(*metric), Key::of(*task));
      } else {
        measuring.storeDelegateTaskMetric(std::move(*metric), *task);
      }
    }
    // The caller gets the task only now, with its record already stored, so it cannot resume it
    // too early.
    return task;
  }
};

}  // namespace

// ---- the task forms ----

NPMURLSessionRequestSwizzler& NPMURLSessionRequestSwizzler::shared(
    std::shared_ptr<NetworkPerformanceMonitor> monitor) {
  // The static is set up once even when first calls race. It is never deleted, so nothing is torn
  // down at exit while another thread may still use it.
  static auto* instance = new NPMURLSessionRequestSwizzler(M::sessionClass(), std::move(monitor));
  return *instance;
}

NPMURLSessionRequestSwizzler::NPMURLSessionRequestSwizzler(
    RuntimeClass& sessionClass, std::shared_ptr<NetworkPerformanceMonitor> monitor)
    : class_(sessionClass), monitor_(std::move(monitor)) {}

// True once the exchanges have been attempted, even if some of them failed.
bool NPMURLSessionRequestSwizzler::didSwizzle() const {
  std::lock_guard lock(mutex_);
  return didSwizzle_;
}

void NPMURLSessionRequestSwizzler::performSwizzling() {
  // Held for the whole run, so a second caller arriving meanwhile returns only after each pair has
  // been tried.
  std::lock_guard lock(mutex_);
  if (didSwizzle_) {
    lp.info("Cooperative swizzling already applied");
    return;
  }
  // Set before the work and not cleared on a failure: a second run would swap the pairs that
  // succeeded back to the platform's entries.
  didSwizzle_ = true;
  lp.info("Applying cooperative URLSession swizzling...");
  // The replacements have to be in the table first, since an exchange fails when either selector
  // is missing.
  addReplacements();
  // A pair that fails is logged and does not stop the ones after it; its form simply stays
  // unmeasured.
  swizzleMethod(M::kDataTaskWithRequestCompletion, kDataTaskWith);
  swizzleMethod(M::kDataTaskWithUrlCompletion, kDataTaskWithURLWith);
  swizzleMethod(M::kUploadTaskFromData, kUploadTaskWith);
  swizzleMethod(M::kDownloadTaskWithRequestCompletion, kDownloadTaskWith);
  swizzleMethod(M::kDataTaskWithRequest, kDataTaskWithRequest);
  swizzleMethod(M::kDataTaskWithUrl, kDataTaskWithURL);
}

bool NPMURLSessionRequestSwizzler::swizzleMethod(std::string_view original,
                                                 std::string_view swizzled) {
  if (class_.exchangeImplementations(original, swizzled)) return true;
  lp.error([&] { return "[NPM] Failed to swizzle " + std::string(original); });
  return false;
}

void NPMURLSessionRequestSwizzler::addReplacements() {
  // Copied into each replacement, so that they depend on the class and the monitor but not on this
  // object.
  const Replacements r{&class_, monitor_};
  class_.addMethod<M::DataTaskWithRequestCompletion>(
      kDataTaskWith, [r](UrlSession& session, UrlRequest request, DataTaskCompletion completion) {
        auto platform = platformMethod<M::DataTaskWithRequestCompletion>(*r.table, kDataTaskWith);
        // Reads the request for the decision and the payload, so it has to come before the request
        // is moved into the platform call.
        auto key = r.openForCompletion(request, completion, "GET", bodySize(request));
        if (!key) return (*platform)(session, std::move(request), std::move(completion));
        return (*platform)(session, std::move(request), r.wrapData(*key, std::move(completion)));
      });
  class_.addMethod<M::DataTaskWithUrlCompletion>(
      kDataTaskWithURLWith, [r](UrlSession& session, Url url, DataTaskCompletion completion) {
        auto platform =
            platformMethod<M::DataTaskWithUrlCompletion>(*r.table, kDataTaskWithURLWith);
        // This form has no request, so one built from the URL serves the decision and the record,
        // while the platform still gets the URL itself.
        auto key = r.openForCompletion(M::requestFor(url), completion, "GET", 0);
        if (!key) return (*platform)(session, std::move(url), std::move(completion));
        return (*platform)(session, std::move(url), r.wrapData(*key, std::move(completion)));
      });
  class_.addMethod<M::UploadTaskFromData>(
      kUploadTaskWith, [r](UrlSession& session, UrlRequest request, std::optional<std::string> data,
                           DataTaskCompletion completion) {
        auto platform = platformMethod<M::UploadTaskFromData>(*r.table, kUploadTaskWith);
        // The payload is the separate data, not the request's own body: 2,048 bytes of data count
        // as 2048, absent data as 0.
        auto key = r.openForCompletion(request, completion, "POST", data ? data->size() : 0);
        if (!key)
          return (*platform)(session, std::move(request), std::move(data), std::move(completion));
        return (*platform)(session, std::move(request), std::move(data),
                           r.wrapData(*key, std::move(completion)));
      });
  class_.addMethod<M::DownloadTaskWithRequestCompletion>(
      kDownloadTaskWith,
      [r](UrlSession& session, UrlRequest request, DownloadTaskCompletion completion) {
        auto platform =
            platformMethod<M::DownloadTaskWithRequestCompletion>(*r.table, kDownloadTaskWith);
        auto key = r.openForCompletion(request, completion, "GET", bodySize(request));
        if (!key) return (*platform)(session, std::move(request), std::move(completion));
        // Wrapped here and not by wrapData, because a download's outcome is of another type. Only
        // the status is taken from it; the received size is reported as 0.
        return (*platform)(
            session, std::move(request),
            [r, key = *key,
             completion = std::move(completion)](DownloadTaskOutcome outcome) mutable {
              if (outcome) {
                r.monitor().completeTaskMetric(key, outcome->response.statusCode(), 0);
              } else {
                r.monitor().discardTaskMetric(key);
              }
              completion(std::move(outcome));
            });
      });
  class_.addMethod<M::DataTaskWithRequest>(
      kDataTaskWithRequest, [r](UrlSession& session, UrlRequest request) {
        // The original is moved into the `input` parameter before delegateTask's body runs, so the
        // decision and the record need a copy of their own.
        auto decided = request;
        return r.delegateTask<M::DataTaskWithRequest>(session, decided, std::move(request),
                                                      kDataTaskWithRequest);
      });
  class_.addMethod<M::DataTaskWithUrl>(kDataTaskWithURL, [r](UrlSession& session, Url url) {
    return r.delegateTask<M::DataTaskWithUrl>(session, M::requestFor(url), std::move(url),
                                              kDataTaskWithURL);
  });
}

// ---- the session factory ----

NPMURLSessionSwizzler& NPMURLSessionSwizzler::shared(
    std::shared_ptr<NetworkPerformanceMonitor> monitor) {
  static auto* instance = new NPMURLSessionSwizzler(M::sessionClass(), std::move(monitor));
  return *instance;
}

NPMURLSessionSwizzler::NPMURLSessionSwizzler(RuntimeClass& sessionClass,
                                             std::shared_ptr<NetworkPerformanceMonitor> monitor)
    : class_(sessionClass), monitor_(std::move(monitor)) {}

// Tells that an exchange was attempted; whether it took hold is kept apart in `inForce_`.
bool NPMURLSessionSwizzler::didSwizzle() const {
  std::lock_guard lock(mutex_);
  return didSwizzle_;
}

void NPMURLSessionSwizzler::performSwizzling() {
  std::lock_guard lock(mutex_);
  if (didSwizzle_) lp.info("Re-applying URLSession delegate swizzling...");
  // Does not stop a later attempt: after a failed exchange the next call gets past the check below
  // and tries again.
  didSwizzle_ = true;
  // Exchanging again would put the platform's factory back: once in force, it stays.
  if (inForce_) return;
  // The wrapper captures these two locals and not `this`, so it does not depend on this object's
  // life.
  RuntimeClass* table = &class_;
  auto monitor = monitor_;
  class_.addMethod<M::SessionFactory>(
      kInitWithConfiguration,
      [table, monitor](platform::UrlSessionConfiguration configuration,
                       std::shared_ptr<platform::UrlSessionDelegate> delegate,
                       std::shared_ptr<platform::DispatchQueue> delegateQueue) {
        auto platform = table->method<M::SessionFactory>(kInitWithConfiguration);
        // A null delegate fails this cast too and gets wrapped, so sessions made without a
        // delegate are also measured. One that is already a composite goes through as it is; a
        // second layer would handle each task's messages twice.
        if (dynamic_cast<NPMCompositeSessionDelegate*>(delegate.get()) == nullptr)
          delegate = std::make_shared<NPMCompositeSessionDelegate>(std::move(delegate), monitor);
        return (*platform)(std::move(configuration), std::move(delegate), std::move(delegateQueue));
      });
  // Stays false when either selector is missing; the platform's factory then goes on making
  // sessions without the composite.
  inForce_ = class_.exchangeImplementations(M::kSessionFactory, kInitWithConfiguration);
  if (!inForce_)
    lp.error([] { return "[NPM] Failed to swizzle " + std::string(M::kSessionFactory); });
}

}  // namespace vernalo
