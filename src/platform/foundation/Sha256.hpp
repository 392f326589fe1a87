#pragma once
// SHA-256 digests (OpenSSL underneath, loaded on the first digest: without libcrypto the process
// ends with the loader's reason, since a digest has no way to fail).

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vernalo::platform {

class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Incremental use: update() any number of times, then finish() once.
  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  Digest finish();

  static Digest digest(std::span<const std::uint8_t> bytes);
  static Digest digest(std::string_view bytes);
  // Lower-case hexadecimal digest of the bytes, 64 characters.
  static std::string hexDigest(std::string_view bytes);
  static std::string toHex(std::span<const std::uint8_t> bytes);

 private:
  void* context_;  // EVP_MD_CTX
};

}  // namespace vernalo::platform
