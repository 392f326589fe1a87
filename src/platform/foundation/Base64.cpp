#include "platform/foundation/Base64.hpp"

#include <array>
#include <cstdint>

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
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (bytes.empty()) return;
  const std::size_t start = out.size();
  out.resize(start + 4 * ((bytes.size() + 2) / 3));
  char* to = out.data() + start;
  const std::uint8_t* from = bytes.data();
  std::size_t left = bytes.size();
  for (; left >= 3; left -= 3, from += 3, to += 4) {
    const std::uint32_t group =
        std::uint32_t{from[0]} << 16 | std::uint32_t{from[1]} << 8 | from[2];
    to[0] = kAlphabet[group >> 18];
    to[1] = kAlphabet[(group >> 12) & 0x3f];
    to[2] = kAlphabet[(group >> 6) & 0x3f];
    to[3] = kAlphabet[group & 0x3f];
  }
  if (left > 0) {
    const std::uint32_t group =
        std::uint32_t{from[0]} << 16 | (left == 2 ? std::uint32_t{from[1]} << 8 : 0);
    to[0] = kAlphabet[group >> 18];
    to[1] = kAlphabet[(group >> 12) & 0x3f];
    to[2] = left == 2 ? kAlphabet[(group >> 6) & 0x3f] : '=';
    to[3] = '=';
  }
}

std::string Base64::encode(std::string_view bytes) {
  return encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

namespace {

// The sextet of each byte value, or -1 for a byte outside the alphabet.
constexpr std::array<std::int8_t, 256> kSextets = [] {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  for (int i = 0; i < 26; ++i) {
    table[static_cast<std::size_t>('A' + i)] = static_cast<std::int8_t>(i);
    table[static_cast<std::size_t>('a' + i)] = static_cast<std::int8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i)
    table[static_cast<std::size_t>('0' + i)] = static_cast<std::int8_t>(52 + i);
  table['+'] = 62;
  table['/'] = 63;
  return table;
}();

int sextet(char c) { return kSextets[static_cast<unsigned char>(c)]; }

// Decodes strict, canonical text into the bytes of a vector or a string. One pass tells whether
// every symbol before the padding is in the alphabet; only when one is not is the first offender
// looked for, to name the error.
template <class Bytes>
std::expected<Bytes, Base64Error> decodeAs(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(Base64Error::invalidLength);
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = (text[text.size() - 2] == '=') ? 2 : 1;
  const std::size_t body = text.size() - padding;
  int any = 0;
  for (std::size_t i = 0; i < body; ++i) any |= sextet(text[i]);
  if (any < 0) {
    for (std::size_t i = 0; i < body; ++i) {
      if (text[i] == '=') return std::unexpected(Base64Error::invalidPadding);
      if (sextet(text[i]) < 0) return std::unexpected(Base64Error::invalidCharacter);
    }
  }
  // Unused low bits of the last symbol must be zero, so each byte string has one text form.
  if (padding == 1 && (sextet(text[body - 1]) & 0x03) != 0) {
    return std::unexpected(Base64Error::invalidPadding);
  }
  if (padding == 2 && (sextet(text[body - 1]) & 0x0f) != 0) {
    return std::unexpected(Base64Error::invalidPadding);
  }
  Bytes out;
  out.resize(text.size() / 4 * 3);
  auto* bytes = reinterpret_cast<std::uint8_t*>(out.data());
  // The padding symbols count as zero sextets; their bytes are cut off below.
  const auto at = [&](std::size_t i) {
    return i < body ? static_cast<std::uint32_t>(sextet(text[i])) : std::uint32_t{0};
  };
  for (std::size_t in = 0, o = 0; in < text.size(); in += 4, o += 3) {
    const std::uint32_t group = at(in) << 18 | at(in + 1) << 12 | at(in + 2) << 6 | at(in + 3);
    bytes[o] = static_cast<std::uint8_t>(group >> 16);
    bytes[o + 1] = static_cast<std::uint8_t>(group >> 8);
    bytes[o + 2] = static_cast<std::uint8_t>(group);
  }
  out.resize(out.size() - padding);
  return out;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, Base64Error> Base64::decode(std::string_view text) {
  return decodeAs<std::vector<std::uint8_t>>(text);
}

std::expected<std::string, Base64Error> Base64::decodeToString(std::string_view text) {
  return decodeAs<std::string>(text);
}

}  // namespace vernalo::platform
