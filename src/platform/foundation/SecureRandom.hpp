#pragma once
// Cryptographically strong random bytes: OpenSSL's generator while the SDK may use libcrypto, the
// kernel's (getrandom) when libcrypto does not load or the process's exit has closed it to the SDK
// (see CryptoLibrary.hpp), so an identifier drawn while the process exits never touches what
// OpenSSL's clean-up frees.

#include <cstdint>
#include <span>

namespace vernalo::platform {

// Fills `out` with random bytes. Ends the process when no source of randomness answers (the
// kernel's generator is always there on the systems the SDK runs on): identifiers would repeat.
// Any thread.
void fillSecureRandom(std::span<std::uint8_t> out);

}  // namespace vernalo::platform
