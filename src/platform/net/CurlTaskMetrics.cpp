/*
 * Turns the counters and phase times that curl keeps on a transfer's easy handle into one metrics
 * record with a single transaction. Phase times arrive as microsecond offsets and are laid onto
 * the wall-clock start noted when the transfer was prepared. Zero counts as "did not happen", so a
 * transfer that failed early leaves its later phases unset. It reads the handle and the body
 * without changing them, so both must still be in the transfer.
 */
#include "platform/net/CurlTaskMetrics.hpp"

#include <algorithm>

#include "platform/net/CurlTransfer.hpp"

namespace vernalo::platform::detail {
namespace {

// An unlisted version gives an empty name, unlike versionText in the transfer code, which falls
// back to HTTP/1.1.
std::string protocolName(long curlVersion) {
  switch (curlVersion) {
    case CURL_HTTP_VERSION_1_0:
      return "http/1.0";
    case CURL_HTTP_VERSION_1_1:
      return "http/1.1";
    case CURL_HTTP_VERSION_2_0:
      return "h2";
    case CURL_HTTP_VERSION_3:
      return "h3";
    default:
      return "";
  }
}

// curl writes through the pointer unchecked, so `info` must be one whose value is a long. The
// result stays 0 if curl refuses the query.
long longInfo(CURL* easy, CURLINFO info) {
  long value = 0;
  curl().curl_easy_getinfo(easy, info, &value);
  return value;
}

// A time (microseconds since the transfer started) or a size.
curl_off_t offInfo(CURL* easy, CURLINFO info) {
  curl_off_t value = 0;
  curl().curl_easy_getinfo(easy, info, &value);
  return value;
}

}  // namespace

UrlSessionTaskMetrics collectTaskMetrics(const Transfer& transfer) {
  CURL* easy = transfer.easy;
  UrlSessionTaskMetrics metrics;
  metrics.taskIntervalStart = transfer.startedWall;
  // Measured on the steady clock, so a wall-clock adjustment during the transfer cannot distort
  // it.
  metrics.taskIntervalDuration =
      std::chrono::duration<double>(Transfer::SteadyClock::now() - transfer.started);
  metrics.redirectCount = static_cast<int>(longInfo(easy, CURLINFO_REDIRECT_COUNT));

  const curl_off_t redirectTime = offInfo(easy, CURLINFO_REDIRECT_TIME_T);
  const curl_off_t lookup = offInfo(easy, CURLINFO_NAMELOOKUP_TIME_T);
  const curl_off_t connect = offInfo(easy, CURLINFO_CONNECT_TIME_T);
  const curl_off_t secure = offInfo(easy, CURLINFO_APPCONNECT_TIME_T);
  const curl_off_t pretransfer = offInfo(easy, CURLINFO_PRETRANSFER_TIME_T);
  const curl_off_t firstByte = offInfo(easy, CURLINFO_STARTTRANSFER_TIME_T);
  const curl_off_t total = offInfo(easy, CURLINFO_TOTAL_TIME_T);
  const auto at = [&](curl_off_t offset) {
    return transfer.startedWall + std::chrono::microseconds(offset);
  };

  UrlSessionTransactionMetrics transaction;
  transaction.requestUrl = effectiveUrl(easy);
  transaction.httpMethod = transfer.task->originalRequest().effectiveMethod();
  transaction.fetchStartDate = at(redirectTime);
  // Zero new connections alone also fits a transfer that failed before connecting; a pretransfer
  // time shows that a connection was really in use.
  transaction.isReusedConnection = longInfo(easy, CURLINFO_NUM_CONNECTS) == 0 && pretransfer > 0;
  if (!transaction.isReusedConnection && connect > 0) {
    transaction.domainLookupStartDate = at(redirectTime);
    // Keeps the end from preceding the start: with redirectTime 80000 and lookup 5000, both fall
    // at 80 ms.
    transaction.domainLookupEndDate = at(std::max(lookup, redirectTime));
    transaction.connectStartDate = transaction.domainLookupEndDate;
    if (secure > 0) {
      transaction.secureConnectionStartDate = at(connect);
      transaction.secureConnectionEndDate = at(secure);
    }
    // The connect phase includes TLS: connect 30000 and secure 75000 end it at 75 ms, while plain
    // HTTP (secure 0) ends it at 30 ms.
    transaction.connectEndDate = at(std::max(connect, secure));
  }
  if (pretransfer > 0) {
    transaction.requestStartDate = at(pretransfer);
    // The first answer byte stands for the end of sending; without one, the request ends where it
    // started.
    transaction.requestEndDate = at(std::max(pretransfer, firstByte > 0 ? firstByte : pretransfer));
  }
  if (firstByte > 0) {
    transaction.responseStartDate = at(firstByte);
    transaction.responseEndDate = at(std::max(firstByte, total));
  }
  transaction.networkProtocolName = protocolName(longInfo(easy, CURLINFO_HTTP_VERSION));
  char* ip = nullptr;
  curl().curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip);
  // Copied because the text belongs to the easy handle.
  if (ip != nullptr && *ip != '\0') transaction.remoteAddress = std::string(ip);
  const long port = longInfo(easy, CURLINFO_PRIMARY_PORT);
  if (port > 0) transaction.remotePort = static_cast<std::uint16_t>(port);
  const long status = longInfo(easy, CURLINFO_RESPONSE_CODE);
  if (status > 0) transaction.statusCode = static_cast<int>(status);
  transaction.countOfRequestHeaderBytesSent = longInfo(easy, CURLINFO_REQUEST_SIZE);
  transaction.countOfRequestBodyBytesSent = offInfo(easy, CURLINFO_SIZE_UPLOAD_T);
  transaction.countOfResponseHeaderBytesReceived = longInfo(easy, CURLINFO_HEADER_SIZE);
  transaction.countOfResponseBodyBytesReceived = offInfo(easy, CURLINFO_SIZE_DOWNLOAD_T);
  transaction.countOfResponseBodyBytesAfterDecoding =
      static_cast<std::int64_t>(transfer.body.size());
  metrics.transactionMetrics.push_back(std::move(transaction));
  return metrics;
}

}  // namespace vernalo::platform::detail
