#pragma once
// A captured text as the personal-data detectors read it: a sequence of user-perceived characters
// (extended grapheme clusters, by ICU's break iterator; CR LF is one character), each with its byte
// range in the text and the facts the detectors test, taken after Arabic-Indic digits are folded to
// ASCII digits. Positions and spans of the detectors count these characters.
//
// Class tests compare the whole character with one-character bounds in canonical order: the
// character's NFC form is compared code point by code point, so a base letter with a combining
// mark that has no precomposed form still orders inside "a"…"z", and a sign whose canonical form is
// an ASCII letter (KELVIN SIGN) is that letter. The arithmetic of the detectors takes only a
// character that is itself one ASCII code point.
//
// Threads: a value; any thread. Never fails: bytes that are not UTF-8 are characters of their own
// that no class test accepts. Without ICU (its loader logs why) each code point is a character and
// is compared as written.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "recording/privacy/VernaloIcuSpares.hpp"

namespace vernalo::pii {

struct Character {
  std::uint32_t begin = 0;  // byte range in the text
  std::uint32_t end = 0;
  char32_t first = 0;       // the folded character's first code point in canonical form
  bool single = false;      // its canonical form is exactly one code point
  std::int16_t ascii = -1;  // its value when it is exactly one ASCII code point, else -1
  std::int8_t folded = -1;  // the value of a folded Arabic-Indic digit, else -1
};

using Characters = std::vector<Character>;

using GraphemeBreaks = VernaloIcuSpares<UBreakIterator>;

// Splits `text` into characters (with an iterator of `breaks` when the text needs one) and folds
// U+0660…U+0669 and U+06F0…U+06F9 (each alone in its character) to the ASCII digits of the same
// value.
Characters foldDigits(std::string_view text, GraphemeBreaks& breaks);

// The folded characters joined as UTF-16, with `offsets[i]` the unit offset where character i
// begins (offsets has one more entry: the total length).
struct Utf16Text {
  std::u16string units;
  std::vector<std::int32_t> offsets;
};
Utf16Text joinFolded(std::string_view text, const Characters& chars);

inline bool inRange(const Character& c, char lo, char hi) {
  return c.first >= static_cast<char32_t>(lo) &&
         (c.first < static_cast<char32_t>(hi) ||
          (c.first == static_cast<char32_t>(hi) && c.single));
}
inline bool isDigit(const Character& c) { return inRange(c, '0', '9'); }
inline bool isLower(const Character& c) { return inRange(c, 'a', 'z'); }
inline bool isUpper(const Character& c) { return inRange(c, 'A', 'Z'); }
inline bool isLetter(const Character& c) { return isLower(c) || isUpper(c); }
inline bool isAlnum(const Character& c) { return isDigit(c) || isLetter(c); }
// The character equals the one-character text `ch` (canonical equality).
inline bool is(const Character& c, char ch) {
  return c.single && c.first == static_cast<char32_t>(static_cast<unsigned char>(ch));
}
// The digit's value when the character is one ASCII digit, else -1.
inline int asciiDigit(const Character& c) {
  return (c.ascii >= '0' && c.ascii <= '9') ? c.ascii - '0' : -1;
}

}  // namespace vernalo::pii
