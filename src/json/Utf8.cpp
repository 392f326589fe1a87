/*
 * Decodes UTF-8 one sequence at a time: decodeUtf8() judges the sequence at one offset, and the
 * other two functions step through a text by the length it reports. Validation stops at the first
 * refusal, while repair writes a replacement and goes on.
 */
#include "json/Utf8.hpp"

namespace vernalo::json {

std::optional<Utf8CodePoint> decodeUtf8(std::string_view text, std::size_t at) {
  if (at >= text.size()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return Utf8CodePoint{lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  // The lead byte's high bits give the length and its low bits start the value: for 0xC3 0xA9 that
  // is 3, then (3 << 6) | 0x29 = 0xE9.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - at < length) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (next & 0x3F);
  }
  // The minimum refuses overlong forms: 0xC0 0x80 decodes to 0, below 0x80.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  return Utf8CodePoint{value, length};
}

bool isValidUtf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto point = decodeUtf8(text, at);
    if (!point) return false;
    at += point->length;
  }
  return true;
}

std::string repairedUtf8(std::string_view text) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  if (isValidUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 2 * kReplacement.size());
  std::size_t at = 0;
  while (at < text.size()) {
    if (const auto point = decodeUtf8(text, at)) {
      out.append(text.substr(at, point->length));
      at += point->length;
    } else {
      out += kReplacement;
      // Skipping one byte keeps what follows a broken lead: 0xE2 0x41 becomes U+FFFD and 'A'.
      ++at;
    }
  }
  return out;
}

}  // namespace vernalo::json
