#pragma once
// Stands between a URL session made through the factory and the delegate the app gave it: measures
// the session's delegate tasks for the monitor (a record opened at the response unless the task's
// creation opened one, completed or forgotten at the task's end) and hands every message to the
// app's delegate unchanged, with its answers. Without an app delegate it answers as a session
// without one would: responses allowed, the system's trust verdict.
//
// Messages arrive as the session sends them (the trust decision on the network thread, the rest on
// the delegate queue); the composite keeps no state of its own.

#include <memory>

#include "monitors/netperf/NetworkPerformanceMonitor.hpp"
#include "platform/net/UrlSessionDelegate.hpp"

namespace vernalo {

class NPMCompositeSessionDelegate final : public platform::UrlSessionDelegate {
 public:
  // `original` may be null; it is kept for the composite's life. `monitor`: the monitor its tasks
  // report to (never null).
  NPMCompositeSessionDelegate(std::shared_ptr<platform::UrlSessionDelegate> original,
                              std::shared_ptr<NetworkPerformanceMonitor> monitor);

  const std::shared_ptr<platform::UrlSessionDelegate>& original() const { return original_; }

  platform::AuthChallengeDisposition didReceiveServerTrustChallenge(
      const platform::ServerTrustChallenge& challenge) override;
  void didFinishCollectingMetrics(platform::UrlSessionTask& task,
                                  const platform::UrlSessionTaskMetrics& metrics) override;
  void didReceiveResponse(platform::UrlSessionTask& task, const platform::HttpUrlResponse& response,
                          platform::ResponseDispositionHandler completion) override;
  void didReceiveData(platform::UrlSessionTask& task, std::string_view data) override;
  void didCompleteWithError(platform::UrlSessionTask& task,
                            const std::optional<platform::PlatformError>& error) override;

 private:
  NetworkPerformanceMonitor& monitor() const;

  const std::shared_ptr<platform::UrlSessionDelegate> original_;
  const std::shared_ptr<NetworkPerformanceMonitor> monitor_;
};

}  // namespace vernalo
