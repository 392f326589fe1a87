#pragma once
// libcurl, loaded on a URL session's first request instead of at process start: a host that links
// the platform and sends nothing maps none of curl's chain (nghttp2, libssh2, LDAP, Kerberos,
// libssl and the rest). The URL session calls curl, and the few libssl functions its handshake hook
// uses, only through the table below; their headers give the types and constants, never a link-time
// reference. libssl is the one curl itself loaded, so the SSL_CTX curl hands the hook is its own.
//
// The first request of a session calls loadCurlLibrary() and fails with its reason when curl does
// not load; code that only runs for a request curl took (transfers, their metrics and errors, the
// handshake) uses curl(), which is loaded by then.

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <expected>
#include <string>

#define VERNALO_CURL_FUNCTIONS(X) \
  X(curl_easy_cleanup)            \
  X(curl_easy_getinfo)            \
  X(curl_easy_init)               \
  X(curl_easy_reset)              \
  X(curl_easy_setopt)             \
  X(curl_easy_strerror)           \
  X(curl_global_init)             \
  X(curl_multi_add_handle)        \
  X(curl_multi_cleanup)           \
  X(curl_multi_info_read)         \
  X(curl_multi_init)              \
  X(curl_multi_perform)           \
  X(curl_multi_poll)              \
  X(curl_multi_remove_handle)     \
  X(curl_multi_setopt)            \
  X(curl_multi_timeout)           \
  X(curl_multi_wakeup)            \
  X(curl_slist_append)            \
  X(curl_slist_free_all)

#define VERNALO_LIBSSL_FUNCTIONS(X)   \
  X(SSL_CTX_get_ex_data)              \
  X(SSL_CTX_set1_cert_store)          \
  X(SSL_CTX_set_cert_verify_callback) \
  X(SSL_CTX_set_ex_data)

namespace vernalo::platform::detail {

// One function pointer per library function the URL session calls, named as the function.
struct CurlLibrary {
#define VERNALO_CURL_ENTRY(name) decltype(&::name) name = nullptr;
  VERNALO_CURL_FUNCTIONS(VERNALO_CURL_ENTRY)
  VERNALO_LIBSSL_FUNCTIONS(VERNALO_CURL_ENTRY)
#undef VERNALO_CURL_ENTRY
};

// Loads libcurl (and finds libssl beside it) once per process; later calls answer at once, with
// the same result. Fails, naming the library or function that is missing, when it does not load;
// nothing is half loaded then. Any thread.
std::expected<const CurlLibrary*, std::string> loadCurlLibrary();

// The loaded table. Only for code reached through a request curl took (after a successful
// loadCurlLibrary()); ends the process with a message otherwise.
const CurlLibrary& curl();

}  // namespace vernalo::platform::detail
