#pragma once
// Base64 of RFC 4648 (standard alphabet, '=' padding), coded here: an encoding has no way to fail,
// also while the process exits (no library is needed for it).
//
// The decoder is strict, like the platform's Data(base64Encoded:) without options: any character
// outside the alphabet (whitespace and the URL-safe '-' '_' included), a length that is not a
// multiple of four, misplaced or missing padding, and non-zero unused bits in the last symbol are
// refused.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vernalo::platform {

enum class Base64Error { invalidLength, invalidCharacter, invalidPadding };

const char* describe(Base64Error error);

class Base64 {
 public:
  static std::string encode(std::span<const std::uint8_t> bytes);
  static std::string encode(std::string_view bytes);
  // Appends the encoding of `bytes` to `out` (one allocation at most, no intermediate copy).
  static void appendEncoded(std::span<const std::uint8_t> bytes, std::string& out);
  static std::expected<std::vector<std::uint8_t>, Base64Error> decode(std::string_view text);
  // Same as decode(), bytes returned in a std::string.
  static std::expected<std::string, Base64Error> decodeToString(std::string_view text);
};

}  // namespace vernalo::platform
