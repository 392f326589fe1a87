#pragma once
// OpenSSL's libcrypto, loaded on first use (a certificate read, the URL session's first request)
// instead of at process start: a host that has not used the SDK yet maps none of it. The platform
// calls libcrypto only through the table below; its headers give the types and constants, never a
// link-time reference. The library opened is the soname of the OpenSSL whose headers the build
// used; once curl has loaded, it is the one curl's libssl mapped.
//
// The SDK initialises OpenSSL without its exit clean-up, but only the first initialisation in the
// process decides: a host that initialised OpenSSL (or curl) before has armed the clean-up, which
// frees what every thread uses (random generators, digests, providers, locks) while the exiting
// thread runs it. So libcrypto has an exit gate (ExitGate.hpp), set right after the SDK's first
// initialisation, hence after any clean-up armed before it: every call the SDK makes into
// libcrypto, or into curl's TLS, is made under a pass of that gate, and the exit closes it before
// the clean-up runs.
//
// Entry points call useCryptoLibrary() and fail their own way when it answers no (libcrypto does
// not load, logged once at error level; or the process is exiting): a certificate or anchor reads
// as none. The event road itself never calls libcrypto (random bytes and identifiers come from
// the kernel, digests are computed here): a host that cleans OpenSSL up itself before its exit
// (OPENSSL_cleanup, which closes no gate) must stop the SDK first, for TLS transfers alone. Network
// threads hold one pass for as long as their network is open (see CurlNetworkThreads.hpp) and use
// crypto() under it.

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <expected>
#include <string>

#include "platform/foundation/ExitGate.hpp"

#define VERNALO_CRYPTO_FUNCTIONS(X) \
  X(ASN1_OCTET_STRING_free)         \
  X(BIO_free)                       \
  X(BIO_new_mem_buf)                \
  X(CRYPTO_free)                    \
  X(CRYPTO_get_ex_new_index)        \
  X(ERR_clear_error)                \
  X(OPENSSL_init_crypto)            \
  X(OPENSSL_sk_num)                 \
  X(OPENSSL_sk_value)               \
  X(OPENSSL_thread_stop)            \
  X(PEM_read_bio_X509)              \
  X(X509_STORE_CTX_get0_cert)       \
  X(X509_STORE_CTX_get0_chain)      \
  X(X509_STORE_CTX_get0_param)      \
  X(X509_STORE_CTX_get0_untrusted)  \
  X(X509_STORE_CTX_get_error)       \
  X(X509_STORE_CTX_set_error)       \
  X(X509_STORE_add_cert)            \
  X(X509_STORE_free)                \
  X(X509_STORE_load_file)           \
  X(X509_STORE_load_path)           \
  X(X509_STORE_new)                 \
  X(X509_VERIFY_PARAM_set1_host)    \
  X(X509_VERIFY_PARAM_set1_ip_asc)  \
  X(X509_free)                      \
  X(X509_get_default_cert_dir)      \
  X(X509_get_default_cert_dir_env)  \
  X(X509_get_default_cert_file)     \
  X(X509_get_default_cert_file_env) \
  X(X509_verify_cert)               \
  X(X509_verify_cert_error_string)  \
  X(a2i_IPADDRESS)                  \
  X(d2i_X509)                       \
  X(i2d_X509)

namespace vernalo::platform::detail {

// One function pointer per libcrypto function the SDK calls, named as the function.
struct CryptoLibrary {
#define VERNALO_CRYPTO_ENTRY(name) decltype(&::name) name = nullptr;
  VERNALO_CRYPTO_FUNCTIONS(VERNALO_CRYPTO_ENTRY)
#undef VERNALO_CRYPTO_ENTRY
};

// Loads libcrypto once per process (later calls answer at once, with the same result),
// initialises OpenSSL without its exit clean-up (this is the SDK's first call into libcrypto, made
// before curl or anything else of the SDK uses it, so the SDK never arms a clean-up itself) and
// sets libcrypto's exit gate. Fails, naming the library or function that is missing, when it does
// not load; nothing is half loaded then, and the failure is written to the system log once. Any
// thread.
std::expected<const CryptoLibrary*, std::string> loadCryptoLibrary();

// libcrypto's exit gate (set by loadCryptoLibrary()). Never destroyed. Any thread.
ExitGate& cryptoExitGate();

// libcrypto for the calls of one use on this thread: the table, with a pass of the exit gate held
// while this lives (drop it right after the calls; never across a wait).
class CryptoUse {
 public:
  CryptoUse(const CryptoLibrary& table, ExitGate::Pass pass)
      : table_(&table), pass_(std::move(pass)) {}
  const CryptoLibrary* operator->() const { return table_; }
  const CryptoLibrary& operator*() const { return *table_; }

 private:
  const CryptoLibrary* table_;
  ExitGate::Pass pass_;
};

// libcrypto for one use now; fails with the loader's reason, or with "the process is exiting"
// once the exit has closed libcrypto's gate. Any thread.
std::expected<CryptoUse, std::string> useCryptoLibrary();

// The loaded table. Only for code reached after a successful loadCryptoLibrary() and under a pass
// of its gate (a network thread's transfers and handshakes); ends the process with a message when
// it did not load.
const CryptoLibrary& crypto();

}  // namespace vernalo::platform::detail
