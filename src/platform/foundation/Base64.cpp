#include "platform/foundation/Base64.hpp"

#include "platform/foundation/CryptoLibrary.hpp"

namespace vernalo::platform {

const char* describe(Base64Error error) {
  switch (error) {
    case Base64Error::invalidLength:
      return "Base64 text length is not a multiple of 4";
    case Base64Error::invalidCharacter:
      return "Base64 text holds a character outside the alphabet";
    case Base64Error::invalidPadding:
      return "Base64 text has malformed padding";
  }
  return "invalid Base64";
}

std::string Base64::encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  appendEncoded(bytes, out);
  return out;
}

void Base64::appendEncoded(std::span<const std::uint8_t> bytes, std::string& out) {
  if (bytes.empty()) return;
  const std::size_t start = out.size();
  out.resize(start + 4 * ((bytes.size() + 2) / 3));
  // A text cannot be made up: without libcrypto the process ends with the loader's reason.
  const int written = detail::cryptoOrAbort("a Base64 text")
                          .EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + start),
                                           bytes.data(), static_cast<int>(bytes.size()));
  out.resize(start + static_cast<std::size_t>(written));
}

std::string Base64::encode(std::string_view bytes) {
  return encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

namespace {

// Sextet value of an alphabet character, or -1.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, Base64Error> Base64::decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(Base64Error::invalidLength);
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = (text[text.size() - 2] == '=') ? 2 : 1;
  const std::size_t body = text.size() - padding;
  for (std::size_t i = 0; i < body; ++i) {
    if (text[i] == '=') return std::unexpected(Base64Error::invalidPadding);
    if (sextet(text[i]) < 0) return std::unexpected(Base64Error::invalidCharacter);
  }
  // Unused low bits of the last symbol must be zero, so each byte string has one text form.
  if (padding == 1 && (sextet(text[body - 1]) & 0x03) != 0) {
    return std::unexpected(Base64Error::invalidPadding);
  }
  if (padding == 2 && (sextet(text[body - 1]) & 0x0f) != 0) {
    return std::unexpected(Base64Error::invalidPadding);
  }
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  if (!text.empty()) {
    // The text is now known to be canonical, which is what EVP_DecodeBlock handles without quirks.
    int n = detail::cryptoOrAbort("a Base64 text")
                .EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                 static_cast<int>(text.size()));
    if (n < 0) return std::unexpected(Base64Error::invalidCharacter);
  }
  out.resize(out.size() - padding);
  return out;
}

std::expected<std::string, Base64Error> Base64::decodeToString(std::string_view text) {
  auto bytes = decode(text);
  if (!bytes) return std::unexpected(bytes.error());
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace vernalo::platform
