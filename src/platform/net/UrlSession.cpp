#include "platform/net/UrlSession.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <thread>
#include <vector>

#include "platform/net/ServerTrust.hpp"

namespace vernalo::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Most redirects followed for one task (the platform's limit).
constexpr long kMaxRedirects = 16;
// Longest sleep of the network thread between checks of its idle deadlines.
constexpr std::chrono::milliseconds kMaxPollWait{1000};
constexpr const char* kDelegateQueueLabel = "vernalo.urlsession.delegate";

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// curl's built-in CA bundle file or directory (`info` CURLINFO_CAINFO or CURLINFO_CAPATH); "" when
// it has none.
std::string systemCaLocation(CURLINFO info) {
  initCurlOnce();
  CURL* easy = curl_easy_init();
  char* location = nullptr;
  curl_easy_getinfo(easy, info, &location);
  std::string text = location != nullptr ? location : "";
  curl_easy_cleanup(easy);
  return text;
}

std::mutex& observersMutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<std::weak_ptr<UrlSessionObserver>>& observers() {
  static std::vector<std::weak_ptr<UrlSessionObserver>> list;
  return list;
}
std::vector<std::shared_ptr<UrlSessionObserver>> liveObservers() {
  std::lock_guard lock(observersMutex());
  std::vector<std::shared_ptr<UrlSessionObserver>> live;
  for (const auto& weak : observers()) {
    if (auto observer = weak.lock()) live.push_back(std::move(observer));
  }
  return live;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

std::string versionText(long curlVersion) {
  switch (curlVersion) {
    case CURL_HTTP_VERSION_1_0:
      return "HTTP/1.0";
    case CURL_HTTP_VERSION_2_0:
      return "HTTP/2";
    case CURL_HTTP_VERSION_3:
      return "HTTP/3";
    default:
      return "HTTP/1.1";
  }
}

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

}  // namespace

namespace detail {

// One running transfer; owned by the network thread.
struct Transfer {
  std::shared_ptr<UrlSessionTask> task;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  std::string body;
  // Head of the latest answer (reset by each status line, so redirects and 1xx leave the last one).
  int status = 0;
  HttpHeaders headers;
  SteadyClock::time_point started;
  SteadyClock::time_point lastActivity;
  std::chrono::nanoseconds idleTimeout{0};
  std::chrono::system_clock::time_point startedWall;
  curl_off_t lastDown = 0;
  curl_off_t lastUp = 0;
  TrustOutcome trust;
  char errorBuffer[CURL_ERROR_SIZE] = {};
};

class UrlSessionCore : public std::enable_shared_from_this<UrlSessionCore> {
 public:
  UrlSessionCore(UrlSessionConfiguration configuration,
                 std::shared_ptr<UrlSessionDelegate> delegate)
      : configuration_(std::move(configuration)),
        trust_(systemCaLocation(CURLINFO_CAINFO), systemCaLocation(CURLINFO_CAPATH),
               configuration_.additionalTrustAnchorsPem),
        delegate_(std::move(delegate)),
        delegateQueue_(DispatchQueue::create(kDelegateQueueLabel)) {
    initCurlOnce();
    multi_ = curl_multi_init();
    if (configuration_.httpMaximumConnectionsPerHost > 0) {
      curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS,
                        static_cast<long>(configuration_.httpMaximumConnectionsPerHost));
    }
  }

  ~UrlSessionCore() {
    if (worker_.joinable()) {
      if (worker_.get_id() == std::this_thread::get_id()) {
        worker_.detach();
      } else {
        worker_.join();
      }
    }
    curl_multi_cleanup(multi_);
  }

  // The network thread holds the core while it runs; it ends once the session is invalidated and
  // every task has completed.
  void startWorker() {
    worker_ = std::thread([self = shared_from_this()] { self->run(); });
  }

  std::uint64_t nextIdentifier() { return nextIdentifier_.fetch_add(1) + 1; }

  // Queues a resumed task for the network thread. Any thread.
  void start(std::shared_ptr<UrlSessionTask> task) {
    {
      std::lock_guard lock(mutex_);
      if (!invalidated_) {
        pendingStarts_.push_back(std::move(task));
        task = nullptr;
      }
    }
    if (task) {
      finishWithoutNetwork(task, PlatformError::url(UrlErrorCode::cancelled, urlText(*task)));
      return;
    }
    curl_multi_wakeup(multi_);
  }

  void cancel(std::uint64_t taskId) {
    {
      std::lock_guard lock(mutex_);
      pendingCancels_.push_back(taskId);
    }
    curl_multi_wakeup(multi_);
  }

  void invalidate(bool cancelRunning) {
    {
      std::lock_guard lock(mutex_);
      invalidated_ = true;
      if (cancelRunning) cancelAll_ = true;
    }
    curl_multi_wakeup(multi_);
  }

  // Completes a task that never reached the network (bad URL, cancelled while suspended, session
  // invalidated) on the delegate queue.
  void finishWithoutNetwork(const std::shared_ptr<UrlSessionTask>& task, PlatformError error) {
    deliver(task, std::unexpected(std::move(error)), std::nullopt);
  }

  const UrlSessionConfiguration& configuration() const { return configuration_; }
  const std::shared_ptr<DispatchQueue>& delegateQueue() const { return delegateQueue_; }

 private:
  static std::optional<std::string> urlText(const UrlSessionTask& task) {
    const auto& url = task.originalRequest().url();
    if (!url) return std::nullopt;
    return url->absoluteString();
  }

  std::shared_ptr<UrlSessionDelegate> delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_;
  }

  void run() {
    for (;;) {
      std::vector<std::shared_ptr<UrlSessionTask>> starts;
      std::vector<std::uint64_t> cancels;
      bool cancelAll = false;
      bool invalidated = false;
      {
        std::lock_guard lock(mutex_);
        starts.swap(pendingStarts_);
        cancels.swap(pendingCancels_);
        cancelAll = cancelAll_;
        invalidated = invalidated_;
      }
      for (auto& task : starts) begin(std::move(task));
      for (auto id : cancels) abort(id, UrlErrorCode::cancelled);
      if (cancelAll) {
        std::vector<std::uint64_t> ids;
        for (const auto& [id, transfer] : transfers_) ids.push_back(id);
        for (auto id : ids) abort(id, UrlErrorCode::cancelled);
      }
      if (invalidated && transfers_.empty()) {
        std::lock_guard lock(mutex_);
        if (pendingStarts_.empty()) break;
        continue;
      }

      int stillRunning = 0;
      curl_multi_perform(multi_, &stillRunning);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        void* pointer = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &pointer);
        auto* transfer = static_cast<Transfer*>(pointer);
        finish(transfer->task->taskIdentifier(), message->data.result);
      }
      expireIdle();

      long curlTimeout = -1;
      curl_multi_timeout(multi_, &curlTimeout);
      auto wait = kMaxPollWait;
      if (curlTimeout >= 0) wait = std::min(wait, std::chrono::milliseconds(curlTimeout));
      auto now = SteadyClock::now();
      for (const auto& [id, transfer] : transfers_) {
        auto deadline = transfer->lastActivity + transfer->idleTimeout;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        wait = std::min(wait, std::max(left, std::chrono::milliseconds(0)));
      }
      curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
    // Invalidation complete: the delegate is released after the last completion ran.
    std::shared_ptr<UrlSessionDelegate> released;
    {
      std::lock_guard lock(mutex_);
      released.swap(delegate_);
    }
    delegateQueue_->async([released = std::move(released)]() mutable { released.reset(); });
  }

  static size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    transfer->body.append(data, size * count);
    transfer->lastActivity = SteadyClock::now();
    return size * count;
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    transfer->lastActivity = SteadyClock::now();
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      transfer->headers = HttpHeaders();
      transfer->status = 0;
      auto space = line.find(' ');
      if (space != std::string_view::npos) {
        auto code = trim(line.substr(space + 1)).substr(0, 3);
        std::from_chars(code.data(), code.data() + code.size(), transfer->status);
      }
      return size * count;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return size * count;
    auto name = trim(line.substr(0, colon));
    auto value = trim(line.substr(colon + 1));
    if (auto existing = transfer->headers.value(name)) {
      transfer->headers.set(name, *existing + ", " + std::string(value));
    } else {
      transfer->headers.set(name, value);
    }
    return size * count;
  }

  static int onProgress(void* user, curl_off_t downTotal, curl_off_t downNow, curl_off_t upTotal,
                        curl_off_t upNow) {
    auto* transfer = static_cast<Transfer*>(user);
    if (downNow != transfer->lastDown || upNow != transfer->lastUp) {
      transfer->lastDown = downNow;
      transfer->lastUp = upNow;
      transfer->lastActivity = SteadyClock::now();
      transfer->task->bytesSent_.store(upNow);
    }
    return 0;
  }

  static CURLcode onSslContext(CURL* easy, void* sslContext, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    char* effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    auto url = Url::parse(effective != nullptr ? effective : "");
    std::string host = url ? url->normalizedHost().value_or("") : "";
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    }
    auto port = url ? url->effectivePort().value_or(443) : 443;
    auto core = transfer->task->core_.lock();
    if (!core) return CURLE_ABORTED_BY_CALLBACK;
    std::weak_ptr<UrlSessionCore> weak = core;
    installServerTrust(
        static_cast<SSL_CTX*>(sslContext), core->trust_, std::move(host), port,
        transfer->task->taskIdentifier(),
        [weak](const ServerTrustChallenge& challenge) {
          auto owner = weak.lock();
          auto delegate = owner ? owner->delegate() : nullptr;
          if (!delegate) return AuthChallengeDisposition::performDefaultHandling;
          return delegate->didReceiveServerTrustChallenge(challenge);
        },
        [weak](std::uint64_t taskId, const TrustOutcome& outcome) {
          auto owner = weak.lock();
          if (!owner) return;
          auto found = owner->transfers_.find(taskId);
          if (found != owner->transfers_.end()) found->second->trust = outcome;
        });
    return CURLE_OK;
  }

  void begin(std::shared_ptr<UrlSessionTask> task) {
    const UrlRequest& request = task->originalRequest();
    if (task->state() == UrlSessionTaskState::canceling) {
      finishWithoutNetwork(task, PlatformError::url(UrlErrorCode::cancelled, urlText(*task)));
      return;
    }
    if (!request.url() || request.url()->isRelative() || !request.url()->host()) {
      finishWithoutNetwork(task, PlatformError::url(UrlErrorCode::badUrl, urlText(*task)));
      return;
    }
    if (!request.url()->isHttp()) {
      finishWithoutNetwork(task, PlatformError::url(UrlErrorCode::unsupportedUrl, urlText(*task)));
      return;
    }

    auto transfer = std::make_unique<Transfer>();
    transfer->task = task;
    transfer->started = SteadyClock::now();
    transfer->lastActivity = transfer->started;
    transfer->startedWall = std::chrono::system_clock::now();
    auto idle = std::min(request.timeoutInterval(), configuration_.timeoutIntervalForRequest);
    transfer->idleTimeout = std::chrono::duration_cast<std::chrono::nanoseconds>(idle);
    CURL* easy = curl_easy_init();
    transfer->easy = easy;

    curl_easy_setopt(easy, CURLOPT_URL, request.url()->absoluteString().c_str());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorBuffer);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // The session's own store (system CAs + extra anchors) replaces curl's per-connection load.
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    if (curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &UrlSessionCore::onSslContext) !=
        CURLE_OK) {
      // Without the handshake hook the delegate could not judge the server: no TLS at all then.
      curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http");
      curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http");
    }
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &UrlSessionCore::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &UrlSessionCore::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &UrlSessionCore::onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, transfer.get());
    auto idleMs = std::max<long>(1, static_cast<long>(idle.count() * 1000.0));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, idleMs);
    auto resourceMs = static_cast<long>(configuration_.timeoutIntervalForResource.count() * 1000.0);
    if (resourceMs > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, resourceMs);

    const std::string method = request.effectiveMethod();
    const auto& body = request.body();
    if (equalsIgnoringCase(method, "GET")) {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (equalsIgnoringCase(method, "HEAD")) {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
      if (!equalsIgnoringCase(method, "POST")) {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
      }
      if (body || equalsIgnoringCase(method, "POST")) {
        static const std::string kEmpty;
        const std::string& bytes = body ? *body : kEmpty;
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, bytes.data());
      }
    }

    curl_slist* list = nullptr;
    auto append = [&list](const std::string& name, const std::string& value) {
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      list = curl_slist_append(list, line.c_str());
    };
    for (const auto& [name, value] : request.headers().fields()) append(name, value);
    for (const auto& [name, value] : configuration_.httpAdditionalHeaders.fields()) {
      if (!request.headers().contains(name)) append(name, value);
    }
    // The platform never asks for "100 Continue": bodies go out with the request.
    if (!request.headers().contains("Expect")) list = curl_slist_append(list, "Expect:");
    transfer->headerList = list;
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);

    task->state_.store(UrlSessionTaskState::running);
    auto id = task->taskIdentifier();
    curl_multi_add_handle(multi_, easy);
    transfers_.emplace(id, std::move(transfer));
  }

  // Ends a transfer early (cancelled, idle time-out) with `code`.
  void abort(std::uint64_t id, UrlErrorCode code) {
    auto found = transfers_.find(id);
    if (found == transfers_.end()) return;
    auto transfer = std::move(found->second);
    transfers_.erase(found);
    curl_multi_remove_handle(multi_, transfer->easy);
    auto error = PlatformError::url(code, urlText(*transfer->task));
    auto metrics = collectMetrics(*transfer);
    release(*transfer);
    deliver(transfer->task, std::unexpected(std::move(error)), std::move(metrics));
  }

  void expireIdle() {
    auto now = SteadyClock::now();
    std::vector<std::uint64_t> expired;
    for (const auto& [id, transfer] : transfers_) {
      if (now - transfer->lastActivity >= transfer->idleTimeout) expired.push_back(id);
    }
    for (auto id : expired) abort(id, UrlErrorCode::timedOut);
  }

  PlatformError errorFor(const Transfer& transfer, CURLcode result) const {
    auto url = urlText(*transfer.task);
    std::string detail =
        transfer.errorBuffer[0] != '\0' ? transfer.errorBuffer : curl_easy_strerror(result);
    auto make = [&](UrlErrorCode code) { return PlatformError::url(code, url, detail); };
    switch (result) {
      case CURLE_OPERATION_TIMEDOUT:
        return make(UrlErrorCode::timedOut);
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
        return make(UrlErrorCode::cannotFindHost);
      case CURLE_COULDNT_CONNECT: {
        long osError = 0;
        curl_easy_getinfo(transfer.easy, CURLINFO_OS_ERRNO, &osError);
        return make(osError == ENETUNREACH ? UrlErrorCode::notConnectedToInternet
                                           : UrlErrorCode::cannotConnectToHost);
      }
      case CURLE_GOT_NOTHING:
      case CURLE_PARTIAL_FILE:
      case CURLE_RECV_ERROR:
      case CURLE_SEND_ERROR:
      case CURLE_HTTP2:
      case CURLE_HTTP2_STREAM:
        return make(UrlErrorCode::networkConnectionLost);
      case CURLE_TOO_MANY_REDIRECTS:
        return make(UrlErrorCode::httpTooManyRedirects);
      case CURLE_UNSUPPORTED_PROTOCOL:
        return make(UrlErrorCode::unsupportedUrl);
      case CURLE_URL_MALFORMAT:
        return make(UrlErrorCode::badUrl);
      case CURLE_BAD_CONTENT_ENCODING:
        return make(UrlErrorCode::cannotDecodeContentData);
      case CURLE_WEIRD_SERVER_REPLY:
        return make(UrlErrorCode::badServerResponse);
      case CURLE_FILESIZE_EXCEEDED:
        return make(UrlErrorCode::dataLengthExceedsMaximum);
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CLIENTCERT:
        return make(UrlErrorCode::clientCertificateRequired);
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_ENGINE_INITFAILED:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_ISSUER_ERROR:
      case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      case CURLE_SSL_INVALIDCERTSTATUS:
      case CURLE_SSL_SHUTDOWN_FAILED:
      case CURLE_SSL_CRL_BADFILE:
        if (transfer.trust.delegateRefused) return make(UrlErrorCode::cancelled);
        if (transfer.trust.systemError) {
          auto error = *transfer.trust.systemError;
          error.failingUrl = url;
          return error;
        }
        return make(result == CURLE_PEER_FAILED_VERIFICATION
                        ? UrlErrorCode::serverCertificateUntrusted
                        : UrlErrorCode::secureConnectionFailed);
      default:
        return make(UrlErrorCode::unknown);
    }
  }

  void finish(std::uint64_t id, CURLcode result) {
    auto found = transfers_.find(id);
    if (found == transfers_.end()) return;
    auto transfer = std::move(found->second);
    transfers_.erase(found);
    curl_multi_remove_handle(multi_, transfer->easy);
    auto metrics = collectMetrics(*transfer);

    DataTaskOutcome outcome = std::unexpected(PlatformError());
    if (result != CURLE_OK) {
      outcome = std::unexpected(errorFor(*transfer, result));
    } else {
      long status = 0;
      curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
      long version = 0;
      curl_easy_getinfo(transfer->easy, CURLINFO_HTTP_VERSION, &version);
      char* effective = nullptr;
      curl_easy_getinfo(transfer->easy, CURLINFO_EFFECTIVE_URL, &effective);
      if (status <= 0) {
        outcome = std::unexpected(
            PlatformError::url(UrlErrorCode::badServerResponse, urlText(*transfer->task)));
      } else {
        HttpUrlResponse response(Url::parse(effective != nullptr ? effective : ""),
                                 static_cast<int>(status), versionText(version),
                                 std::move(transfer->headers));
        outcome = DataTaskResult{std::move(transfer->body), std::move(response)};
      }
    }
    release(*transfer);
    deliver(transfer->task, std::move(outcome), std::move(metrics));
  }

  std::optional<UrlSessionTaskMetrics> collectMetrics(const Transfer& transfer) const {
    CURL* easy = transfer.easy;
    UrlSessionTaskMetrics metrics;
    metrics.taskIntervalStart = transfer.startedWall;
    metrics.taskIntervalDuration =
        std::chrono::duration<double>(SteadyClock::now() - transfer.started);
    long redirects = 0;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects);
    metrics.redirectCount = static_cast<int>(redirects);

    auto micros = [easy](CURLINFO info) {
      curl_off_t value = 0;
      curl_easy_getinfo(easy, info, &value);
      return value;
    };
    curl_off_t redirectTime = micros(CURLINFO_REDIRECT_TIME_T);
    curl_off_t lookup = micros(CURLINFO_NAMELOOKUP_TIME_T);
    curl_off_t connect = micros(CURLINFO_CONNECT_TIME_T);
    curl_off_t secure = micros(CURLINFO_APPCONNECT_TIME_T);
    curl_off_t pretransfer = micros(CURLINFO_PRETRANSFER_TIME_T);
    curl_off_t firstByte = micros(CURLINFO_STARTTRANSFER_TIME_T);
    curl_off_t total = micros(CURLINFO_TOTAL_TIME_T);
    auto at = [&](curl_off_t offset) {
      return transfer.startedWall + std::chrono::microseconds(offset);
    };

    UrlSessionTransactionMetrics transaction;
    char* effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    transaction.requestUrl = Url::parse(effective != nullptr ? effective : "");
    transaction.httpMethod = transfer.task->originalRequest().effectiveMethod();
    transaction.fetchStartDate = at(redirectTime);
    long connects = 0;
    curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
    transaction.isReusedConnection = connects == 0 && pretransfer > 0;
    if (!transaction.isReusedConnection && connect > 0) {
      transaction.domainLookupStartDate = at(redirectTime);
      transaction.domainLookupEndDate = at(std::max(lookup, redirectTime));
      transaction.connectStartDate = transaction.domainLookupEndDate;
      if (secure > 0) {
        transaction.secureConnectionStartDate = at(connect);
        transaction.secureConnectionEndDate = at(secure);
      }
      transaction.connectEndDate = at(std::max(connect, secure));
    }
    if (pretransfer > 0) {
      transaction.requestStartDate = at(pretransfer);
      transaction.requestEndDate =
          at(std::max(pretransfer, firstByte > 0 ? firstByte : pretransfer));
    }
    if (firstByte > 0) {
      transaction.responseStartDate = at(firstByte);
      transaction.responseEndDate = at(std::max(firstByte, total));
    }
    long version = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
    transaction.networkProtocolName = protocolName(version);
    char* ip = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip);
    if (ip != nullptr && *ip != '\0') transaction.remoteAddress = std::string(ip);
    long port = 0;
    curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &port);
    if (port > 0) transaction.remotePort = static_cast<std::uint16_t>(port);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status > 0) transaction.statusCode = static_cast<int>(status);
    long requestSize = 0;
    curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &requestSize);
    transaction.countOfRequestHeaderBytesSent = requestSize;
    transaction.countOfRequestBodyBytesSent = micros(CURLINFO_SIZE_UPLOAD_T);
    long headerSize = 0;
    curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &headerSize);
    transaction.countOfResponseHeaderBytesReceived = headerSize;
    transaction.countOfResponseBodyBytesReceived = micros(CURLINFO_SIZE_DOWNLOAD_T);
    transaction.countOfResponseBodyBytesAfterDecoding =
        static_cast<std::int64_t>(transfer.body.size());
    metrics.transactionMetrics.push_back(std::move(transaction));
    return metrics;
  }

  static void release(Transfer& transfer) {
    transfer.task->bytesReceived_.store(static_cast<std::int64_t>(transfer.body.size()));
    curl_easy_cleanup(transfer.easy);
    transfer.easy = nullptr;
    curl_slist_free_all(transfer.headerList);
    transfer.headerList = nullptr;
  }

  void deliver(const std::shared_ptr<UrlSessionTask>& task, DataTaskOutcome outcome,
               std::optional<UrlSessionTaskMetrics> metrics) {
    DataTaskCompletion completion;
    {
      std::lock_guard lock(task->mutex_);
      if (outcome) {
        task->response_ = outcome->response;
      } else {
        task->error_ = outcome.error();
      }
      completion = std::move(task->completion_);
    }
    task->state_.store(UrlSessionTaskState::completed);
    delegateQueue_->async([task, delegate = delegate(), outcome = std::move(outcome),
                           metrics = std::move(metrics),
                           completion = std::move(completion)]() mutable {
      if (metrics && delegate) delegate->didFinishCollectingMetrics(*task, *metrics);
      for (const auto& observer : liveObservers()) {
        observer->taskFinished(*task, metrics ? &*metrics : nullptr);
      }
      if (completion) completion(std::move(outcome));
    });
  }

  const UrlSessionConfiguration configuration_;
  const TrustStore trust_;
  mutable std::mutex mutex_;
  std::shared_ptr<UrlSessionDelegate> delegate_;
  const std::shared_ptr<DispatchQueue> delegateQueue_;
  CURLM* multi_ = nullptr;
  std::thread worker_;
  std::atomic<std::uint64_t> nextIdentifier_{0};
  bool invalidated_ = false;
  bool cancelAll_ = false;
  std::vector<std::shared_ptr<UrlSessionTask>> pendingStarts_;
  std::vector<std::uint64_t> pendingCancels_;
  // Network thread only.
  std::map<std::uint64_t, std::unique_ptr<Transfer>> transfers_;
};

}  // namespace detail

