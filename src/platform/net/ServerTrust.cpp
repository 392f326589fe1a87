#include "platform/net/ServerTrust.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <utility>

#include "platform/net/CurlLibrary.hpp"

namespace vernalo::platform::detail {
namespace {

struct HandshakeContext {
  std::string host;
  std::uint16_t port;
  std::uint64_t taskId;
  TrustDecider decider;
  TrustReporter reporter;
};

void freeHandshakeContext(void* /*parent*/, void* pointer, CRYPTO_EX_DATA* /*data*/, int /*index*/,
                          long /*argl*/, void* /*argp*/) {
  delete static_cast<HandshakeContext*>(pointer);
}

int handshakeContextIndex() {
  static const int index =
      SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, freeHandshakeContext);
  return index;
}

std::string toDer(X509* certificate) {
  unsigned char* buffer = nullptr;
  int length = i2d_X509(certificate, &buffer);
  if (length <= 0) return {};
  std::string der(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
  OPENSSL_free(buffer);
  return der;
}

bool isIpAddress(const std::string& host) {
  ASN1_OCTET_STRING* ip = a2i_IPADDRESS(host.c_str());
  if (ip == nullptr) return false;
  ASN1_OCTET_STRING_free(ip);
  return true;
}

int verifyServer(X509_STORE_CTX* store, void* argument) {
  auto* context = static_cast<HandshakeContext*>(argument);

  X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(store);
  if (isIpAddress(context->host)) {
    X509_VERIFY_PARAM_set1_ip_asc(parameters, context->host.c_str());
  } else {
    X509_VERIFY_PARAM_set1_host(parameters, context->host.c_str(), context->host.size());
  }
  // The peer's chain as presented, copied before verification adds to the context.
  std::vector<std::string> presented;
  if (STACK_OF(X509)* untrusted = X509_STORE_CTX_get0_untrusted(store)) {
    for (int i = 0; i < sk_X509_num(untrusted); ++i) {
      presented.push_back(toDer(sk_X509_value(untrusted, i)));
    }
  } else if (X509* leaf = X509_STORE_CTX_get0_cert(store)) {
    presented.push_back(toDer(leaf));
  }

  const bool systemTrusted = X509_verify_cert(store) == 1;
  const int verifyError = X509_STORE_CTX_get_error(store);

  ServerTrustChallenge challenge;
  challenge.host = context->host;
  challenge.port = context->port;
  challenge.systemTrusted = systemTrusted;
  if (systemTrusted) {
    if (STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(store)) {
      for (int i = 0; i < sk_X509_num(chain); ++i) {
        challenge.certificateChainDer.push_back(toDer(sk_X509_value(chain, i)));
      }
    }
  } else {
    challenge.certificateChainDer = std::move(presented);
    challenge.systemError = PlatformError::url(urlErrorForVerifyResult(verifyError), std::nullopt,
                                               X509_verify_cert_error_string(verifyError));
  }

  AuthChallengeDisposition disposition = AuthChallengeDisposition::performDefaultHandling;
  if (context->decider) {
    try {
      disposition = context->decider(challenge);
    } catch (...) {
      // Nothing may unwind through OpenSSL; a delegate that fails refuses.
      disposition = AuthChallengeDisposition::cancelAuthenticationChallenge;
    }
  }

  TrustOutcome outcome;
  // Accepting never overrides the system verdict: a refused chain stays refused, and the task
  // fails with the system's reason even when the delegate refused it too (a delegate that only
  // passes the refusal on must not turn a certificate failure into a cancellation).
  if (!systemTrusted) {
    outcome.systemError = challenge.systemError;
    if (context->reporter) context->reporter(context->taskId, outcome);
    return 0;
  }
  if (disposition == AuthChallengeDisposition::cancelAuthenticationChallenge) {
    outcome.delegateRefused = true;
    if (context->reporter) context->reporter(context->taskId, outcome);
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
  return 1;
}

}  // namespace

TrustStore::TrustStore(std::string systemCaFile, std::string systemCaPath,
                       const std::vector<std::string>& extraAnchorsPem)
    : caFile_(std::move(systemCaFile)),
      caPath_(std::move(systemCaPath)),
      extraPem_(extraAnchorsPem) {}

TrustStore::~TrustStore() {
  if (store_ != nullptr) X509_STORE_free(store_);
}

X509_STORE* TrustStore::store() const {
  std::call_once(loaded_, [this] {
    store_ = X509_STORE_new();
    if (!caFile_.empty()) X509_STORE_load_file(store_, caFile_.c_str());
    if (!caPath_.empty()) X509_STORE_load_path(store_, caPath_.c_str());
    for (const auto& pem : extraPem_) {
      BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
      if (bio == nullptr) continue;
      while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store_, certificate);
        X509_free(certificate);
      }
      BIO_free(bio);
    }
    ERR_clear_error();
  });
  return store_;
}

void installServerTrust(SSL_CTX* context, const TrustStore& trust, std::string host,
                        std::uint16_t port, std::uint64_t taskId, TrustDecider decider,
                        TrustReporter reporter) {
  curl().SSL_CTX_set1_cert_store(context, trust.store());
  auto* handshake =
      new HandshakeContext{std::move(host), port, taskId, std::move(decider), std::move(reporter)};
  // A callback installed earlier on the same SSL_CTX is replaced; its context is freed here.
  if (auto* previous = static_cast<HandshakeContext*>(
          curl().SSL_CTX_get_ex_data(context, handshakeContextIndex()))) {
    delete previous;
  }
  curl().SSL_CTX_set_ex_data(context, handshakeContextIndex(), handshake);
  curl().SSL_CTX_set_cert_verify_callback(context, verifyServer, handshake);
}

UrlErrorCode urlErrorForVerifyResult(long verifyResult) {
  switch (verifyResult) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
      return UrlErrorCode::serverCertificateHasBadDate;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
      return UrlErrorCode::serverCertificateNotYetValid;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return UrlErrorCode::serverCertificateHasUnknownRoot;
    default:
      return UrlErrorCode::serverCertificateUntrusted;
  }
}

}  // namespace vernalo::platform::detail
