#include "recording/privacy/VernaloContentMasker.hpp"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <memory>

namespace vernalo {
namespace {

// Whether the character in [begin, end) of `text` starts with a White_Space code point.
bool isWhitespace(std::string_view text, std::size_t begin, std::size_t end) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto at = static_cast<std::int32_t>(begin);
  UChar32 first = 0;
  U8_NEXT(bytes, at, static_cast<std::int32_t>(end), first);
  return first >= 0 && u_isUWhiteSpace(first);
}

}  // namespace

std::string VernaloContentMasker::xMask(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, decltype(&utext_close)> utf8(
      utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status),
      &utext_close);
  std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> breaks(
      U_SUCCESS(status) ? ubrk_open(UBRK_CHARACTER, "en_US_POSIX", nullptr, 0, &status) : nullptr,
      &ubrk_close);
  if (U_SUCCESS(status) && breaks) ubrk_setUText(breaks.get(), utf8.get(), &status);
  if (U_FAILURE(status) || !breaks) {
    // Without the break rules nothing of the text may show: every byte but ASCII white space
    // becomes x.
    for (const char c : text) out += (c == ' ' || c == '\n' || c == '\t' || c == '\r') ? c : 'x';
    return out;
  }
  std::size_t begin = 0;
  for (std::int32_t at = ubrk_next(breaks.get()); at != UBRK_DONE; at = ubrk_next(breaks.get())) {
    const auto end = static_cast<std::size_t>(at);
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
