#pragma once
// The exchanges that route the URL session's task forms and its factory through network
// performance monitoring (platform/net/UrlSessionMethods.hpp names the entries). Each replacement
// asks the tracking decision, opens a record when the request is to be measured, and always calls
// the platform implementation it replaced (reached through its own selector after the exchange), so
// the app gets the same task, the same completion values and the same delegate messages as without
// it. Installed once per process by NetworkPerformanceMonitor::start() and never undone; while
// monitoring is off every replacement passes its call straight through.

#include <memory>
#include <mutex>
#include <string_view>

#include "platform/runtime/RuntimeClass.hpp"

namespace vernalo {

class NetworkPerformanceMonitor;

// The six task-creation exchanges.
class NPMURLSessionRequestSwizzler {
 public:
  static constexpr std::string_view kDataTaskWith = "npm_dataTaskWith:completionHandler:";
  static constexpr std::string_view kDataTaskWithURLWith =
      "npm_dataTaskWithURLWith:completionHandler:";
  static constexpr std::string_view kUploadTaskWith = "npm_uploadTaskWith:from:completionHandler:";
  static constexpr std::string_view kDownloadTaskWith = "npm_downloadTaskWith:completionHandler:";
  static constexpr std::string_view kDataTaskWithRequest = "npm_dataTaskWithRequest:";
  static constexpr std::string_view kDataTaskWithURL = "npm_dataTaskWithURL:";

  // The process's exchanges, over the platform's session class (whose method table is one per
  // process, so its exchanges are too), made on the first call over `monitor` (the monitor that
  // first starts: the composition root's); later calls answer the same object, whatever monitor
  // they name. Never destroyed.
  static NPMURLSessionRequestSwizzler& shared(std::shared_ptr<NetworkPerformanceMonitor> monitor);
  // Over `sessionClass` (which must outlive it), reporting to `monitor` (never null).
  NPMURLSessionRequestSwizzler(platform::RuntimeClass& sessionClass,
                               std::shared_ptr<NetworkPerformanceMonitor> monitor);

  // First call: logs "Applying cooperative URLSession swizzling...", adds the six replacements and
  // exchanges each pair in order; later calls log "Cooperative swizzling already applied". Not
  // retried for a pair that failed. Any thread (calls are serialised).
  void performSwizzling();
  // Exchanges `original` with `swizzled`; when either is missing logs "[NPM] Failed to swizzle " +
  // `original` (level 4) and changes nothing.
  bool swizzleMethod(std::string_view original, std::string_view swizzled);
  bool didSwizzle() const;

 private:
  void addReplacements();

  platform::RuntimeClass& class_;
  const std::shared_ptr<NetworkPerformanceMonitor> monitor_;
  mutable std::mutex mutex_;
  bool didSwizzle_ = false;
};

// The session-factory exchange: every session made through the factory gets an
// NPMCompositeSessionDelegate around the delegate passed (also when none is).
class NPMURLSessionSwizzler {
 public:
  static constexpr std::string_view kInitWithConfiguration =
      "initWithNpm_configuration:delegate:delegateQueue:";

  // The process's exchange, made on the first call over `monitor`, as
  // NPMURLSessionRequestSwizzler::shared. Never destroyed.
  static NPMURLSessionSwizzler& shared(std::shared_ptr<NetworkPerformanceMonitor> monitor);
  // Over `sessionClass` (which must outlive it); the sessions it wraps report to `monitor` (never
  // null).
  NPMURLSessionSwizzler(platform::RuntimeClass& sessionClass,
                        std::shared_ptr<NetworkPerformanceMonitor> monitor);

  // Puts the exchange in force; from the second call on logs "Re-applying URLSession delegate
  // swizzling..." and leaves it as it is (a session is never wrapped twice). Any thread.
  void performSwizzling();
  bool didSwizzle() const;

 private:
  platform::RuntimeClass& class_;
  const std::shared_ptr<NetworkPerformanceMonitor> monitor_;
  mutable std::mutex mutex_;
  bool didSwizzle_ = false;
  bool inForce_ = false;
};

}  // namespace vernalo
