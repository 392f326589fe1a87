#pragma once
// OpenSSL's libcrypto, loaded on first use (a digest, random bytes, a certificate read, the URL
// session's first request) instead of at process start: a host that has not used the SDK yet maps
// none of it. The platform calls libcrypto only through the table below; its headers give the
// types and constants, never a link-time reference. The library opened is the soname of the
// OpenSSL whose headers the build used; once curl has loaded, it is the one curl's libssl mapped.
//
// Entry points that may be the first to need it call loadCryptoLibrary() and fail their own way
// when it does not load (the failure is logged once, at error level): a certificate or anchor reads
// as none, random bytes come from the system's random device, and a digest or a Base64 text, which
// has no way to fail, ends the process with the loader's reason. Code that only runs after one of
// those loaded it (a network transfer, a handshake) uses crypto().

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <expected>
#include <string>

#define VERNALO_CRYPTO_FUNCTIONS(X) \
  X(ASN1_OCTET_STRING_free)         \
  X(BIO_free)                       \
  X(BIO_new_mem_buf)                \
  X(CRYPTO_free)                    \
  X(CRYPTO_get_ex_new_index)        \
  X(ERR_clear_error)                \
  X(EVP_DecodeBlock)                \
  X(EVP_DigestFinal_ex)             \
  X(EVP_DigestInit_ex)              \
  X(EVP_DigestUpdate)               \
  X(EVP_EncodeBlock)                \
  X(EVP_MD_CTX_free)                \
  X(EVP_MD_CTX_new)                 \
  X(EVP_sha256)                     \
  X(OPENSSL_init_crypto)            \
  X(OPENSSL_sk_num)                 \
  X(OPENSSL_sk_value)               \
  X(OPENSSL_thread_stop)            \
  X(PEM_read_bio_X509)              \
  X(RAND_bytes)                     \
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

// Loads libcrypto once per process (later calls answer at once, with the same result) and
// initialises OpenSSL without its exit clean-up: this is the SDK's first call into libcrypto, made
// before curl or anything else of the SDK uses it, so the SDK never arms a clean-up its own threads
// could meet while the process exits. Fails,
// naming the library or function that is missing, when it does not load; nothing is half loaded
// then, and the failure is written to the system log once. Any thread.
std::expected<const CryptoLibrary*, std::string> loadCryptoLibrary();

// The loaded table. Only for code reached after a successful loadCryptoLibrary() (a transfer, a
// handshake); ends the process with a message otherwise.
const CryptoLibrary& crypto();

// The loaded table for an operation that has no way to fail (a digest, a Base64 text): loads it,
// and ends the process naming `what` and the loader's reason when it does not load.
const CryptoLibrary& cryptoOrAbort(const char* what);

}  // namespace vernalo::platform::detail
