#pragma once
// One curl transfer of a URL session (internal to the session): setting up an easy handle for a
// task's request, the callbacks that fill the transfer while it runs, and the answer it yields.
//
// Every function here runs on the session's network thread, which owns the transfer.

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/net/HttpHeaders.hpp"
#include "platform/net/ServerTrust.hpp"
#include "platform/net/UrlSession.hpp"

namespace vernalo::platform::detail {

// What the TLS handshake of a transfer consults: the session's trust store, the delegate's
// decision and where the handshake's outcome goes. Owned by the session; outlives its transfers.
struct TransferTrust {
  const TrustStore* store = nullptr;
  TrustDecider decide;
  TrustReporter report;
};

struct Transfer {
  using SteadyClock = std::chrono::steady_clock;

  // A transfer for `task` over `easy` (a fresh handle), set up from the task's request and the
  // session's configuration: URL, method and body, headers, redirects, content decoding,
  // time-outs, TLS verification through `trust`, and this transfer's callbacks. The request must
  // have an absolute http(s) URL with a host.
  static std::unique_ptr<Transfer> prepare(std::shared_ptr<UrlSessionTask> task, CURL* easy,
                                           const UrlSessionConfiguration& configuration,
                                           const TransferTrust& trust);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // The answer of a transfer that curl finished without error: the body and the final answer's
  // head; a failure (badServerResponse) when no status line came.
  DataTaskOutcome takeAnswer();
  // Gives back the handle and the header list; the transfer is done with curl.
  void release();

  std::shared_ptr<UrlSessionTask> task;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  std::string body;
  // Head of the latest answer (reset by each status line, so redirects and 1xx leave the last one).
  int status = 0;
  HttpHeaders headers;
  SteadyClock::time_point started;
  SteadyClock::time_point lastActivity;
  // The longest wait for the connection or for more data.
  std::chrono::nanoseconds idleTimeout{0};
  std::chrono::system_clock::time_point startedWall;
  curl_off_t lastDown = 0;
  curl_off_t lastUp = 0;
  // What the handshake decided (filled through TransferTrust::report).
  TrustOutcome trust;
  const TransferTrust* trustHooks = nullptr;
  char errorBuffer[CURL_ERROR_SIZE] = {};

 private:
  Transfer() = default;
  void setUp(const UrlSessionConfiguration& configuration);
  void setMethodAndBody();
  void setHeaders(const UrlSessionConfiguration& configuration);

  static size_t onBody(char* data, size_t size, size_t count, void* user);
  static size_t onHeader(char* data, size_t size, size_t count, void* user);
  static int onProgress(void* user, curl_off_t downTotal, curl_off_t downNow, curl_off_t upTotal,
                        curl_off_t upNow);
  static CURLcode onSslContext(CURL* easy, void* sslContext, void* user);
};

// The final URL curl reached (after redirects); none when it has none.
std::optional<Url> effectiveUrl(CURL* easy);

}  // namespace vernalo::platform::detail
