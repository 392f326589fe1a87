#pragma once
// Cryptographically strong random bytes, always from the kernel's generator (getrandom). No
// library is involved: identifiers are drawn on every thread of the event road, also while a host
// tears its own libraries down (an explicit OPENSSL_cleanup() before main returns closes no exit
// gate of the SDK's), so they must not depend on anything the host may free.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace vernalo::platform {

// Fills `out` with random bytes from the kernel, retrying interrupted calls and short reads. Fails,
// with a text naming the kernel's error, when the kernel refuses (no getrandom, or a sandbox that
// forbids it); `out` is then not to be used. Never falls back to a weaker source. Any thread.
std::expected<void, std::string> fillSecureRandom(std::span<std::uint8_t> out);

}  // namespace vernalo::platform
