#include "platform/net/CurlTransfer.hpp"

#include <algorithm>
#include <charconv>

#include "platform/net/CurlDescriptors.hpp"

namespace vernalo::platform::detail {
namespace {

// Most redirects followed for one task (the platform's limit).
constexpr long kMaxRedirects = 16;
// The content codings asked for and decoded.
constexpr const char* kAcceptedEncodings = "gzip, deflate";
// A body announced up to this size gets its buffer at once; larger ones grow as they arrive, so a
// false length never reserves memory the answer does not fill.
constexpr curl_off_t kMaxReservedBodyBytes = curl_off_t{4} * 1024 * 1024;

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

// Calls `visit(name, value, drops)` for each header line of `request`'s transfer, in order: the
// request's fields, the session's additional ones the request does not name, and "Expect:", which
// drops curl's own (`drops`), unless the request names it.
template <class Visit>
void forEachHeaderLine(const UrlRequest& request, const UrlSessionConfiguration& configuration,
                       Visit&& visit) {
  for (const auto& [name, value] : request.headers().fields()) visit(name, value, false);
  for (const auto& [name, value] : configuration.httpAdditionalHeaders.fields()) {
    if (!request.headers().contains(name)) visit(name, value, false);
  }
  // The platform never asks for "100 Continue": bodies go out with the request.
  if (!request.headers().contains("Expect")) visit(std::string_view("Expect"), "", true);
}

// The line curl is given for a header: "name: value", "name;" for an empty value (curl's form for
// sending one), "name:" to drop curl's own.
void writeHeaderLine(std::string& line, std::string_view name, std::string_view value, bool drops) {
  line.assign(name);
  if (drops) {
    line.push_back(':');
  } else if (value.empty()) {
    line.push_back(';');
  } else {
    line.append(": ").append(value);
  }
}

// Whether `line` is what writeHeaderLine writes for the same arguments.
bool isHeaderLine(std::string_view line, std::string_view name, std::string_view value,
                  bool drops) {
  if (!line.starts_with(name)) return false;
  line.remove_prefix(name.size());
  if (drops) return line == ":";
  if (value.empty()) return line == ";";
  return line.size() == value.size() + 2 && line.starts_with(": ") && line.ends_with(value);
}

}  // namespace

void PooledHandle::release() {
  if (easy != nullptr) curl().curl_easy_cleanup(easy);
  // After the cleanup: the handle points at its lines until then.
  curl().curl_slist_free_all(headerLines);
  *this = PooledHandle{};
}

void PooledHandle::reset() {
  CURL* const kept = easy;
  curl().curl_easy_reset(kept);
  curl().curl_slist_free_all(headerLines);
  *this = PooledHandle{};
  easy = kept;
}

std::optional<Url> effectiveUrl(CURL* easy) {
  char* effective = nullptr;
  curl().curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
  return Url::parse(effective != nullptr ? effective : "");
}

std::unique_ptr<Transfer> Transfer::prepare(std::shared_ptr<UrlSessionTask> task,
                                            PooledHandle handle,
                                            const UrlSessionConfiguration& configuration,
                                            const TransferTrust& trust) {
  std::unique_ptr<Transfer> transfer(new Transfer());
  transfer->task = std::move(task);
  transfer->easy = handle.easy;
  transfer->handle = handle;
  transfer->trustHooks = &trust;
  transfer->started = SteadyClock::now();
  transfer->lastActivity = transfer->started;
  transfer->startedWall = std::chrono::system_clock::now();
  transfer->setUp(configuration);
  return transfer;
}

Transfer::~Transfer() { giveBackHandle().release(); }

// The options every transfer of the session shares, set once on a fresh or reset handle.
void Transfer::setSharedOptions(const UrlSessionConfiguration& configuration) {
  curl().curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl().curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &openSessionSocket);
  curl().curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl().curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl().curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  // gzip and deflate decode in a window of 32 KiB; brotli would let an answer make the decoder
  // take a window of up to 16 MiB, whatever the bound on the body.
  curl().curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, kAcceptedEncodings);
  curl().curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl().curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // The session's own store (system CAs + extra anchors) replaces curl's per-connection load.
  curl().curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  curl().curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  handle.plainOnly = false;
  handle.secureRedirects.reset();
  if (curl().curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &Transfer::onSslContext) !=
      CURLE_OK) {
    // Without the handshake hook the delegate could not judge the server: no TLS at all then.
    curl().curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http");
    curl().curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http");
    handle.plainOnly = true;
  }
  curl().curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
  curl().curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  curl().curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Transfer::onRequestStart);
  curl().curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl().curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
  const auto resourceMs =
      static_cast<long>(configuration.timeoutIntervalForResource.count() * 1000.0);
  if (resourceMs > 0) curl().curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, resourceMs);
  // A length announced beyond the bound fails before any body byte is read.
  if (configuration.maximumResponseBytes > 0) {
    curl().curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                            static_cast<curl_off_t>(configuration.maximumResponseBytes));
  }
  handle.connectTimeoutMs = 0;
  handle.customMethod = false;
  handle.body = false;
  handle.shared = true;
}

