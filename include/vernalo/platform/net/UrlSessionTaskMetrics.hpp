#pragma once
// Timings and sizes of one finished task, taken from curl's transfer information.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vernalo/Export.hpp"
#include "vernalo/platform/net/Url.hpp"

namespace vernalo::platform {

// One request/answer exchange of a task. The session reports one per task covering its final
// request (redirects are counted in `redirectCount` of the task metrics).
struct VERNALO_EXPORT UrlSessionTransactionMetrics {
  using TimePoint = std::chrono::system_clock::time_point;

  std::optional<Url> requestUrl;
  std::string httpMethod;
  TimePoint fetchStartDate{};
  // Absent when the phase did not happen (a reused connection has no lookup or connect).
  std::optional<TimePoint> domainLookupStartDate;
  std::optional<TimePoint> domainLookupEndDate;
  std::optional<TimePoint> connectStartDate;
  std::optional<TimePoint> secureConnectionStartDate;
  std::optional<TimePoint> secureConnectionEndDate;
  std::optional<TimePoint> connectEndDate;
  std::optional<TimePoint> requestStartDate;
  std::optional<TimePoint> requestEndDate;
  std::optional<TimePoint> responseStartDate;
  std::optional<TimePoint> responseEndDate;
  // "http/1.0", "http/1.1", "h2", "h3" (the ALPN spelling); empty when nothing was answered.
  std::string networkProtocolName;
  bool isReusedConnection = false;
  std::optional<std::string> remoteAddress;
  std::optional<std::uint16_t> remotePort;
  std::optional<int> statusCode;
  std::int64_t countOfRequestHeaderBytesSent = 0;
  std::int64_t countOfRequestBodyBytesSent = 0;
  std::int64_t countOfResponseHeaderBytesReceived = 0;
  // Bytes of the body as sent on the wire (before gzip decoding).
  std::int64_t countOfResponseBodyBytesReceived = 0;
  // Bytes of the body after decoding.
  std::int64_t countOfResponseBodyBytesAfterDecoding = 0;
};

struct VERNALO_EXPORT UrlSessionTaskMetrics {
  using TimePoint = std::chrono::system_clock::time_point;

  // From the task's start to its end (wall clock).
  TimePoint taskIntervalStart{};
  std::chrono::duration<double> taskIntervalDuration{0.0};
  int redirectCount = 0;
  std::vector<UrlSessionTransactionMetrics> transactionMetrics;
};

}  // namespace vernalo::platform
