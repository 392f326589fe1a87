#include "pipeline/Transport.hpp"

#include <deque>
#include <mutex>

#include "api/ErrorMapper.hpp"
#include "api/pinning/PinnedCertificate.hpp"
#include "api/pinning/SSLPinningURLSessionDelegate.hpp"
#include "core/config/ConfigurationInForce.hpp"
#include "core/log/SdkLogger.hpp"
#include "json/Utf8.hpp"
#include "pipeline/NetworkingPipelineMetrics.hpp"
#include "pipeline/PemLoader.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/Base64.hpp"

namespace vernalo {

namespace {

constexpr std::chrono::duration<double> kSessionTimeout{30.0};

// The metrics a transport counts in: the ones handed, else a stand-in of its own.
std::shared_ptr<NetworkingPipelineMetrics> metricsOrStandIn(
    std::shared_ptr<NetworkingPipelineMetrics> metrics) {
  return metrics ? std::move(metrics) : std::make_shared<NetworkingPipelineMetrics>();
}

// Decodes one UTF-8 code point at `i`; false on any malformed, overlong or surrogate sequence.
bool nextCodePoint(std::string_view text, std::size_t& i, char32_t& out) {
  const auto point = json::decodeUtf8(text, i);
  if (!point) return false;
  out = point->value;
  i += point->length;
  return true;
}

bool isNewline(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool blankAfterTrim(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

std::string orNil(const std::optional<std::string>& value) { return value ? *value : "nil"; }

}  // namespace

// ---- TransportCallbacks ----

void TransportCallbacks::deliver(TransportResult result) const {
  if (answered) {
    VernaloTransportSendAnswer answer;
    if (result) answer.statusCode = result->response.statusCode();
    answered(answer);
  }
  completion(std::move(result));
}

// ---- delegates ----

platform::AuthChallengeDisposition
VernaloRefusingServerTrustDelegate::didReceiveServerTrustChallenge(
    const platform::ServerTrustChallenge&) {
  ln.error("[Transport] an old lane's stored certificate does not read; its server is not trusted");
  return platform::AuthChallengeDisposition::cancelAuthenticationChallenge;
}

platform::UrlSessionConfiguration URLSessionTransport::configured(
    platform::UrlSessionConfiguration c) {
  c.timeoutIntervalForRequest = kSessionTimeout;
  c.timeoutIntervalForResource = kSessionTimeout;
  // Every answer the SDK reads goes through the JSON parser, which refuses more than this: a
  // larger body is never useful, so it is not taken in (host sessions keep their own bound).
  if (c.maximumResponseBytes <= 0 || c.maximumResponseBytes > kMaxAnswerBytes) {
    c.maximumResponseBytes = kMaxAnswerBytes;
  }
  return c;
}

// ---- URLSessionTransport ----

// The transport's session and the sends that wait for it. Shared with the background pin load,
// which holds it only weakly while the PEM is read.
struct URLSessionTransport::Lane {
  struct Waiting {
    platform::UrlRequest request;
    TransportCallbacks callbacks;
  };

  // What a failed send's error is mapped against (none: no configuration); set before the first
  // send.
  std::shared_ptr<const ConfigurationInForce> inForce;
  // Where a 401 answer is counted (never null); set before the first send.
  std::shared_ptr<NetworkingPipelineMetrics> metrics;
  mutable std::mutex mutex;
  TrustPolicy policy = TrustPolicy::pending;
  std::shared_ptr<platform::UrlSession> session;
  // The session is made and every waiting send was handed to it: sends go straight out.
  bool open = false;
  std::deque<Waiting> waiting;

  // Makes the session for the trust now known and hands it the waiting sends in their order; sends
  // made meanwhile queue behind them. Any thread, once.
  void settle(platform::UrlSessionConfiguration configuration,
              std::shared_ptr<platform::UrlSessionDelegate> delegate, TrustPolicy known) {
    auto made =
        platform::UrlSession::make(configured(std::move(configuration)), std::move(delegate));
    std::unique_lock lock(mutex);
    policy = known;
    session = made;
    while (!waiting.empty()) {
      std::deque<Waiting> batch;
      batch.swap(waiting);
      lock.unlock();
      for (Waiting& send : batch)
        startTask(*made, inForce, metrics, std::move(send.request), std::move(send.callbacks));
      lock.lock();
    }
    open = true;
  }

  // One data task; its outcome goes to `callbacks` on the session's delegate queue.
  static void startTask(platform::UrlSession& session,
                        std::shared_ptr<const ConfigurationInForce> inForce,
                        std::shared_ptr<NetworkingPipelineMetrics> metrics,
                        platform::UrlRequest request, TransportCallbacks callbacks) {
    std::optional<std::string> path;
    if (request.url()) path = request.url()->path();
    session.send(std::move(request), [path = std::move(path), inForce = std::move(inForce),
                                      metrics = std::move(metrics),
                                      callbacks =
                                          std::move(callbacks)](platform::DataTaskOutcome outcome) {
      if (!outcome) {
        const platform::PlatformError& error = outcome.error();
        auto underlying =
            UnderlyingError::make(error.domain, error.code, error.localizedDescription);
        callbacks.deliver(std::unexpected(
            inForce ? ErrorMapper::mapTransportError(underlying, *inForce)
                    : ErrorMapper::mapTransportError(
                          underlying, static_cast<const SdkConfiguration*>(nullptr))));
        return;
      }
      if (outcome->response.statusCode() == 401) metrics->recordHttp401(path);
      callbacks.deliver(TransportAnswer{std::move(outcome->body), std::move(outcome->response)});
    });
  }
};

namespace {

struct Trust {
  std::shared_ptr<platform::UrlSessionDelegate> delegate;
  URLSessionTransport::TrustPolicy policy = URLSessionTransport::TrustPolicy::system;
};

// The trust the bytes read from the PEM URL give, with the log lines that tell it.
Trust trustFromPem(const PemLoader::Bytes& bytes) {
  std::optional<std::string> der;
  if (bytes) der = URLSessionTransport::decodePEMToDER(*bytes);
  if (!der) {
    if (!bytes) ln.verbose([&] { return "[Transport] PEM URL not read: " + bytes.error(); });
    ln.error(
        "[Transport] Could not load SSL certificate from provided PEM URL (nil/invalid PEM or "
        "decode failure)");
    ln.verbose("[Transport] SSL pinning DISABLED; using default URLSession without delegate");
    return {};
  }
  auto certificate = PinnedCertificate::fromDer(std::move(*der));
  ln.verbose(
      "[Transport] PEM loaded and DER decoded successfully; created pinned certificate from "
      "provided URL");
  if (!certificate) {
    ln.verbose("[Transport] SSL pinning DISABLED; using default URLSession without delegate");
    return {};
  }
  ln.verbose("[Transport] SSL pinning ENABLED; installing SSLPinningURLSessionDelegate");
  return {std::make_shared<SSLPinningURLSessionDelegate>(std::move(*certificate)),
          URLSessionTransport::TrustPolicy::pinned};
}

}  // namespace

URLSessionTransport::URLSessionTransport(std::shared_ptr<const ConfigurationInForce> inForce,
                                         platform::UrlSessionConfiguration configuration,
                                         std::shared_ptr<NetworkingPipelineMetrics> metrics)
    : lane_(std::make_shared<Lane>()) {
  lane_->inForce = std::move(inForce);
  lane_->metrics = metricsOrStandIn(std::move(metrics));
  follow(*lane_->inForce->current(), std::move(configuration));
}

URLSessionTransport::URLSessionTransport(const SdkConfiguration& sdkConfig,
                                         platform::UrlSessionConfiguration configuration,
                                         std::shared_ptr<NetworkingPipelineMetrics> metrics)
    : lane_(std::make_shared<Lane>()) {
  lane_->metrics = metricsOrStandIn(std::move(metrics));
  auto own = std::make_shared<ConfigurationInForce>();
  own->publish(sdkConfig);
  lane_->inForce = std::move(own);
  follow(sdkConfig, std::move(configuration));
}

void URLSessionTransport::follow(const SdkConfiguration& sdkConfig,
                                 platform::UrlSessionConfiguration configuration) {
  const auto& baseUrl = sdkConfig.apiBaseURL;
  const auto& pemUrl = sdkConfig.apiSslCertificatePemUrl;
  ln.verbose([&] {
    return "[Transport] Pinning check: apiBaseURL=" + orNil(baseUrl) + ", pemUrl=" + orNil(pemUrl);
  });
  // Without a base URL or without a PEM URL there is nothing to pin: the system's verification of
  // chain and host name alone decides, as for any other session.
  if (!baseUrl || baseUrl->empty()) {
    ln.verbose(
        "[Transport] apiBaseURL is empty -> no pinning; the system's trust evaluation applies");
    lane_->settle(std::move(configuration), nullptr, TrustPolicy::system);
    return;
  }
  if (!pemUrl) {
    ln.verbose("[Transport] no PEM provided -> no pinning; the system's trust evaluation applies");
    lane_->settle(std::move(configuration), nullptr, TrustPolicy::system);
    return;
  }
  ln.verbose([&] { return "[Transport] Attempting to load PEM from provided URL: " + *pemUrl; });
  loadPin(*pemUrl, std::move(configuration));
}

URLSessionTransport::URLSessionTransport(std::string_view,
                                         const std::optional<std::string>& pinnedCertificate,
                                         platform::UrlSessionConfiguration configuration,
                                         std::shared_ptr<const ConfigurationInForce> inForce,
                                         std::shared_ptr<NetworkingPipelineMetrics> metrics)
    : lane_(std::make_shared<Lane>()) {
  lane_->inForce = std::move(inForce);
  lane_->metrics = metricsOrStandIn(std::move(metrics));
  // A lane without a stored certificate, or with an empty one, pins nothing: the system's
  // verification alone decides.
  if (!pinnedCertificate || pinnedCertificate->empty()) {
    lane_->settle(std::move(configuration), nullptr, TrustPolicy::system);
    return;
  }
  auto certificate = PinnedCertificate::fromDer(*pinnedCertificate);
  if (!certificate) {
    lane_->settle(std::move(configuration), std::make_shared<VernaloRefusingServerTrustDelegate>(),
                  TrustPolicy::refusing);
    return;
  }
  lane_->settle(std::move(configuration),
                std::make_shared<SSLPinningURLSessionDelegate>(std::move(*certificate)),
                TrustPolicy::pinned);
}

URLSessionTransport::~URLSessionTransport() {
  std::deque<Lane::Waiting> waiting;
  {
    std::lock_guard lock(lane_->mutex);
    waiting.swap(lane_->waiting);
  }
  if (waiting.empty()) return;
  // Released before its trust was known: the sends never went out. Each ends once, off this thread
  // so a completion never runs inside whatever released the transport.
  platform::DispatchQueue::global(platform::Qos::utility)
      .async([waiting = std::move(waiting)]() mutable {
        for (Lane::Waiting& send : waiting) {
          send.callbacks.deliver(
              std::unexpected(mappedUrlError(platform::UrlErrorCode::cancelled)));
        }
      });
}

void URLSessionTransport::loadPin(const std::string& pemUrl,
                                  platform::UrlSessionConfiguration configuration) {
  std::weak_ptr<Lane> weak = lane_;
  PemLoader::readAsync(
      pemUrl, [weak, configuration = std::move(configuration)](PemLoader::Bytes bytes) mutable {
        Trust trust = trustFromPem(bytes);
        // A transport released meanwhile has already ended its waiting sends.
        if (auto lane = weak.lock()) {
          lane->settle(std::move(configuration), std::move(trust.delegate), trust.policy);
        }
      });
}

URLSessionTransport::TrustPolicy URLSessionTransport::trustPolicy() const {
  std::lock_guard lock(lane_->mutex);
  return lane_->policy;
}

void URLSessionTransport::send(platform::UrlRequest request, TransportCallbacks callbacks) {
  std::shared_ptr<platform::UrlSession> session;
  {
    std::lock_guard lock(lane_->mutex);
    if (!lane_->open) {
      lane_->waiting.push_back({std::move(request), std::move(callbacks)});
      return;
    }
    session = lane_->session;
  }
  Lane::startTask(*session, lane_->inForce, lane_->metrics, std::move(request),
                  std::move(callbacks));
}

SimplifiedAPIError mappedUrlError(platform::UrlErrorCode code) {
  return ErrorMapper::mapTransportError(
      UnderlyingError::make(platform::kUrlErrorDomain, static_cast<std::int64_t>(code),
                            platform::urlErrorDescription(code)),
      static_cast<const SdkConfiguration*>(nullptr));
}

std::optional<std::string> URLSessionTransport::decodePEMToDER(std::string_view pem) {
  // Split into lines at every newline character of the text (CR LF leaves an empty line between).
  std::string joined;
  std::size_t lineStart = 0;
  std::size_t i = 0;
  const auto takeLine = [&](std::size_t end) {
    const std::string_view line = pem.substr(lineStart, end - lineStart);
    if (!startsWith(line, "-----BEGIN") && !startsWith(line, "-----END") && !blankAfterTrim(line)) {
      joined.append(line);
    }
  };
  while (i < pem.size()) {
    const std::size_t at = i;
    char32_t c = 0;
    if (!nextCodePoint(pem, i, c)) return std::nullopt;
    if (isNewline(c)) {
      takeLine(at);
      lineStart = i;
    }
  }
  takeLine(pem.size());
  auto decoded = platform::Base64::decodeToString(joined);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

}  // namespace vernalo
