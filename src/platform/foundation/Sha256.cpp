#include "platform/foundation/Sha256.hpp"

#include <cstdlib>

#include "platform/foundation/CryptoLibrary.hpp"

namespace vernalo::platform {

namespace {
EVP_MD_CTX* ctx(void* p) { return static_cast<EVP_MD_CTX*>(p); }
}  // namespace

// A digest cannot be made up: without libcrypto, or on allocation or init failure of a built-in
// digest, nothing sensible is left to do.
Sha256::Sha256() : context_(detail::cryptoOrAbort("a SHA-256 digest").EVP_MD_CTX_new()) {
  const detail::CryptoLibrary& crypto = detail::crypto();
  if (context_ == nullptr ||
      crypto.EVP_DigestInit_ex(ctx(context_), crypto.EVP_sha256(), nullptr) != 1) {
    std::abort();
  }
}

Sha256::~Sha256() { detail::crypto().EVP_MD_CTX_free(ctx(context_)); }

void Sha256::update(std::span<const std::uint8_t> bytes) {
  detail::crypto().EVP_DigestUpdate(ctx(context_), bytes.data(), bytes.size());
}

void Sha256::update(std::string_view bytes) {
  detail::crypto().EVP_DigestUpdate(ctx(context_), bytes.data(), bytes.size());
}

Sha256::Digest Sha256::finish() {
  Digest out{};
  unsigned int length = 0;
  detail::crypto().EVP_DigestFinal_ex(ctx(context_), out.data(), &length);
  return out;
}

Sha256::Digest Sha256::digest(std::span<const std::uint8_t> bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish();
}

Sha256::Digest Sha256::digest(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish();
}

std::string Sha256::hexDigest(std::string_view bytes) { return toHex(digest(bytes)); }

std::string Sha256::toHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

}  // namespace vernalo::platform
