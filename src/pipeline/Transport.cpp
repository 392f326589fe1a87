#include "pipeline/Transport.hpp"

#include "api/ErrorMapper.hpp"
#include "api/pinning/PinnedCertificate.hpp"
#include "api/pinning/SSLPinningURLSessionDelegate.hpp"
#include "core/config/ConfigurationInForce.hpp"
#include "core/log/SdkLogger.hpp"
#include "core/storage/KeychainWrapper.hpp"
#include "pipeline/NetworkingPipelineMetrics.hpp"
#include "pipeline/PemLoader.hpp"
#include "platform/foundation/Base64.hpp"

namespace vernalo {

namespace {

constexpr std::chrono::duration<double> kSessionTimeout{30.0};

// Decodes one UTF-8 code point at `i`; false on any malformed, overlong or surrogate sequence.
bool nextCodePoint(std::string_view text, std::size_t& i, char32_t& out) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  int length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    out = lead;
    ++i;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return false;
  }
  if (i + length > text.size()) return false;
  for (int k = 1; k < length; ++k) {
    const unsigned char next = byte(i + k);
    if ((next & 0xC0) != 0x80) return false;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  out = value;
  i += length;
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

// ---- TransportProtocol ----

void TransportProtocol::send(platform::UrlRequest request, SendAnsweredHandler onSendAnswered,
                             TransportCompletion completion) {
  send(std::move(request), [onSendAnswered = std::move(onSendAnswered),
                            completion = std::move(completion)](TransportResult result) {
    if (onSendAnswered) {
      VernaloTransportSendAnswer answer;
      if (result) answer.statusCode = result->response.statusCode();
      onSendAnswered(answer);
    }
    completion(std::move(result));
  });
}

// ---- delegates ----

platform::AuthChallengeDisposition
VernaloRefusingServerTrustDelegate::didReceiveServerTrustChallenge(
    const platform::ServerTrustChallenge&) {
  ln.error("[Transport] an old lane's stored certificate does not read; its server is not trusted");
  return platform::AuthChallengeDisposition::cancelAuthenticationChallenge;
}

// ---- URLSessionTransport ----

platform::UrlSessionConfiguration URLSessionTransport::configured(
    platform::UrlSessionConfiguration c) {
  c.timeoutIntervalForRequest = kSessionTimeout;
  c.timeoutIntervalForResource = kSessionTimeout;
  return c;
}

URLSessionTransport::URLSessionTransport(platform::UrlSessionConfiguration configuration)
    : URLSessionTransport(*ConfigurationInForce::shared().current(), std::move(configuration)) {}

URLSessionTransport::URLSessionTransport(const SdkConfiguration& sdkConfig,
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
    makeSession(std::move(configuration), nullptr, TrustPolicy::system);
    return;
  }
  if (!pemUrl) {
    ln.verbose("[Transport] no PEM provided -> no pinning; the system's trust evaluation applies");
    makeSession(std::move(configuration), nullptr, TrustPolicy::system);
    return;
  }
  ln.verbose([&] { return "[Transport] Attempting to load PEM from provided URL: " + *pemUrl; });
  auto bytes = PemLoader::read(*pemUrl);
  std::optional<std::string> der;
  if (bytes) der = decodePEMToDER(*bytes);
  if (!der) {
    if (!bytes) ln.verbose([&] { return "[Transport] PEM URL not read: " + bytes.error(); });
    ln.error(
        "[Transport] Could not load SSL certificate from provided PEM URL (nil/invalid PEM or "
        "decode failure)");
    ln.verbose("[Transport] SSL pinning DISABLED; using default URLSession without delegate");
    makeSession(std::move(configuration), nullptr, TrustPolicy::system);
    return;
  }
  auto certificate = PinnedCertificate::fromDer(std::move(*der));
  ln.verbose(
      "[Transport] PEM loaded and DER decoded successfully; created pinned certificate from "
      "provided URL");
  if (!certificate) {
    ln.verbose("[Transport] SSL pinning DISABLED; using default URLSession without delegate");
    makeSession(std::move(configuration), nullptr, TrustPolicy::system);
    return;
  }
  ln.verbose("[Transport] SSL pinning ENABLED; installing SSLPinningURLSessionDelegate");
  makeSession(std::move(configuration),
              std::make_shared<SSLPinningURLSessionDelegate>(std::move(*certificate)),
              TrustPolicy::pinned);
}

URLSessionTransport::URLSessionTransport(std::string_view,
                                         const std::optional<std::string>& pinnedCertificate,
                                         platform::UrlSessionConfiguration configuration) {
  // A lane without a stored certificate, or with an empty one, pins nothing: the system's
  // verification alone decides.
  if (!pinnedCertificate || pinnedCertificate->empty()) {
    makeSession(std::move(configuration), nullptr, TrustPolicy::system);
    return;
  }
  auto certificate = PinnedCertificate::fromDer(*pinnedCertificate);
  if (!certificate) {
    makeSession(std::move(configuration), std::make_shared<VernaloRefusingServerTrustDelegate>(),
                TrustPolicy::refusing);
    return;
  }
  makeSession(std::move(configuration),
              std::make_shared<SSLPinningURLSessionDelegate>(std::move(*certificate)),
              TrustPolicy::pinned);
}

URLSessionTransport::~URLSessionTransport() = default;

void URLSessionTransport::makeSession(platform::UrlSessionConfiguration configuration,
                                      std::shared_ptr<platform::UrlSessionDelegate> delegate,
                                      TrustPolicy policy) {
  trustPolicy_ = policy;
  session_ = platform::UrlSession::make(configured(std::move(configuration)), std::move(delegate));
}

void URLSessionTransport::send(platform::UrlRequest request, TransportCompletion completion) {
  std::optional<std::string> path;
  if (request.url()) path = request.url()->path();
  session_->send(std::move(request), [path = std::move(path), completion = std::move(completion)](
                                         platform::DataTaskOutcome outcome) {
    if (!outcome) {
      const platform::PlatformError& error = outcome.error();
      completion(std::unexpected(ErrorMapper::mapTransportError(
          UnderlyingError::make(error.domain, error.code, error.localizedDescription))));
      return;
    }
    if (outcome->response.statusCode() == 401) networkingPipelineMetrics().recordHttp401(path);
    completion(TransportAnswer{std::move(outcome->body), std::move(outcome->response)});
  });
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

// ---- token store ----

DefaultTokenStore& DefaultTokenStore::shared() {
  static auto* instance = new DefaultTokenStore();
  return *instance;
}

std::optional<std::string> DefaultTokenStore::getCurrentToken() const {
  return KeychainWrapper::shared().get(kAccessTokenItem);
}

}  // namespace vernalo
