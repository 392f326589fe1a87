#include "monitors/crash/Graphemes.hpp"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <memory>

namespace vernalo {
namespace {

// Calls `onBoundary(byteOffset)` for each boundary after the start; stops when it answers false.
// Without ICU's break iterator every byte is its own cluster.
template <class F>
void walkBoundaries(std::string_view text, F onBoundary) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, decltype(&utext_close)> utf8(
      utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status),
      &utext_close);
  std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> breaks(
      U_SUCCESS(status) ? ubrk_open(UBRK_CHARACTER, "en_US_POSIX", nullptr, 0, &status) : nullptr,
      &ubrk_close);
  if (U_SUCCESS(status) && breaks) ubrk_setUText(breaks.get(), utf8.get(), &status);
  if (U_FAILURE(status) || !breaks) {
    for (std::size_t i = 1; i <= text.size(); ++i) {
      if (!onBoundary(i)) return;
    }
    return;
  }
  for (int32_t at = ubrk_next(breaks.get()); at != UBRK_DONE; at = ubrk_next(breaks.get())) {
    if (!onBoundary(static_cast<std::size_t>(at))) return;
  }
}

}  // namespace

std::size_t graphemeCount(std::string_view text) {
  std::size_t count = 0;
  walkBoundaries(text, [&](std::size_t) {
    ++count;
    return true;
  });
  return count;
}

std::string graphemePrefix(std::string_view text, std::size_t count) {
  if (count == 0) return std::string();
  std::size_t seen = 0;
  std::size_t end = text.size();
  walkBoundaries(text, [&](std::size_t at) {
    if (++seen < count) return true;
    end = at;
    return false;
  });
  return std::string(text.substr(0, end));
}

}  // namespace vernalo