// ---- UrlSessionTask ----

UrlSessionTask::UrlSessionTask(std::uint64_t identifier, UrlRequest request,
                               DataTaskCompletion completion,
                               std::weak_ptr<detail::UrlSessionCore> core)
    : identifier_(identifier),
      request_(std::move(request)),
      completion_(std::move(completion)),
      core_(std::move(core)) {}

UrlSessionTask::~UrlSessionTask() = default;

std::optional<HttpUrlResponse> UrlSessionTask::response() const {
  std::lock_guard lock(mutex_);
  return response_;
}

std::optional<PlatformError> UrlSessionTask::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void UrlSessionTask::resume() {
  auto expected = UrlSessionTaskState::suspended;
  if (!state_.compare_exchange_strong(expected, UrlSessionTaskState::running)) return;
  if (auto core = core_.lock()) {
    core->start(shared_from_this());
  } else {
    completeOrphaned();
  }
}

void UrlSessionTask::completeOrphaned() {
  // The session and its queue are gone: the completion still runs once, here, with `cancelled`.
  DataTaskCompletion completion;
  const auto& url = request_.url();
  auto error = PlatformError::url(UrlErrorCode::cancelled,
                                  url ? std::optional(url->absoluteString()) : std::nullopt);
  {
    std::lock_guard lock(mutex_);
    error_ = error;
    completion = std::move(completion_);
  }
  state_.store(UrlSessionTaskState::completed);
  if (completion) completion(std::unexpected(std::move(error)));
}

