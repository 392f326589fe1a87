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

// The SDK's first call into libcrypto. OpenSSL settles at its first initialisation whether it
// cleans itself up at exit, and that clean-up frees what every other thread still uses (random
// generators, digests, locks) while the exiting thread runs it: an identifier drawn on a pool
// thread at that moment crashes the process. So the first call asks for no clean-up; the process's
// exit frees the memory anyway. A host that initialised OpenSSL itself before has already decided
// for the process, and armed the clean-up then: the gate set now, after that, closes first.
LoadedLibrary<CryptoLibrary> loadAndInitialise() {
  auto loaded = loadLibrary<CryptoLibrary>("the cryptography library", fill, "Crypto");
  if (loaded.failure.empty()) {
    loaded.table.OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    cryptoExitGate().setAfterLibraryHandlers();
  }
  return loaded;
}

const LoadedLibrary<CryptoLibrary>& loadedOnce() {
  // Never destroyed: digests and handshakes may still run on other threads while the process
  // exits.
  static const auto* const loaded = new LoadedLibrary<CryptoLibrary>(loadAndInitialise());
  return *loaded;
}

}  // namespace

std::expected<const CryptoLibrary*, std::string> loadCryptoLibrary() {
  return loadedOnce().answer();
}

ExitGate& cryptoExitGate() {
  // A network thread blocked in a host's completion cannot let go of its pass: the exit waits for
  // it this long at most.
  static auto* const gate = new ExitGate(std::chrono::seconds(2));
  return *gate;
}

std::expected<CryptoUse, std::string> useCryptoLibrary() {
  const auto loaded = loadCryptoLibrary();
  if (!loaded) return std::unexpected(loaded.error());
  ExitGate::Pass pass = cryptoExitGate().enter();
  if (!pass) return std::unexpected(std::string("the process is exiting"));
  return CryptoUse(**loaded, std::move(pass));
}

const CryptoLibrary& crypto() {
  // Unreachable unless a transfer or handshake runs without libcrypto: a programming error.
  return loadedOnce().orAbort("a network transfer without the cryptography library");
}

}  // namespace vernalo::platform::detail
