#pragma once
// One curl transfer of a URL session (internal to the session): setting up an easy handle for a
// task's request, the callbacks that fill the transfer while it runs, and the answer it yields.
//
// Every function here runs on the session's network thread, which owns the transfer.

#include "platform/net/CurlLibrary.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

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

// An easy handle of the session's pool and what its last transfer left set on it. The options
// every transfer of the session shares are set once, when the handle is fresh; a later transfer
// sets only what is its own and undoes what its predecessor set and it does not use, so no setting
// of one request reaches the next and an unchanged option costs nothing.
struct PooledHandle {
  CURL* easy = nullptr;
  // The session's shared options are set (false for a fresh or reset handle).
  bool shared = false;
  // The handshake hook was refused: the handle speaks plain HTTP only, redirects included.
  bool plainOnly = false;
  // What the last transfer set: its header lines (the list curl holds, owned with the handle
  // and freed with it: see release), redirect protocols (secure or not), connect time-out, a
  // custom method, a body.
  curl_slist* headerLines = nullptr;
  std::optional<bool> secureRedirects;
  long connectTimeoutMs = 0;
  bool customMethod = false;
  bool body = false;

  // Cleans up the handle and frees its header lines; the handle is empty afterwards.
  void release();
  // Resets the handle to a fresh one's state (curl_easy_reset), freeing its header lines.
  void reset();
};

struct Transfer {
  using SteadyClock = std::chrono::steady_clock;

  // A transfer for `task` over `handle` (fresh, reset, or as the session's last transfer on it
  // left it), set up from the task's request and the session's configuration: URL, method and
  // body, headers, redirects (never from https to http), content decoding, time-outs, the bounds on
  // what comes in, TLS verification through `trust`, and this transfer's callbacks. The request
  // must have an absolute http(s) URL with a host.
  static std::unique_ptr<Transfer> prepare(std::shared_ptr<UrlSessionTask> task,
                                           PooledHandle handle,
                                           const UrlSessionConfiguration& configuration,
                                           const TransferTrust& trust);
  // Cleans up a handle still held (one never given back).
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // The answer of a transfer that curl finished without error: the body and the final answer's
  // head; a failure (badServerResponse) when no status line came.
  DataTaskOutcome takeAnswer();
  // Hands the handle back, its header lines with it (to be reused, or released); the transfer is
  // done with curl. The handle's easy is null when it was already given back.
  PooledHandle giveBackHandle();

  // The time-out the transfer has run into at `now`, if any: idle too long, or past the whole
  // task's deadline.
  bool overdue(SteadyClock::time_point now) const;
  // The earliest moment overdue() may turn true.
  SteadyClock::time_point nextDeadline() const;

  std::shared_ptr<UrlSessionTask> task;
  CURL* easy = nullptr;
  // What the handle holds (see PooledHandle); `easy` is its handle while the transfer has it.
  PooledHandle handle;
  std::string body;
  // Head of the latest answer (reset by each status line, so redirects and 1xx leave the last one).
  // A repeated header line is joined to the first one in place ("a, b"). A name's field is looked
  // for among the fields while they are few; `headerIndex` (by lower-case name) is built once they
  // are many, so a head of many fields costs linear time.
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headerFields;
  std::unordered_map<std::string, std::size_t> headerIndex;
  SteadyClock::time_point started;
  SteadyClock::time_point lastActivity;
  // The longest wait for the connection or for more data.
  std::chrono::nanoseconds idleTimeout{0};
  // The end of the whole task's time (time_point::max() for none).
  SteadyClock::time_point resourceDeadline = SteadyClock::time_point::max();
  // The bounds on what comes in, and what came in so far.
  std::int64_t maximumResponseBytes = 0;
  std::int64_t maximumHeaderBytes = 0;
  std::int64_t maximumHeaderCount = 0;
  std::int64_t headerBytes = 0;
  std::int64_t headerCount = 0;
  // Why a callback stopped the transfer (a bound or a time-out); it outranks curl's own code.
  std::optional<UrlErrorCode> stoppedFor;
  std::chrono::system_clock::time_point startedWall;
  curl_off_t lastDown = 0;
  curl_off_t lastUp = 0;
  // The requests curl has begun for this transfer and the redirects it had followed when it
  // began the last one: a second request with no redirect between is curl replaying the request
  // on a fresh connection (see onRequestStart).
  int requestsBegun = 0;
  long redirectsAtLastRequest = 0;
  // What the handshake decided (filled through TransferTrust::report).
  TrustOutcome trust;
  const TransferTrust* trustHooks = nullptr;
  char errorBuffer[CURL_ERROR_SIZE] = {};

 private:
  Transfer() = default;
  void setUp(const UrlSessionConfiguration& configuration);
  void setSharedOptions(const UrlSessionConfiguration& configuration);
  void setMethodAndBody();
  void setHeaders(const UrlSessionConfiguration& configuration);
  void addHeaderField(std::string_view name, std::string_view value);
  std::optional<Url> answeredUrl() const;
  // Makes room in `body` for `length` more bytes, never holding more than the bound on what comes
  // in.
  void growFor(size_t length);

  static size_t onBody(char* data, size_t size, size_t count, void* user);
  static size_t onHeader(char* data, size_t size, size_t count, void* user);
  static int onProgress(void* user, curl_off_t downTotal, curl_off_t downNow, curl_off_t upTotal,
                        curl_off_t upNow);
  static CURLcode onSslContext(CURL* easy, void* sslContext, void* user);
  static int onRequestStart(void* user, char* primaryIp, char* localIp, int primaryPort,
                            int localPort);
};

// The final URL curl reached (after redirects); none when it has none.
std::optional<Url> effectiveUrl(CURL* easy);

}  // namespace vernalo::platform::detail