void UrlSessionTask::cancel() {
  auto state = state_.load();
  while (state == UrlSessionTaskState::suspended || state == UrlSessionTaskState::running) {
    if (state_.compare_exchange_weak(state, UrlSessionTaskState::canceling)) break;
  }
  if (state == UrlSessionTaskState::canceling || state == UrlSessionTaskState::completed) return;
  auto core = core_.lock();
  if (!core) {
    if (state == UrlSessionTaskState::suspended) completeOrphaned();
    return;
  }
  if (state == UrlSessionTaskState::suspended) {
    const auto& url = request_.url();
    core->finishWithoutNetwork(
        shared_from_this(),
        PlatformError::url(UrlErrorCode::cancelled,
                           url ? std::optional(url->absoluteString()) : std::nullopt));
  } else {
    core->cancel(identifier_);
  }
}

// ---- UrlSession ----

UrlSession::UrlSession(std::shared_ptr<detail::UrlSessionCore> core) : core_(std::move(core)) {}

std::shared_ptr<UrlSession> UrlSession::make(UrlSessionConfiguration configuration,
                                             std::shared_ptr<UrlSessionDelegate> delegate) {
  auto core =
      std::make_shared<detail::UrlSessionCore>(std::move(configuration), std::move(delegate));
  core->startWorker();
  return std::shared_ptr<UrlSession>(new UrlSession(std::move(core)));
}