void Transfer::setUp(const UrlSessionConfiguration& configuration) {
  const UrlRequest& request = task->originalRequest();
  const auto idle = std::min(request.timeoutInterval(), configuration.timeoutIntervalForRequest);
  idleTimeout = std::chrono::duration_cast<std::chrono::nanoseconds>(idle);
  maximumResponseBytes = configuration.maximumResponseBytes;
  maximumHeaderBytes = configuration.maximumHeaderBytes;
  maximumHeaderCount = configuration.maximumHeaderCount;
  const auto resourceMs =
      static_cast<long>(configuration.timeoutIntervalForResource.count() * 1000.0);
  if (resourceMs > 0) resourceDeadline = started + std::chrono::milliseconds(resourceMs);

  if (!handle.shared) setSharedOptions(configuration);
  // This transfer's own: where its callbacks and errors go, its URL.
  curl().curl_easy_setopt(easy, CURLOPT_URL, request.url()->absoluteString().c_str());
  curl().curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
  curl().curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
  curl().curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, this);
  curl().curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl().curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl().curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
  curl().curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
  // A secure request stays secure: a redirect to plain HTTP fails the task (unsupportedUrl).
  const bool secure = equalsIgnoringCase(request.url()->scheme(), "https");
  if (!handle.plainOnly && handle.secureRedirects != secure) {
    curl().curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    handle.secureRedirects = secure;
  }
  const auto idleMs = std::max<long>(1, static_cast<long>(idle.count() * 1000.0));
  if (handle.connectTimeoutMs != idleMs) {
    curl().curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, idleMs);
    handle.connectTimeoutMs = idleMs;
  }

  setMethodAndBody();
  setHeaders(configuration);
}

void Transfer::setMethodAndBody() {
  const UrlRequest& request = task->originalRequest();
  // Never destroyed, as kEmpty below: a transfer may still run while the process exits.
  static const auto* const kGet = new std::string("GET");
  const std::string& method = request.method() ? *request.method() : *kGet;
  const auto& requestBody = request.body();
  // Back to a plain GET first: what the handle's last request set and this one does not use goes
  // (a body pointer left behind would point into a request that is gone).
  if (handle.body) {
    curl().curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{-1});
    curl().curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);
    handle.body = false;
  }
  // Also clears a HEAD's "no body" and an upload.
  curl().curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  const bool get = equalsIgnoringCase(method, "GET");
  const bool head = !get && equalsIgnoringCase(method, "HEAD");
  const bool post = !get && !head && equalsIgnoringCase(method, "POST");
  const bool custom = !get && !head && !post;
  // curl copies the method text; the body stays in the task's request, which outlives the transfer.
  if (custom) {
    curl().curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (handle.customMethod) {
    curl().curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
  }
  handle.customMethod = custom;
  if (head) {
    curl().curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    return;
  }
  if (get) return;
  if (requestBody || post) {
    static const auto* const kEmpty = new std::string();
    const std::string& bytes = requestBody ? *requestBody : *kEmpty;
    curl().curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                            static_cast<curl_off_t>(bytes.size()));
    curl().curl_easy_setopt(easy, CURLOPT_POSTFIELDS, bytes.data());
    handle.body = true;
  }
}

