#include "recording/privacy/VernaloContentMasker.hpp"

#include <unicode/utf8.h>

#include <cstdint>

#include "platform/foundation/GraphemeBreaks.hpp"
#include "platform/foundation/IcuLibrary.hpp"

namespace vernalo {
namespace {

// Whether the character in [begin, end) of `text` starts with a White_Space code point. Only once
// ICU has loaded (the grapheme breaks opened).
bool isWhitespace(std::string_view text, std::size_t begin, std::size_t end) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto at = static_cast<std::int32_t>(begin);
  UChar32 first = 0;
  U8_NEXT(bytes, at, static_cast<std::int32_t>(end), first);
  return first >= 0 && platform::detail::icuLibrary().u_isUWhiteSpace(first);
}

}  // namespace

std::string VernaloContentMasker::xMask(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  platform::GraphemeBreaks breaks(text);
  if (!breaks.ok()) {
    // Without the break rules nothing of the text may show: every byte but ASCII white space
    // becomes x.
    for (const char c : text) out += (c == ' ' || c == '\n' || c == '\t' || c == '\r') ? c : 'x';
    return out;
  }
  std::size_t begin = 0;
  for (auto end = breaks.next(); end != platform::GraphemeBreaks::end; end = breaks.next()) {
    if (isWhitespace(text, begin, end)) {
      out.append(text.substr(begin, end - begin));
    } else {
      out += 'x';
    }
    begin = end;
  }
  return out;
}

}  // namespace vernalo
