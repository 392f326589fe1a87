#pragma once
// The six built-in personal-data detectors of the text scanner. Each reads the folded characters
// once, left to right, resuming behind every candidate it examined, and returns its spans
// (half-open ranges of character positions) in the order found. Pure functions; any thread; never
// fail.

#include <cstddef>
#include <string_view>
#include <vector>

#include "recording/privacy/VernaloPIIText.hpp"

namespace vernalo::pii {

struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const Span&) const = default;
};
using Spans = std::vector<Span>;

Spans emailSpans(const Characters& chars);
Spans ibanSpans(const Characters& chars);
Spans cardSpans(const Characters& chars);
Spans phoneSpans(const Characters& chars);
Spans nationalIDSpans(const Characters& chars);
Spans ipSpans(const Characters& chars);

// The position after the last digit of the run of digits starting at `start` (a digit), where a
// separator of `separators` counts only between two digits.
std::size_t runEnd(const Characters& chars, std::size_t start, std::string_view separators);
// ISO 7064 MOD 97-10 over the characters at `positions`, the first four moved behind the rest.
bool passesMod97(const Characters& chars, const std::vector<std::size_t>& positions);
// The Luhn check over the digits of [start, end).
bool passesLuhn(const Characters& chars, std::size_t start, std::size_t end);
// Four groups of one to three ASCII digits, each at most 255, no two- or three-digit group
// beginning with "0", split at every non-digit.
bool isDottedQuad(const Characters& chars, std::size_t start, std::size_t end);

}  // namespace vernalo::pii
