#include "platform/net/CurlLibrary.hpp"

#include "platform/foundation/LibraryTable.hpp"

namespace vernalo::platform::detail {
namespace {

// The sonames the build's headers belong to (their ABI versions).
constexpr const char* kCurl = "libcurl.so.4";
constexpr const char* kLibSsl = "libssl.so.3";

void fill(LibraryTable& libraries, CurlLibrary& t) {
  void* curl = libraries.open(kCurl);
  void* ssl = libraries.open(kLibSsl);  // curl's own, already mapped with it
#define VERNALO_CURL(name) libraries.find(curl, kCurl, #name, t.name);
#define VERNALO_LIBSSL(name) libraries.find(ssl, kLibSsl, #name, t.name);
  VERNALO_CURL_FUNCTIONS(VERNALO_CURL)
  VERNALO_LIBSSL_FUNCTIONS(VERNALO_LIBSSL)
#undef VERNALO_CURL
#undef VERNALO_LIBSSL
}

const LoadedLibrary<CurlLibrary>& loadedOnce() {
  // Never destroyed: network threads may still call curl while the process exits.
  static const auto* const loaded =
      new LoadedLibrary<CurlLibrary>(loadLibrary<CurlLibrary>("the network library", fill));
  return *loaded;
}

}  // namespace

std::expected<const CurlLibrary*, std::string> loadCurlLibrary() { return loadedOnce().answer(); }

const CurlLibrary& curl() {
  // Unreachable unless a curl handle exists without curl: a programming error.
  return loadedOnce().orAbort("a request without the network library");
}

}  // namespace vernalo::platform::detail
