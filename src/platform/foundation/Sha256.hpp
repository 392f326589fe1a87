#pragma once
// SHA-256 digests (FIPS 180-4), computed here: the SDK digests short texts only (lane names,
// hashed user fields, device facts), and a digest has no way to fail, also while the process exits
// (no library is needed for it).

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vernalo::platform {

class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  Sha256() = default;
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
  void compress(const std::uint8_t* block);

  std::array<std::uint32_t, 8> state_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::array<std::uint8_t, 64> block_{};
  std::size_t blockUsed_ = 0;
  std::uint64_t length_ = 0;  // bytes taken in
};

}  // namespace vernalo::platform
