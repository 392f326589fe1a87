#include "platform/net/CurlLibrary.hpp"

#include "platform/foundation/LibraryTable.hpp"

namespace vernalo::platform::detail {
namespace {

// The sonames the build's headers belong to (their ABI versions).
constexpr const char* kCurl = "libcurl.so.4";
constexpr const char* kLibSsl = "libssl.so.3";

struct Loaded {
  CurlLibrary table;
  std::string failure;  // empty when loaded
};

Loaded load() {
  Loaded loaded;
  LibraryTable libraries("the network library");
  void* curl = libraries.open(kCurl);
  void* ssl = libraries.open(kLibSsl);  // curl's own, already mapped with it
  CurlLibrary& t = loaded.table;
#define VERNALO_CURL(name) libraries.find(curl, kCurl, #name, t.name);
#define VERNALO_LIBSSL(name) libraries.find(ssl, kLibSsl, #name, t.name);
  VERNALO_CURL_FUNCTIONS(VERNALO_CURL)
  VERNALO_LIBSSL_FUNCTIONS(VERNALO_LIBSSL)
#undef VERNALO_CURL
#undef VERNALO_LIBSSL
  loaded.failure = libraries.failure();
  if (!loaded.failure.empty()) loaded.table = CurlLibrary{};  // nothing half loaded
  return loaded;
}

const Loaded& loadedOnce() {
  // Never destroyed: network threads may still call curl while the process exits.
  static const Loaded* const loaded = new Loaded(load());
  return *loaded;
}

}  // namespace

std::expected<const CurlLibrary*, std::string> loadCurlLibrary() {
  const Loaded& loaded = loadedOnce();
  if (!loaded.failure.empty()) return std::unexpected(loaded.failure);
  return &loaded.table;
}

const CurlLibrary& curl() {
  const Loaded& loaded = loadedOnce();
  // Unreachable unless a curl handle exists without curl: a programming error.
  if (!loaded.failure.empty())
    abortWithoutLibrary("a request without the network library", loaded.failure);
  return loaded.table;
}

}  // namespace vernalo::platform::detail
