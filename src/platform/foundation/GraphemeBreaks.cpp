/*
 * Walks UTF-8 text through one ICU iterator: the constructor pairs it with a view of the caller's
 * bytes, next() advances it, the destructor closes both.
 */
#include "platform/foundation/GraphemeBreaks.hpp"

#include <cstdint>

#include "platform/foundation/IcuLibrary.hpp"

namespace vernalo::platform {

GraphemeBreaks::GraphemeBreaks(std::string_view utf8) {
  const auto loaded = detail::loadIcuLibrary();
  // Both pointers stay null, so the destructor never reaches icuLibrary(), which aborts without
  // ICU.
  if (!loaded) return;
  const detail::IcuLibrary& icu = **loaded;
  UErrorCode status = U_ZERO_ERROR;
  text_ = icu.utext_openUTF8(nullptr, utf8.data(), static_cast<std::int64_t>(utf8.size()), &status);
  if (U_FAILURE(status)) return;
  // The root rules: cluster boundaries do not depend on the user's language.
  breaks_ = icu.ubrk_open(UBRK_CHARACTER, "en_US_POSIX", nullptr, 0, &status);
  if (U_SUCCESS(status)) icu.ubrk_setUText(breaks_, text_, &status);
  // An iterator without its text must not make ok() true; text_ stays for the destructor.
  if (U_FAILURE(status) && breaks_ != nullptr) {
    icu.ubrk_close(breaks_);
    breaks_ = nullptr;
  }
}

GraphemeBreaks::~GraphemeBreaks() {
  // Either exists only when ICU loaded.
  if (breaks_ != nullptr) detail::icuLibrary().ubrk_close(breaks_);
  if (text_ != nullptr) detail::icuLibrary().utext_close(text_);
}

std::size_t GraphemeBreaks::next() {
  if (breaks_ == nullptr) return end;
  const std::int32_t at = detail::icuLibrary().ubrk_next(breaks_);
  // Offsets count bytes: "e", U+0301, "x" gives 3, 4, then `end`.
  return at == UBRK_DONE ? end : static_cast<std::size_t>(at);
}

}  // namespace vernalo::platform