std::shared_ptr<UrlSession> UrlSession::shared() {
  static const auto* session = new std::shared_ptr<UrlSession>(make());
  return *session;
}

UrlSession::~UrlSession() { core_->invalidate(false); }

std::shared_ptr<UrlSessionTask> UrlSession::dataTask(UrlRequest request,
                                                     DataTaskCompletion completion) {
  auto task = std::shared_ptr<UrlSessionTask>(new UrlSessionTask(
      core_->nextIdentifier(), std::move(request), std::move(completion), core_));
  for (const auto& observer : liveObservers()) observer->taskCreated(*task);
  return task;
}

std::shared_ptr<UrlSessionTask> UrlSession::send(UrlRequest request,
                                                 DataTaskCompletion completion) {
  auto task = dataTask(std::move(request), std::move(completion));
  task->resume();
  return task;
}

void UrlSession::finishTasksAndInvalidate() { core_->invalidate(false); }

void UrlSession::invalidateAndCancel() { core_->invalidate(true); }

const UrlSessionConfiguration& UrlSession::configuration() const { return core_->configuration(); }

const std::shared_ptr<DispatchQueue>& UrlSession::delegateQueue() const {
  return core_->delegateQueue();
}

void UrlSession::addObserver(const std::shared_ptr<UrlSessionObserver>& observer) {
  std::lock_guard lock(observersMutex());
  std::erase_if(observers(), [](const auto& weak) { return weak.expired(); });
  observers().push_back(observer);
}

void UrlSession::removeObserver(const UrlSessionObserver* observer) {
  std::lock_guard lock(observersMutex());
  std::erase_if(observers(), [observer](const auto& weak) {
    auto live = weak.lock();
    return !live || live.get() == observer;
  });
}

}  // namespace vernalo::platform
