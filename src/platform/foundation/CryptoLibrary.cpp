#include "platform/foundation/CryptoLibrary.hpp"

#include "platform/foundation/LibraryTable.hpp"

#define VERNALO_CRYPTO_TEXT(text) #text
#define VERNALO_CRYPTO_NUMBER(number) VERNALO_CRYPTO_TEXT(number)

namespace vernalo::platform::detail {
namespace {

// The soname of the OpenSSL whose headers the build used.
constexpr const char* kCrypto = "libcrypto.so." VERNALO_CRYPTO_NUMBER(OPENSSL_SHLIB_VERSION);

void fill(LibraryTable& libraries, CryptoLibrary& t) {
  void* handle = libraries.open(kCrypto);
#define VERNALO_CRYPTO(name) libraries.find(handle, kCrypto, #name, t.name);
  VERNALO_CRYPTO_FUNCTIONS(VERNALO_CRYPTO)
#undef VERNALO_CRYPTO
}

const LoadedLibrary<CryptoLibrary>& loadedOnce() {
  // Never destroyed: digests and handshakes may still run on other threads while the process
  // exits.
  static const auto* const loaded = new LoadedLibrary<CryptoLibrary>(
      loadLibrary<CryptoLibrary>("the cryptography library", fill, "Crypto"));
  return *loaded;
}

}  // namespace

std::expected<const CryptoLibrary*, std::string> loadCryptoLibrary() {
  return loadedOnce().answer();
}

const CryptoLibrary& crypto() {
  // Unreachable unless a transfer or handshake runs without libcrypto: a programming error.
  return loadedOnce().orAbort("a network transfer without the cryptography library");
}

const CryptoLibrary& cryptoOrAbort(const char* what) { return loadedOnce().orAbort(what); }

}  // namespace vernalo::platform::detail
