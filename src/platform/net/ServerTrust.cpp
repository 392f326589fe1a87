/*
 * Replaces OpenSSL's certificate verification for a connection with one that runs the system check
 * and then asks a delegate. installServerTrust() attaches the shared trust store and a
 * per-connection context to the SSL_CTX; during the handshake verifyServer() receives that
 * context, verifies the chain, consults the decider and sends any refusal to the reporter. An
 * accepted handshake is not reported. The context belongs to the SSL_CTX, whereas the store is
 * loaded once by TrustStore and shared by reference.
 */
#include "platform/net/ServerTrust.hpp"

#include <utility>

#include "platform/foundation/CryptoLibrary.hpp"
#include "platform/net/CurlLibrary.hpp"

namespace vernalo::platform::detail {
namespace {

// Allocated by installServerTrust() and freed through the ex-data callback when the SSL_CTX goes,
// so it outlives every handshake that uses it.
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
  // The index is registered once for the process, in a thread-safe static. Registering it per
  // connection would use up a new slot each time, and the earlier context could not be found
  // again.
  static const int index = crypto().CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_SSL_CTX, 0, nullptr,
                                                            nullptr, nullptr, freeHandshakeContext);
  return index;
}

std::string toDer(X509* certificate) {
  unsigned char* buffer = nullptr;
  // Given a null buffer pointer, i2d_X509 allocates the output itself, so it has to be released
  // with OpenSSL's own free. A failed encoding yields an empty string.
  int length = crypto().i2d_X509(certificate, &buffer);
  if (length <= 0) return {};
  std::string der(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
  crypto().CRYPTO_free(buffer, OPENSSL_FILE, OPENSSL_LINE);
  return der;
}

bool isIpAddress(const std::string& host) {
  ASN1_OCTET_STRING* ip = crypto().a2i_IPADDRESS(host.c_str());
  if (ip == nullptr) return false;
  crypto().ASN1_OCTET_STRING_free(ip);
  return true;
}

// The certificates of `chain`, each in DER.
void appendDer(const STACK_OF(X509) * chain, std::vector<std::string>& out) {
  const CryptoLibrary& c = crypto();
  const auto* stack = reinterpret_cast<const OPENSSL_STACK*>(chain);
  for (int i = 0; i < c.OPENSSL_sk_num(stack); ++i) {
    out.push_back(toDer(static_cast<X509*>(c.OPENSSL_sk_value(stack, i))));
  }
}

int verifyServer(X509_STORE_CTX* store, void* argument) {
  auto* context = static_cast<HandshakeContext*>(argument);
  const CryptoLibrary& c = crypto();

  X509_VERIFY_PARAM* parameters = c.X509_STORE_CTX_get0_param(store);
  // The expected name must be set before X509_verify_cert, which checks it along with the chain.
  // IP addresses and DNS names are matched against different certificate entries, hence the two
  // setters.
  if (isIpAddress(context->host)) {
    c.X509_VERIFY_PARAM_set1_ip_asc(parameters, context->host.c_str());
  } else {
    c.X509_VERIFY_PARAM_set1_host(parameters, context->host.c_str(), context->host.size());
  }
  // The peer's chain as presented, copied before verification adds to the context.
  std::vector<std::string> presented;
  if (STACK_OF(X509)* untrusted = c.X509_STORE_CTX_get0_untrusted(store)) {
    appendDer(untrusted, presented);
  } else if (X509* leaf = c.X509_STORE_CTX_get0_cert(store)) {
    presented.push_back(toDer(leaf));
  }

  const bool systemTrusted = c.X509_verify_cert(store) == 1;
  const int verifyError = c.X509_STORE_CTX_get_error(store);

  ServerTrustChallenge challenge;
  challenge.host = context->host;
  challenge.port = context->port;
  challenge.systemTrusted = systemTrusted;
  if (systemTrusted) {
    // On success the delegate sees the chain that verification built, which can include an anchor
    // the server did not send; on failure it sees what the peer presented.
    if (STACK_OF(X509)* chain = c.X509_STORE_CTX_get0_chain(store)) {
      appendDer(chain, challenge.certificateChainDer);
    }
  } else {
    challenge.certificateChainDer = std::move(presented);
    challenge.systemError = PlatformError::url(urlErrorForVerifyResult(verifyError), std::nullopt,
                                               c.X509_verify_cert_error_string(verifyError));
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
    // Successful verification left the result at X509_V_OK, so the refusal needs an error code of
    // its own. The system-refusal branch above keeps the code that verification set.
    c.X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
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
  if (store_ != nullptr) crypto().X509_STORE_free(store_);
}

X509_STORE* TrustStore::store() const {
  // call_once makes concurrent first users wait for a single load; later calls return the same
  // pointer. The members are mutable because loading happens inside a const method.
  std::call_once(loaded_, [this] {
    const CryptoLibrary& c = crypto();
    store_ = c.X509_STORE_new();
    if (!caFile_.empty()) c.X509_STORE_load_file(store_, caFile_.c_str());
    if (!caPath_.empty()) c.X509_STORE_load_path(store_, caPath_.c_str());
    for (const auto& pem : extraPem_) {
      BIO* bio = c.BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
      if (bio == nullptr) continue;
      // One PEM text may hold several certificates, so reading goes on until no more can be
      // parsed. The store takes its own reference to each, which is why the local one is freed.
      while (X509* certificate = c.PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        c.X509_STORE_add_cert(store_, certificate);
        c.X509_free(certificate);
      }
      c.BIO_free(bio);
    }
    // Reaching the end of a PEM text leaves an error in the thread's OpenSSL queue, where a later
    // TLS call could mistake it for its own.
    c.ERR_clear_error();
  });
  return store_;
}

void installServerTrust(SSL_CTX* context, const TrustStore& trust, std::string host,
                        std::uint16_t port, std::uint64_t taskId, TrustDecider decider,
                        TrustReporter reporter) {
  // The set1 form takes an additional reference, so the SSL_CTX and the TrustStore can be
  // destroyed in either order.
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

// Results not listed, a host name mismatch among them, map to serverCertificateUntrusted. An
// expired certificate gives serverCertificateHasBadDate, and a self-signed one outside the store
// gives serverCertificateHasUnknownRoot.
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
