/*
 * Copies a raw answer piece by piece, swapping each "token" value for a mask, and shortens the
 * result last. Cutting after masking means the limit counts the masked text. For example {"token":
 * "abc"} becomes {"token":"<redacted>"}, without the space after the colon.
 */
#include "core/log/LogRedaction.hpp"

#include <algorithm>
#include <cctype>

namespace vernalo {

std::string LogRedaction::rawAnswer(std::string_view text, std::size_t limit) {
  static constexpr std::string_view kKey = "\"token\"";
  static constexpr std::string_view kMask = "<redacted>";
  std::string out;
  out.reserve(std::min(text.size(), limit) + kMask.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t key = text.find(kKey, at);
    if (key == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    std::size_t cursor = key + kKey.size();
    out.append(text.substr(at, cursor - at));
    while (cursor < text.size() && std::isspace(static_cast<unsigned char>(text[cursor]))) ++cursor;
    if (cursor >= text.size() || text[cursor] != ':') {
      // "token" without a colon is not a key here; resuming right after it keeps the skipped
      // whitespace.
      at = key + kKey.size();
      continue;
    }
    ++cursor;
    while (cursor < text.size() && std::isspace(static_cast<unsigned char>(text[cursor]))) ++cursor;
    out.append(":");
    // The value ends at its closing quote (a string) or at the next separator (anything else); an
    // unterminated value runs to the end of the text and is masked whole.
    std::size_t end = cursor;
    if (end < text.size() && text[end] == '"') {
      ++end;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      // Steps past the closing quote. A trailing backslash can push `end` beyond the text, hence
      // the clamp.
      end = std::min(end + 1, text.size());
      out.append("\"").append(kMask).append("\"");
    } else {
      while (end < text.size() && text[end] != ',' && text[end] != '}' && text[end] != ']') ++end;
      out.append(kMask);
    }
    at = end;
  }
  if (out.size() <= limit) return out;
  // Backs up over UTF-8 continuation bytes so no character is split; the "…" comes on top of
  // `limit`.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  out.resize(cut);
  out.append("…");
  return out;
}

}  // namespace vernalo