// The handle keeps the lines its last request sent: a request with the same lines (a client
// sending the same kind of request again) reuses them as they stand.
void Transfer::setHeaders(const UrlSessionConfiguration& configuration) {
  const UrlRequest& request = task->originalRequest();
  const curl_slist* kept = handle.headerLines;
  bool same = kept != nullptr;
  forEachHeaderLine(request, configuration,
                    [&](std::string_view name, std::string_view value, bool drops) {
                      if (!same) return;
                      same = kept != nullptr && isHeaderLine(kept->data, name, value, drops);
                      if (same) kept = kept->next;
                    });
  if (same && kept == nullptr) return;
  curl_slist* list = nullptr;
  std::string line;
  forEachHeaderLine(request, configuration,
                    [&](std::string_view name, std::string_view value, bool drops) {
                      writeHeaderLine(line, name, value, drops);
                      list = curl().curl_slist_append(list, line.c_str());
                    });
  curl().curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  curl().curl_slist_free_all(handle.headerLines);
  handle.headerLines = list;
}

DataTaskOutcome Transfer::takeAnswer() {
  long code = 0;
  curl().curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  if (code <= 0) {
    const auto& url = task->originalRequest().url();
    return std::unexpected(
        PlatformError::url(UrlErrorCode::badServerResponse,
                           url ? std::optional(url->absoluteString()) : std::nullopt));
  }
  long version = 0;
  curl().curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
  // Fields have distinct names here (repeats were joined as they came).
  HttpHeaders headers(std::move(headerFields));
  headerFields.clear();
  headerIndex.clear();
  HttpUrlResponse response(answeredUrl(), static_cast<int>(code), versionText(version),
                           std::move(headers));
  return DataTaskResult{std::move(body), std::move(response)};
}

// The URL curl reached: the request's own when that is where it ended (no redirect), without
// parsing it again; else curl's text of the last URL, parsed.
std::optional<Url> Transfer::answeredUrl() const {
  char* effective = nullptr;
  curl().curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
  const std::string_view text = effective != nullptr ? effective : "";
  const auto& requested = task->originalRequest().url();
  if (requested && requested->absoluteString() == text) return requested;
  return Url::parse(text);
}

PooledHandle Transfer::giveBackHandle() {
  PooledHandle given = std::exchange(handle, PooledHandle{});
  given.easy = std::exchange(easy, nullptr);
  return given;
}

bool Transfer::overdue(SteadyClock::time_point now) const {
  return now - lastActivity >= idleTimeout || now >= resourceDeadline;
}

Transfer::SteadyClock::time_point Transfer::nextDeadline() const {
  return std::min(lastActivity + idleTimeout, resourceDeadline);
}

size_t Transfer::onBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (transfer->maximumResponseBytes > 0 &&
      static_cast<std::int64_t>(transfer->body.size() + length) > transfer->maximumResponseBytes) {
    transfer->stoppedFor = UrlErrorCode::dataLengthExceedsMaximum;
    return 0;  // anything but `length` stops the transfer
  }
  if (transfer->body.empty()) {
    curl_off_t announced = -1;
    curl().curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > 0 && announced <= kMaxReservedBodyBytes) {
      transfer->body.reserve(static_cast<size_t>(announced));
    }
  }
  transfer->growFor(length);
  transfer->body.append(data, length);
  transfer->lastActivity = SteadyClock::now();
  transfer->task->bytesReceived_.store(static_cast<std::int64_t>(transfer->body.size()));
  return length;
}

void Transfer::growFor(size_t length) {
  const size_t needed = body.size() + length;
  if (needed <= body.capacity()) return;
  // Geometric growth, as append would do, but never past the bound: once a doubling would pass
  // half the bound the buffer takes the whole bound at once, so the last growth holds at most half
  // the bound beside the bound itself and no second one follows (needed is within the bound, onBody
  // checked).
  size_t next = std::max(needed, body.capacity() * 2);
  if (maximumResponseBytes > 0) {
    const auto bound = static_cast<size_t>(maximumResponseBytes);
    if (next > bound / 2) next = std::max(needed, bound);
  }
  // A fresh string gets exactly what it asks for; one grown in place may double its old size.
  std::string grown;
  grown.reserve(next);
  grown.append(body);
  body.swap(grown);
}

