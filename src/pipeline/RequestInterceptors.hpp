#pragma once
// The stages that prepare every request and observe its outcome: its request id, the fixed
// headers, its timing, and the binding of direct sends to the session of the foreground window
// they were recorded in.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "pipeline/Interceptor.hpp"
#include "pipeline/NetworkingPipelineMetrics.hpp"
#include "pipeline/PipelineNeighbours.hpp"

namespace vernalo {

// The header that names a request: a new upper-case UUID per request.
inline constexpr const char* kRequestIdHeaderName = "x-tremok-sdk-request-id";

// Gives the request a request id unless it carries one, and counts its path in `metrics`.
class RequestIdInterceptor final : public Interceptor {
 public:
  // `metrics` never null.
  explicit RequestIdInterceptor(std::shared_ptr<NetworkingPipelineMetrics> metrics,
                                std::string headerName = kRequestIdHeaderName)
      : metrics_(std::move(metrics)), headerName_(std::move(headerName)) {}
  platform::UrlRequest willSend(platform::UrlRequest request) override;

 private:
  const std::shared_ptr<NetworkingPipelineMetrics> metrics_;
  std::string headerName_;
};

// Adds each of the six fixed headers the request does not carry yet; its own values stay.
class HeadersInterceptor final : public Interceptor {
 public:
  platform::UrlRequest willSend(platform::UrlRequest request) override;
};

// Times each request from its willSend to the answer that echoes its request id (any letter case
// of the header name) or to its failure, and feeds the pipeline metrics. The start times are the
// metrics' own (StartTimes), shared by every stage feeding them; an entry whose answer never echoes
// the id leaves them once it is older than kStartTimeLimit.
class MetricsInterceptor final : public Interceptor {
 public:
  static constexpr std::chrono::seconds kStartTimeLimit = StartTimes::kLimit;

  // `metrics` never null.
  explicit MetricsInterceptor(std::shared_ptr<NetworkingPipelineMetrics> metrics,
                              std::string requestIdHeader = kRequestIdHeaderName)
      : metrics_(std::move(metrics)), requestIdHeader_(std::move(requestIdHeader)) {}

  platform::UrlRequest willSend(platform::UrlRequest request) override;
  TransportAnswer didReceive(TransportAnswer answer) override;
  void didReceive(const SimplifiedAPIError& error, const platform::UrlRequest& request) override;
  bool readsFailedRequests() const override { return true; }

 private:
  // `success` none: an answer arrived, which counts as a success whatever its status.
  void recordIfPossible(const platform::HttpHeaders& headers, std::optional<bool> success) const;

  const std::shared_ptr<NetworkingPipelineMetrics> metrics_;
  std::string requestIdHeader_;
};

// For direct sends that the event queue could keep: fills the session id answered for the window
// the request's state was recorded in (same lane only), and parks a send whose window is still
// open until that window closes.
class VernaloForegroundWindowInterceptor final : public Interceptor {
 public:
  // `kept` tells which sends the event queue could keep; `window` parks them.
  VernaloForegroundWindowInterceptor(std::shared_ptr<KeptRequestsPort> kept,
                                     std::shared_ptr<ForegroundWindowPort> window);
  platform::UrlRequest willSend(platform::UrlRequest request) override;
  bool hold(const platform::UrlRequest& request, Resume resume, Keep keep) override;

 private:
  const std::shared_ptr<KeptRequestsPort> kept_;
  const std::shared_ptr<ForegroundWindowPort> window_;
};

}  // namespace vernalo
