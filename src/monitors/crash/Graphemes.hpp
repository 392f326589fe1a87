#pragma once
// Lengths as the user perceives them: extended grapheme clusters of UTF-8 text (ICU's character
// break rules), so "👨‍👩‍👧" or "é" written with a combining accent count as one. Pure;
// any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace vernalo {

// The number of grapheme clusters; invalid UTF-8 counts each bad byte as one.
std::size_t graphemeCount(std::string_view text);
// The first `count` grapheme clusters of `text` (all of it when it has no more).
std::string graphemePrefix(std::string_view text, std::size_t count);

}  // namespace vernalo