size_t Transfer::onHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  transfer->lastActivity = SteadyClock::now();
  transfer->headerBytes += static_cast<std::int64_t>(length);
  transfer->headerCount += 1;
  if ((transfer->maximumHeaderBytes > 0 && transfer->headerBytes > transfer->maximumHeaderBytes) ||
      (transfer->maximumHeaderCount > 0 && transfer->headerCount > transfer->maximumHeaderCount)) {
    transfer->stoppedFor = UrlErrorCode::badServerResponse;
    return 0;
  }
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    transfer->headerFields.clear();
    transfer->headerIndex.clear();
    transfer->status = 0;
    auto space = line.find(' ');
    if (space != std::string_view::npos) {
      auto code = trim(line.substr(space + 1)).substr(0, 3);
      std::from_chars(code.data(), code.data() + code.size(), transfer->status);
    }
    return length;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  transfer->addHeaderField(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  return length;
}

void Transfer::addHeaderField(std::string_view name, std::string_view value) {
  // Up to this many fields a name is looked for among them; from then on through headerIndex.
  constexpr std::size_t kLinearFields = 16;
  std::pair<std::string, std::string>* existing = nullptr;
  if (headerIndex.empty()) {
    auto found = std::ranges::find_if(
        headerFields, [&](const auto& field) { return equalsIgnoringCase(field.first, name); });
    if (found != headerFields.end()) existing = &*found;
  } else {
    auto found = headerIndex.find(toLowerAscii(name));
    if (found != headerIndex.end()) existing = &headerFields[found->second];
  }
  if (existing != nullptr) {
    existing->second.append(", ").append(value);
    return;
  }
  headerFields.emplace_back(std::string(name), std::string(value));
  if (!headerIndex.empty()) {
    headerIndex.emplace(toLowerAscii(name), headerFields.size() - 1);
  } else if (headerFields.size() == kLinearFields) {
    for (std::size_t i = 0; i < headerFields.size(); ++i) {
      headerIndex.emplace(toLowerAscii(headerFields[i].first), i);
    }
  }
}

int Transfer::onProgress(void* user, curl_off_t, curl_off_t downNow, curl_off_t, curl_off_t upNow) {
  auto* transfer = static_cast<Transfer*>(user);
  const auto now = SteadyClock::now();
  if (downNow != transfer->lastDown || upNow != transfer->lastUp) {
    transfer->lastDown = downNow;
    transfer->lastUp = upNow;
    transfer->lastActivity = now;
    transfer->task->bytesSent_.store(upNow);
  }
  // The task's time holds while data flows too, not only while the loop waits between reads.
  if (transfer->overdue(now)) {
    transfer->stoppedFor = UrlErrorCode::timedOut;
    return 1;
  }
  return 0;
}

// When a reused keep-alive connection dies before any byte of the answer, curl sends the request
// again at once on a fresh connection, and no option turns that off. The session never retries on
// its own (the retrying transport above it owns retries and their backoff, and the service must
// not get an unasked copy), so the replay is stopped here, after its connection is made and before
// anything is sent, and the task fails as a lost connection. Connection reuse itself stays. A
// redirect also begins a new request, but only after curl has counted it.
int Transfer::onRequestStart(void* user, char*, char*, int, int) {
  auto* transfer = static_cast<Transfer*>(user);
  long redirects = 0;
  curl().curl_easy_getinfo(transfer->easy, CURLINFO_REDIRECT_COUNT, &redirects);
  const bool replay = transfer->requestsBegun > 0 && redirects == transfer->redirectsAtLastRequest;
  transfer->requestsBegun += 1;
  transfer->redirectsAtLastRequest = redirects;
  if (!replay) return CURL_PREREQFUNC_OK;
  transfer->stoppedFor = UrlErrorCode::networkConnectionLost;
  return CURL_PREREQFUNC_ABORT;
}

CURLcode Transfer::onSslContext(CURL* easy, void* sslContext, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  auto url = effectiveUrl(easy);
  std::string host = url ? url->normalizedHost().value_or("") : "";
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const auto port = url ? url->effectivePort().value_or(443) : 443;
  const TransferTrust& trust = *transfer->trustHooks;
  installServerTrust(static_cast<SSL_CTX*>(sslContext), *trust.store, std::move(host), port,
                     transfer->task->taskIdentifier(), trust.decide, trust.report);
  return CURLE_OK;
}

}  // namespace vernalo::platform::detail
